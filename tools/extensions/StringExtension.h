#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Text helpers of the tag link. Positions and lengths count characters, which in the ASCII
// texts the link handles are bytes.
class StringExtension {
public:
    static int64_t length(const std::string& text);
    // Pairs of characters from the start (the last piece may be one), each the value of the hex
    // digits it begins with, or 0; as signed bytes.
    static std::vector<int8_t> aeskeyconversion(const std::string& text);
    // "544A12345678" -> "54:4A:12:34:56:78".
    static std::string addDoublePoint(const std::string& text);
    // Only the ASCII letters and digits.
    static std::string removeDoublePoint(const std::string& text);
    // Base64 of the text's bytes in lines of 64 characters joined by CR LF.
    static std::string encodeToBase64Encoding(const std::string& text);
    // Nothing when the text is not base64 (characters outside the alphabet ignored) or its
    // bytes are not UTF-8.
    static std::optional<std::string> decodeFromBase64Encoding(const std::string& text);
    // Yes for texts starting (after white space, a sign and zeros) with Y, y, T, t or 1 to 9.
    static bool boolValue(const std::string& text);
    // Case-sensitive; an empty text to find is never found.
    static std::optional<int64_t> indexOf(const std::string& text, const std::string& target);
    static std::optional<int64_t> lastIndexOf(const std::string& text, const std::string& target);
    static bool contains(const std::string& text, const std::string& target);
    // `length` characters from `start` (0: to the end); a negative start counts as 0. A piece
    // reaching past the end gives the part that lies inside the text, possibly empty.
    static std::string subString(const std::string& text, int64_t start, int64_t length = 0);
};

}  // namespace tools
