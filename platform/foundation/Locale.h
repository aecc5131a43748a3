#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The device's language and the application's localised texts. Each language's table is the
// resource "Localizable.<code>.json", one JSON object of key to text, read once per process.
class Locale {
public:
    // Two or three lower-case letters: a test's choice, else the language of $LC_ALL, $LC_MESSAGES
    // or $LANG ("fr_FR.UTF-8" gives "fr"), else "en".
    static std::string currentLanguageCode();
    static void setLanguageCodeForTests(std::optional<std::string> code);

    // The user's languages, most preferred first, as language tags ("fr-FR"): a test's choice,
    // else the entries of $LANGUAGE, else the locale of $LC_ALL, $LC_MESSAGES or $LANG; empty when
    // none names a language.
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguagesForTests(std::optional<std::vector<std::string>> languages);

    // The text for `key` in the language (the device's when none is given); without an entry,
    // `value` when it is given and not empty, else the key itself.
    static std::string localizedString(const std::string& key, const std::optional<std::string>& value = std::nullopt,
                                       const std::optional<std::string>& language = std::nullopt);
    // Whether the language has a table at all.
    static bool hasTable(const std::string& language);

    static void resetForTests();
};

}  // namespace platform
