/*
 * Reshapes and searches text byte by byte: hex into signed bytes, colon-separated pairs, base64,
 * yes-or-no reading and substring lookup. Results depend on the arguments alone, though boolValue
 * also writes its text to the console log. Positions are byte offsets, so a non-ASCII character
 * counts as two or more and subString can cut through one.
 */
#include "tools/extensions/StringExtension.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Console.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/Utf8.h"

namespace tools {

namespace {

int stringExtensionHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

int64_t StringExtension::length(const std::string& text) { return static_cast<int64_t>(text.size()); }

std::vector<int8_t> StringExtension::aeskeyconversion(const std::string& text) {
    std::vector<int8_t> out;
    // Rounded up because an odd last character makes a byte too: "4A5" gives 4A and 05, where
    // DataExtension::fromHexString gives only 4A.
    out.reserve((text.size() + 1) / 2);
    for (std::size_t k = 0; k < text.size(); k += 2) {
        unsigned value = 0;
        // White space is not skipped here, unlike in DataExtension::fromHexString, so the pair "
        // 4" gives 0 and not 4.
        for (std::size_t i = k; i < std::min(k + 2, text.size()) && stringExtensionHexValue(text[i]) >= 0; ++i)
            value = value * 16 + static_cast<unsigned>(stringExtensionHexValue(text[i]));
        // "FF" is 255 as an unsigned byte and becomes -1 as a signed one.
        out.push_back(static_cast<int8_t>(static_cast<uint8_t>(value)));
    }
    return out;
}

std::string StringExtension::addDoublePoint(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); k += 2) {
        if (k > 0) out += ':';
        // append stops at the end of the text, so an odd length leaves a single last character:
        // "54A" gives "54:A".
        out.append(text, k, 2);
    }
    return out;
}

std::string StringExtension::removeDoublePoint(const std::string& text) {
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out), isAsciiAlnum);
    return out;
}

std::string StringExtension::encodeToBase64Encoding(const std::string& text) {
    return Base64::encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), true);
}

std::optional<std::string> StringExtension::decodeFromBase64Encoding(const std::string& text) {
    auto bytes = Base64::decode(text);
    if (!bytes) return std::nullopt;
    std::string out(bytes->begin(), bytes->end());
    // Bytes that decode but are not UTF-8 give the same empty result as bad base64.
    if (!Utf8::isValid(out)) return std::nullopt;
    return out;
}

bool StringExtension::boolValue(const std::string& text) {
    platform::Console::logger("Tools")->info("{}", text);
    // Skips white space, then at most one sign, then zeros, and judges the next character. " +007"
    // reaches the 7 and is true, "-0" runs out and is false, and "0.5" stops at the point and is
    // false.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<int64_t> StringExtension::indexOf(const std::string& text, const std::string& target) {
    // Without this check find would report an empty target at position 0; lastIndexOf needs the
    // same check, as rfind would report the end of the text.
    if (target.empty()) return std::nullopt;
    const auto at = text.find(target);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<int64_t>(at);
}

std::optional<int64_t> StringExtension::lastIndexOf(const std::string& text, const std::string& target) {
    if (target.empty()) return std::nullopt;
    const auto at = text.rfind(target);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<int64_t>(at);
}

bool StringExtension::contains(const std::string& text, const std::string& target) {
    return indexOf(text, target).has_value();
}

std::string StringExtension::subString(const std::string& text, int64_t start, int64_t length) {
    const auto count = static_cast<int64_t>(text.size());
    // Moving the start does not shorten the piece: start -2 with length 3 gives the first three
    // characters.
    if (start < 0) start = 0;
    if (start >= count || length < 0) return {};
    const auto from = static_cast<std::size_t>(start);
    if (length == 0) return text.substr(from);  // to the end
    // count - start is at least 1 here, so the cast is sound: start 4 and length 10 in "abcdef"
    // give "ef".
    return text.substr(from, static_cast<std::size_t>(std::min(length, count - start)));
}

}  // namespace tools
