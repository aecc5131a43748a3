/*
 * Language choice comes from the environment unless a test has set it, and texts come from one
 * JSON table per language. Locale names are cut down to a short code, which selects a table that
 * is loaded from the bundle on first use and then kept. A lookup falls back from the table entry
 * to the caller's value and then to the key. One mutex guards the test settings and the table
 * cache.
 */
#include "platform/foundation/Locale.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JsonReader.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex localeMutex;
std::optional<std::string> localeLanguageForTests;
std::optional<std::vector<std::string>> localePreferredForTests;
// Language code -> its table; a language without a usable table maps to nothing.
std::map<std::string, std::optional<std::map<std::string, std::string>>> localeTables;
const bool localeResetRegistered = [] {
    SingletonResets::add("platform.Locale", [] { Locale::resetForTests(); });
    return true;
}();

// The leading letters of a locale name, when they make a language code.
std::optional<std::string> languageOf(const std::string& name) {
    // "fr_FR" stops at the underscore and gives "fr"; "POSIX" gives five letters and "C" one, so
    // both name no language.
    std::string code;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z') break;
        code.push_back(c);
    }
    if (code.size() < 2 || code.size() > 3) return std::nullopt;
    return code;
}

// "fr_FR.UTF-8@euro" -> "fr-FR"; nothing when the name holds no language.
std::optional<std::string> languageTagOf(const std::string& name) {
    auto language = languageOf(name);
    if (!language || *language == "c") return std::nullopt;
    std::string tag;
    for (char c : name) {
        // Only the encoding and modifier are cut off. The case of the rest is kept, so "pt_BR"
        // becomes "pt-BR".
        if (c == '.' || c == '@') break;
        tag.push_back(c == '_' ? '-' : c);
    }
    return tag;
}

// The caller must hold localeMutex, and may use the reference only while holding it, because a
// reset clears the map. A missing or unusable table is stored too, so the file is not searched
// for, nor the warning repeated, at each lookup.
const std::optional<std::map<std::string, std::string>>& tableLocked(const std::string& language) {
    auto found = localeTables.find(language);
    if (found != localeTables.end()) return found->second;
    std::optional<std::map<std::string, std::string>> table;
    if (auto path = Bundle::pathForResource("Localizable." + language, "json")) {
        auto text = FileManager::read(*path);
        // An unreadable file gives a default result without a value, which ends in the "not a JSON
        // object" warning below.
        auto read = text ? JsonReader::read(*text) : JsonReader::Result();
        const auto parsed = read.value.value_or(nlohmann::json());
        if (read.refusal == JsonReader::Refusal::tooDeep) {
            Console::logger("platform.locale")->warn("The localisation table of \"{}\" is nested too deeply: not used", language);
        } else if (parsed.is_object()) {
            table.emplace();
            // Entries that are not strings are dropped one by one; the rest of the table stays in
            // use.
            for (const auto& [key, value] : parsed.items())
                if (value.is_string()) (*table)[key] = value.get<std::string>();
        } else {
            Console::logger("platform.locale")->warn("The localisation table of \"{}\" is not a JSON object: not used", language);
        }
    }
    return localeTables.emplace(language, std::move(table)).first->second;
}
}  // namespace

std::string Locale::currentLanguageCode() {
    (void)localeResetRegistered;
    {
        std::lock_guard lock(localeMutex);
        if (localeLanguageForTests) return *localeLanguageForTests;
    }
    // The first variable that is set and not empty decides, even when it names no language:
    // LC_ALL=C with LANG=fr_FR gives "en".
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        // "C" and "POSIX" name no language.
        if (auto code = languageOf(value); code && *code != "c") return *code;
        break;
    }
    return "en";
}

void Locale::setLanguageCodeForTests(std::optional<std::string> code) {
    std::lock_guard lock(localeMutex);
    localeLanguageForTests = std::move(code);
}

std::vector<std::string> Locale::preferredLanguages() {
    {
        std::lock_guard lock(localeMutex);
        if (localePreferredForTests) return *localePreferredForTests;
    }
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr) {
        std::string entry;
        // The closing null is handled like a colon so that the last entry is taken as well.
        // "fr_FR:de::C" gives "fr-FR" and "de"; the empty entry and "C" add nothing.
        for (const char* c = list;; ++c) {
            if (*c == ':' || *c == '\0') {
                if (auto tag = languageTagOf(entry)) languages.push_back(*tag);
                entry.clear();
                if (*c == '\0') break;
            } else {
                entry.push_back(*c);
            }
        }
    }
    // The locale variables count only when the list gave no language. The result can stay empty,
    // as no default is added here.
    if (!languages.empty()) return languages;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        if (auto tag = languageTagOf(value)) languages.push_back(*tag);
        break;
    }
    return languages;
}

void Locale::setPreferredLanguagesForTests(std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(localeMutex);
    localePreferredForTests = std::move(languages);
}

std::string Locale::localizedString(const std::string& key, const std::optional<std::string>& value,
                                    const std::optional<std::string>& language) {
    // Worked out before the lock below, because currentLanguageCode() takes the same mutex, which
    // is not recursive. Only the leading letters count, so "fr-FR" uses the table of "fr".
    auto code = languageOf(language.value_or(currentLanguageCode()));
    if (code) {
        std::lock_guard lock(localeMutex);
        const auto& table = tableLocked(*code);
        if (table) {
            if (auto entry = table->find(key); entry != table->end()) return entry->second;
        }
    }
    // An empty fallback value counts as none, whereas an empty entry found in the table is
    // returned as it is.
    return value && !value->empty() ? *value : key;
}

bool Locale::hasTable(const std::string& language) {
    auto code = languageOf(language);
    // Accepts only a bare lower-case code: "fr" goes on to the table, while "FR" and "fr_FR" are
    // answered with false.
    if (!code || *code != language) return false;
    std::lock_guard lock(localeMutex);
    return tableLocked(*code).has_value();
}

void Locale::resetForTests() {
    std::lock_guard lock(localeMutex);
    localeLanguageForTests.reset();
    localePreferredForTests.reset();
    // Dropping the cache makes the next lookup read the tables from the bundle again.
    localeTables.clear();
}

}  // namespace platform
