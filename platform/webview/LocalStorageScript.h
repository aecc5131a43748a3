#pragma once
#include <optional>
#include <string>

namespace platform {

// The one script the native side evaluates in the web view, a single local-storage write:
//   localStorage.setItem(<key>, <value>);
// The key is a string literal, the value a string literal or a boolean literal. Every literal is
// JSON string text (which a script reads the same way) with U+2028 and U+2029 escaped as well:
// older script engines end a line at them. Nothing else is ever evaluated, so no value can end
// its literal or add a statement.
class LocalStorageScript {
public:
    struct Write {
        std::string key;
        std::string value;  // a boolean literal stores its text, as Web Storage does
        bool boolean = false;
    };

    // The literal of `text`; bytes that are not UTF-8 become U+FFFD.
    static std::string stringLiteral(const std::string& text);
    static std::string setItem(const std::string& key, const std::string& value);
    static std::string setItemBoolean(const std::string& key, bool value);

    // The write of a script exactly as setItem() or setItemBoolean() build it; nothing for any
    // other text, however close.
    static std::optional<Write> parse(const std::string& script);

    // The write as a script to show in an output line: the value of a key that names a token is
    // masked, so no token reaches a log.
    static std::string shown(const Write& write);
    static constexpr const char* mask = "********";
};

}  // namespace platform
