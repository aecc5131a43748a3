/*
 * Builds the text of a local-storage write and reads such text back, accepting only its own
 * spelling. build() and buildBoolean() compose a script, pass it through parse() and keep the
 * result with a ready output line, so this work is done once per script. Builders and parser share
 * the head, separator and tail constants, and readLiteral() compares with stringLiteral(), so a
 * change to the format reaches both directions.
 */
#include "platform/webview/LocalStorageScript.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/webview/JsonLineOutput.h"

namespace platform {

namespace {

constexpr std::string_view scriptHead = "localStorage.setItem(";
constexpr std::string_view scriptSeparator = ", ";
constexpr std::string_view scriptTail = ");";

// Replaces every occurrence of the three bytes of a line or paragraph separator by its escape.
std::string escapeSeparators(std::string literal) {
    static const std::pair<std::string_view, std::string_view> separators[] = {
        {"\xE2\x80\xA8", "\\u2028"},
        {"\xE2\x80\xA9", "\\u2029"},
    };
    for (const auto& [raw, escaped] : separators) {
        // The search resumes after the six characters just put in, so it does not scan its own
        // output.
        for (size_t at = literal.find(raw); at != std::string::npos; at = literal.find(raw, at + escaped.size()))
            literal.replace(at, raw.size(), escaped);
    }
    return literal;
}

// The string literal that starts at `pos`, read up to its closing quote and decoded; `pos` moves
// past it. Nothing when there is none or it is not the canonical literal of its text.
std::optional<std::string> readLiteral(const std::string& script, size_t& pos) {
    if (pos >= script.size() || script[pos] != '"') return std::nullopt;
    // A backslash also skips the character after it, so an escaped quote does not end the literal:
    // in "a\"b" with pos 0 the scan goes 1, 2, 4, 5, where the closing quote is, and pos ends at
    // 6.
    size_t end = pos + 1;
    while (end < script.size() && script[end] != '"') end += script[end] == '\\' ? 2 : 1;
    // A backslash as the last character steps beyond the size, so a test for equality would not
    // do.
    if (end >= script.size()) return std::nullopt;
    const std::string literal = script.substr(pos, end + 1 - pos);
    auto parsed = nlohmann::json::parse(literal, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_string()) return std::nullopt;
    auto text = parsed.get<std::string>();
    if (LocalStorageScript::stringLiteral(text) != literal) return std::nullopt;
    pos = end + 1;
    return text;
}

bool take(const std::string& script, size_t& pos, std::string_view word) {
    // On a mismatch pos stays put, so the caller can try another word at the same place.
    if (script.compare(pos, word.size(), word) != 0) return false;
    pos += word.size();
    return true;
}

// Matches anywhere in the key and in upper or lower case: accessToken and TOKENS both count.
bool namesToken(const std::string& key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("token") != std::string::npos;
}

}  // namespace

std::string LocalStorageScript::stringLiteral(const std::string& text) {
    return escapeSeparators(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string LocalStorageScript::setItem(const std::string& key, const std::string& value) {
    return std::string(scriptHead) + stringLiteral(key) + std::string(scriptSeparator) + stringLiteral(value) +
           std::string(scriptTail);
}

std::string LocalStorageScript::setItemBoolean(const std::string& key, bool value) {
    return std::string(scriptHead) + stringLiteral(key) + std::string(scriptSeparator) + (value ? "true" : "false") +
           std::string(scriptTail);
}

LocalStorageScript::Built LocalStorageScript::Built::from(std::string script) {
    Built built;
    built.script_ = std::move(script);
    // Read back once, as the web view would read it at every evaluation.
    built.write_ = parse(built.script_);
    if (built.write_) {
        // The line is made from shown(), so it carries the mask where script() keeps the real
        // value. Without a write line_ stays null, so write() must be checked before line() is
        // called.
        auto line = std::make_shared<const nlohmann::json>(nlohmann::json{{"evaluate", shown(*built.write_)}});
        built.lineText_ = JsonLineOutput::textOf(*line);
        built.line_ = std::move(line);
    }
    return built;
}

LocalStorageScript::Built LocalStorageScript::build(const std::string& key, const std::string& value) {
    return Built::from(setItem(key, value));
}

LocalStorageScript::Built LocalStorageScript::buildBoolean(const std::string& key, bool value) {
    return Built::from(setItemBoolean(key, value));
}

std::optional<LocalStorageScript::Write> LocalStorageScript::parse(const std::string& script) {
    size_t pos = 0;
    if (!take(script, pos, scriptHead)) return std::nullopt;
    auto key = readLiteral(script, pos);
    if (!key || !take(script, pos, scriptSeparator)) return std::nullopt;
    Write write;
    write.key = std::move(*key);
    // A quoted "true" does not match here, as it starts with a quote; it is read below with the
    // same value but boolean false, which lets shown() rebuild the right form.
    if (take(script, pos, "true")) {
        write.value = "true";
        write.boolean = true;
    } else if (take(script, pos, "false")) {
        write.value = "false";
        write.boolean = true;
    } else if (auto value = readLiteral(script, pos)) {
        write.value = std::move(*value);
    } else {
        return std::nullopt;
    }
    // Text after the tail refuses the whole script, even a single line break.
    if (!take(script, pos, scriptTail) || pos != script.size()) return std::nullopt;
    return write;
}

std::string LocalStorageScript::shown(const Write& write) {
    // The mask goes out as a string literal even when the write is a boolean one.
    if (namesToken(write.key)) return setItem(write.key, mask);
    return write.boolean ? setItemBoolean(write.key, write.value == "true") : setItem(write.key, write.value);
}

}  // namespace platform
