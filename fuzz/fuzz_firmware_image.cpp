// The firmware image file and the block requests served from it: any bytes as the image resource
// load as a list of blocks or leave the image held before; then the tag's block requests, numbers
// chosen by the fuzzer, are answered from whatever was loaded (the block, a restart or the end of
// the update) through the session's dispatcher, never with a read outside the image or its data.
//
// Input: the first byte's low four bits count the block requests, its bit 4 sends the tag's
// management packet first; two bytes per request give the block number (least significant first);
// the rest is the image file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/FileManager.h"
#include "tethering/datapacket/logs/FotaBlockRequest.h"
#include "tethering/datapacket/logs/FotaManagement.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/session/J6Service.h"

namespace {

// A session without a link: what it would write to the tag goes nowhere.
class FirmwareSession : public tethering::J6Service {
public:
    void WriteToJ6(const std::vector<uint8_t>&) override {}
};

std::shared_ptr<tethering::FotaBlockRequest> blockRequest(uint16_t block) {
    auto request = std::make_shared<tethering::FotaBlockRequest>(tethering::DataPacket::DP_TYPE_GET);
    const uint8_t payload[] = {0x03, static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8), 0x00, 0x00, 0x00};
    request->decode(payload);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path image = [] {
        const auto folder = fuzz::scratchDataDirectory() / "resources";
        std::filesystem::create_directories(folder);
        ::setenv("CORVANE_RESOURCES", folder.c_str(), 1);
        return folder / "fuzz-image.json";
    }();
    if (size == 0) return 0;
    const std::size_t requests = data[0] & 0x0F;
    const bool management = (data[0] & 0x10) != 0;
    if (size < 1 + 2 * requests) return 0;
    const std::size_t imageAt = 1 + 2 * requests;
    if (platform::FileManager::writeAtomically(image, fuzz::text(data + imageAt, size - imageAt))) std::abort();

    auto session = std::make_shared<FirmwareSession>();
    session->OTAFILE = "fuzz-image";
    session->loadOTA();
    if (!session->otaBlocks.is_array()) std::abort();  // a refused image leaves the empty list
    if (management) {
        try {
            (void)session->packetHandler(tethering::FotaManagement::MY_ID,
                                         std::make_shared<tethering::FotaManagement>(tethering::DataPacket::DP_TYPE_STATUS), "");
        } catch (const tethering::Errors::DataPacket&) {
        }
    }
    for (std::size_t i = 0; i < requests; ++i) {
        const auto block = static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
        (void)session->packetHandler(tethering::FotaBlockRequest::MY_ID, blockRequest(block), "");
    }
    return 0;
}
