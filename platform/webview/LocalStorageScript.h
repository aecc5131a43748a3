#pragma once
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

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

    // A write built here once and evaluated as often as wanted: the web view takes it as it is,
    // without reading its script again. Only this class builds one, so its script is always one
    // that parse() would take.
    class Built {
    public:
        const std::string& script() const { return script_; }
        // The write as parse() reads the script; nothing if it would refuse it.
        const std::optional<Write>& write() const { return write_; }
        // The output line {"evaluate": shown(write)}, and its text as JsonLineOutput writes it;
        // only with a write.
        const nlohmann::json& line() const { return *line_; }
        const std::string& lineText() const { return lineText_; }

    private:
        friend class LocalStorageScript;
        Built() = default;
        static Built from(std::string script);
        std::string script_;
        std::optional<Write> write_;
        std::shared_ptr<const nlohmann::json> line_;
        std::string lineText_;
    };

    // The literal of `text`; bytes that are not UTF-8 become U+FFFD.
    static std::string stringLiteral(const std::string& text);
    static std::string setItem(const std::string& key, const std::string& value);
    static std::string setItemBoolean(const std::string& key, bool value);
    static Built build(const std::string& key, const std::string& value);
    static Built buildBoolean(const std::string& key, bool value);

    // The write of a script exactly as setItem() or setItemBoolean() build it; nothing for any
    // other text, however close.
    static std::optional<Write> parse(const std::string& script);

    // The write as a script to show in an output line: the value of a key that names a token is
    // masked, so no token reaches a log.
    static std::string shown(const Write& write);
    static constexpr const char* mask = "********";
};

}  // namespace platform
