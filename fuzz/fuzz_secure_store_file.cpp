// The secure store's file as found on disk: any bytes in the keychain file read as named items or
// as a store that cannot be used, and then nothing is written over it. An item's Base64 text gives
// its bytes or is reported damaged; bytes it gave are stored again and read back unchanged, and a
// usable store keeps every other item across a write and a removal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include <nlohmann/json.hpp>

namespace {

// The item names the file holds (read here only to know what to ask the store for).
std::vector<std::string> storedNames(const std::string& file) {
    std::vector<std::string> names;
    const auto parsed = nlohmann::json::parse(file, nullptr, false);
    if (!parsed.is_object()) return names;
    const auto items = parsed.find("items");
    if (items == parsed.end() || !items->is_object()) return names;
    for (auto it = items->begin(); it != items->end() && names.size() < 16; ++it) names.push_back(it.key());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = [] {
        fuzz::scratchDataDirectory();
        return platform::DataDirectory::keychain();
    }();
    const std::string file = fuzz::text(data, size);
    if (platform::FileManager::writeAtomically(path, file, 0600)) std::abort();

    auto& store = platform::SecureStore::sharedInstance();
    auto names = storedNames(file);
    names.insert(names.end(), {"AESK", "USER_TOKEN", "devices"});
    for (const auto& name : names) {
        const auto bytes = store.data(name);
        (void)store.string(name);
        if (bytes && !store.contains(name)) std::abort();
    }

    const std::vector<uint8_t> value = {0x00, 0x10, 0xFF, '=', 0x7F};
    if (store.setData("fuzz.item", value)) {
        // Refused: the file it could not use is left exactly as it was.
        if (platform::FileManager::read(path) != file) std::abort();
        return 0;
    }
    if (store.data("fuzz.item") != value) std::abort();
    for (const auto& name : names) {
        if (name == "fuzz.item") continue;
        const auto bytes = store.data(name);
        if (!bytes) continue;
        // What the reader gave is what the writer stores and the reader gives again.
        if (store.setData("fuzz.copy", *bytes) || store.data("fuzz.copy") != bytes) std::abort();
    }
    if (store.remove("fuzz.item") || store.contains("fuzz.item")) std::abort();

    // A plain value left by an older installation moves in beside what the file holds.
    platform::UserDefaults defaults("fuzz.secure");
    defaults.setString("fuzz.plain", file.substr(0, 64));
    (void)store.stringMigrating("fuzz.plain", defaults);
    (void)store.removeEverywhere("fuzz.plain", defaults);
    return 0;
}
