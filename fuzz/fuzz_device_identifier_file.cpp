// The per-vendor device identifier file as found in the data directory: any bytes give the
// identifier they hold or a fresh one that is kept in their place; either way an upper-case UUID
// text, the same when asked again.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/device/DeviceState.h"

namespace {

bool isUpperCaseUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = [] {
        fuzz::scratchDataDirectory();
        return platform::DataDirectory::library() / "identifierForVendor";
    }();
    if (platform::FileManager::writeAtomically(path, fuzz::text(data, size), 0600)) std::abort();
    auto& device = platform::DeviceState::shared();
    const auto identifier = device.identifierForVendor();
    if (!identifier || !isUpperCaseUuid(*identifier)) std::abort();
    if (device.identifierForVendor() != identifier) std::abort();
    return 0;
}
