// The user-defaults file reader: any bytes on disk must load without a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        char dir[] = "/tmp/corvane-fuzz-XXXXXX";
        platform::DataDirectory::install(mkdtemp(dir));
        platform::Console::silence(true);
        return true;
    }();
    (void)ready;
    auto path = platform::DataDirectory::preferences() / "fuzz.json";
    platform::FileManager::writeAtomically(path, std::string(reinterpret_cast<const char*>(data), size));
    platform::UserDefaults defaults("fuzz");
    for (const auto& key : defaults.keys()) {
        (void)defaults.stringForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.doubleForKey(key);
        (void)defaults.boolForKey(key);
        (void)defaults.dataForKey(key);
    }
    return 0;
}
