// The reader of the user information the web UI delivers: any bytes that parse as JSON give a
// profile or a refusal, never a crash; what it keeps is consistent with the devices it read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/managers/UserInformation.h"
#include "fuzz/FuzzTarget.h"
#include "tools/transmission/JsonAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = tools::JsonAnswer::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.value) return 0;
    auto info = app::UserInformation::read(*parsed.value);
    if (info.has_value() != parsed.value->is_object()) std::abort();
    if (!info) return 0;

    const auto found = parsed.value->find("devices");
    const bool listGiven = found != parsed.value->end() && found->is_array();
    if (info->deviceListGiven != listGiven) std::abort();
    if (listGiven && info->devices.size() > found->size()) std::abort();
    if (!listGiven && !info->devices.empty()) std::abort();

    // The MAC list holds the uid of each tag that has one, in order; the key is the last tag's.
    size_t mac = 0;
    bool tagSeen = false;
    std::optional<std::string> lastKey;
    for (const auto& device : info->devices) {
        if (!device || !device->model) std::abort();
        if (!device->model->isTag()) continue;
        tagSeen = true;
        lastKey = device->aeskey;
        if (!device->uid) continue;
        if (mac >= info->macAddresses.size() || info->macAddresses[mac] != *device->uid) std::abort();
        ++mac;
    }
    if (mac != info->macAddresses.size() || tagSeen != info->tagListed || lastKey != info->lastTagKey) std::abort();
    return 0;
}
