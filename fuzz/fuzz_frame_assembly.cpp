// The session's receiving as the Bluetooth link drives it: the tag's byte stream cut into
// notifications at points the fuzzer chooses (see fuzz::notifications), through frame assembly,
// the link layers and the session protocol's dispatch with its answers: access challenge, version,
// configuration steps, log area and log chunks, firmware blocks. A fresh session per input, with a
// tag key and a small firmware image; nothing may escape or read out of bounds, whatever the tag
// sends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/RunLoop.h"
#include "platform/security/SecureStore.h"
#include "tethering/session/J6Service.h"
#include "tools/extensions/Base64.h"
#include <nlohmann/json.hpp>

namespace {

// Blocks 1 to 3 of 16 bytes; the first begins with the image's CRC.
nlohmann::json sessionImage() {
    auto blocks = nlohmann::json::array();
    for (int b = 1; b <= 3; ++b) {
        std::vector<uint8_t> bytes(16, static_cast<uint8_t>(b));
        if (b == 1) bytes[0] = 0xEF, bytes[1] = 0xBE, bytes[2] = 0xAD, bytes[3] = 0xDE;
        blocks.push_back({{"block", b}, {"data", tools::Base64::encode(bytes, false)}});
    }
    return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const nlohmann::json image = [] {
        fuzz::scratchDataDirectory();
        // The key of the scripted tag's sessions: the access challenge gets a real answer.
        platform::SecureStore::sharedInstance().setString("AESK", "2b7e151628aed2a6abf7158809cf4f3c");
        return sessionImage();
    }();
    auto session = std::make_shared<tethering::J6Service>();
    session->otaBlocks = image;
    for (const auto piece : fuzz::notifications(data, size))
        session->onBytesReceived(tethering::J6Service::hexString(std::vector<uint8_t>(piece.begin(), piece.end())));
    session.reset();
    while (platform::RunLoop::main().runPending()) {
    }
    return 0;
}
