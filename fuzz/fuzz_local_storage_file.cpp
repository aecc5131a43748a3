// The web UI's local-storage file as an earlier run, another version or a damaged disk left it:
// any bytes load as items or as an empty storage, never a crash. The items loaded are the text
// members of the file's object; a write after the load keeps every one of them, and the file then
// holds what the storage holds.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzTarget.h"
#include "platform/webview/LocalStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDataDirectory();
    const auto path = platform::LocalStorage::path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::string text = fuzz::text(data, size);
    if (platform::FileManager::writeAtomically(path, text)) std::abort();
    platform::LocalStorage::resetForTests();
    auto& storage = platform::LocalStorage::shared();
    const auto loaded = storage.items();

    std::map<std::string, std::string> expected;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_object())
        for (const auto& [key, value] : parsed.items())
            if (value.is_string()) expected[key] = value.get<std::string>();
    if (loaded != expected) std::abort();

    // A write keeps what was loaded; read back from the file, it is all there.
    if (!storage.setItem("fuzz.written", "value")) std::abort();
    auto written = loaded;
    written["fuzz.written"] = "value";
    platform::LocalStorage::resetForTests();
    if (platform::LocalStorage::shared().items() != written) std::abort();
    return 0;
}
