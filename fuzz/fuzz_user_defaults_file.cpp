// The user-defaults file reader: any bytes on disk load as settings or are set aside as unreadable,
// never a crash; every value reads as every kind, and a write after the load keeps every value that
// loaded (or is refused while an unreadable file could not be set aside).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/UserDefaults.h"
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = fuzz::scratchDataDirectory() / "Library" / "Preferences" / "fuzz.json";
    if (platform::FileManager::writeAtomically(path, fuzz::text(data, size))) std::abort();
    platform::UserDefaults defaults("fuzz");
    const auto keys = defaults.keys();
    for (const auto& key : keys) {
        (void)defaults.stringForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.doubleForKey(key);
        (void)defaults.boolForKey(key);
        (void)defaults.dataForKey(key);
        (void)defaults.dateForKey(key);
        (void)defaults.arrayForKey(key);
        (void)defaults.dictionaryForKey(key);
    }
    if (defaults.setString("fuzz.written", "value")) {
        platform::UserDefaults again("fuzz");
        for (const auto& key : keys)
            if (again.objectForKey(key) != defaults.objectForKey(key)) std::abort();
    }
    return 0;
}
