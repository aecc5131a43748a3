// A localisation table as the resource folder holds it: any bytes give the table's text of a key
// or, when the file is no JSON object or has no text under the key, the fallback the caller gave
// or the key itself; never a crash. The table is read once per language, so each input is a
// language of its own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Locale.h"

namespace {

// The keys asked for: one the shipped tables have, one from the file itself when it has members.
std::string localisationExpected(const nlohmann::json& table, const std::string& key, const std::string& fallback) {
    if (table.is_object()) {
        const auto found = table.find(key);
        if (found != table.end() && found->is_string()) return found->get<std::string>();
    }
    return fallback.empty() ? key : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = [] {
        const auto made = fuzz::scratchDataDirectory() / "resources";
        std::error_code ec;
        std::filesystem::create_directories(made, ec);
        ::setenv("CORVANE_RESOURCES", made.c_str(), 1);
        return made;
    }();
    // The resource folder of the run comes first; a language no shipped table has.
    const std::string language = "zz";
    const std::string text = fuzz::text(data, size);
    if (platform::FileManager::writeAtomically(folder / ("Localizable." + language + ".json"), text)) std::abort();
    platform::Locale::resetForTests();

    const auto table = nlohmann::json::parse(text, nullptr, false);
    if (platform::Locale::hasTable(language) != table.is_object()) std::abort();
    std::string ownKey = "TRIP_START";
    if (table.is_object() && !table.empty()) ownKey = table.begin().key();
    for (const std::string& key : {std::string("TRIP_START"), ownKey}) {
        for (const std::string& fallback : {std::string(), std::string("fallback")}) {
            const auto given = fallback.empty() ? std::nullopt : std::optional<std::string>(fallback);
            if (platform::Locale::localizedString(key, given, language) != localisationExpected(table, key, fallback))
                std::abort();
        }
    }
    return 0;
}
