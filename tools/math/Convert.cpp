/*
 * Converts between integers and little-endian bytes, between bytes and hex text, and from scaled
 * integers to degrees. Reads and writes at an offset first pass requireRange, which throws
 * ConvertError before the buffer is touched. Hex text is read digit by digit through firstCall and
 * secondCall, which throw on a bad digit or index; the text overload of toHex catches this and
 * returns an empty result instead.
 */
#include "tools/math/Convert.h"

#include "platform/foundation/Console.h"

namespace tools {

namespace {

const char* caseText(Convert::ConvertError::Case value) {
    return value == Convert::ConvertError::Case::ValueNil ? "ValueNil" : "ValueNonPossible";
}

// Does no range check of its own, so callers run requireRange with width 4 first. Each byte is
// widened before its shift, so a top byte of 80 or more does not run into the sign bit of an int.
uint32_t readLittle32(std::span<const uint8_t> buff, std::size_t i) {
    return static_cast<uint32_t>(buff[i]) | static_cast<uint32_t>(buff[i + 1]) << 8 |
           static_cast<uint32_t>(buff[i + 2]) << 16 | static_cast<uint32_t>(buff[i + 3]) << 24;
}

const char* upperDigits = "0123456789ABCDEF";

}  // namespace

Convert::ConvertError::ConvertError(Case value) : std::runtime_error(caseText(value)), value_(value) {}

void Convert::requireRange(std::size_t count, int64_t start, int64_t width) {
    // The signed subtraction cannot wrap for a short buffer: 3 bytes and width 4 give a limit of
    // -1, which refuses each start. With 6 bytes and width 4, starts 0 to 2 pass.
    if (start < 0 || start > static_cast<int64_t>(count) - width)
        throw ConvertError(ConvertError::Case::ValueNonPossible);
}

uint16_t Convert::toShort(std::span<const uint8_t> buff, int64_t piStartIndex) {
    requireRange(buff.size(), piStartIndex, 2);
    return toShort(buff[piStartIndex], buff[piStartIndex + 1]);
}

// The first byte is the low one: 12 and 34 (hex) give 3412.
uint16_t Convert::toShort(uint8_t b0, uint8_t b1) { return static_cast<uint16_t>(b0 | b1 << 8); }

int64_t Convert::toInt(std::span<const uint8_t> buff) { return toInt(buff, 0); }

int64_t Convert::toInt(std::span<const uint8_t> buff, int64_t piStartIndex) {
    requireRange(buff.size(), piStartIndex, 4);
    // The unsigned value is widened, so the result is never negative: FF FF FF FF gives 4294967295
    // here and -1 from toInt32.
    return readLittle32(buff, piStartIndex);
}

int32_t Convert::toInt32(std::span<const uint8_t> buff, int64_t piStartIndex) {
    requireRange(buff.size(), piStartIndex, 4);
    return static_cast<int32_t>(readLittle32(buff, piStartIndex));
}

int64_t Convert::toUnsignedInt(uint8_t b) { return b; }

int64_t Convert::toUnsignedInt(std::span<const uint8_t> buff) { return toInt(buff, 0); }

int64_t Convert::toUnsignedInt(std::span<const uint8_t> buff, int64_t piStartIndex) { return toInt(buff, piStartIndex); }

int64_t Convert::toUnsignedIntFromShort(std::span<const uint8_t> buff, int64_t piStartIndex) {
    return toShort(buff, piStartIndex);
}

Convert::Bytes Convert::toByte(uint16_t sValue) {
    return {static_cast<uint8_t>(sValue & 0xFF), static_cast<uint8_t>(sValue >> 8)};
}

Convert::Bytes Convert::toByte(uint16_t sValue, Bytes& buff, int64_t offset) {
    requireRange(buff.size(), offset, 2);
    buff[offset] = static_cast<uint8_t>(sValue & 0xFF);
    buff[offset + 1] = static_cast<uint8_t>(sValue >> 8);
    // The caller's buffer has been changed in place; the returned value is a separate copy of all
    // of it.
    return buff;
}

// The argument's type picks the width: uint16_t gives two bytes, int64_t four. A plain int fits
// both overloads equally well and does not compile, so cast it.
Convert::Bytes Convert::toByte(int64_t iValue) {
    Bytes out(4);
    toByteL(iValue, out, 0);
    return out;
}

Convert::Bytes Convert::toByte(int64_t iValue, Bytes& buff, int64_t offset) {
    toByteL(iValue, buff, offset);
    return buff;
}

void Convert::toByteL(int64_t l, Bytes& buff, int64_t offset) {
    requireRange(buff.size(), offset, 4);
    // Only the low 32 bits are stored and higher ones are dropped: -1 gives FF FF FF FF, which
    // toInt32 reads back as -1 but toInt as 4294967295.
    const auto v = static_cast<uint64_t>(l);
    for (int k = 0; k < 4; ++k) buff[offset + k] = static_cast<uint8_t>(v >> (8 * k));
}

Convert::Bytes Convert::ArrayCat(std::span<const uint8_t> buff1, std::span<const uint8_t> buff2) {
    Bytes out;
    out.reserve(buff1.size() + buff2.size());
    out.insert(out.end(), buff1.begin(), buff1.end());
    out.insert(out.end(), buff2.begin(), buff2.end());
    return out;
}

std::string Convert::toHex(std::span<const uint8_t> buffer, int64_t size) {
    // The sign is tested before the cast, since -1 as a size_t would be huge and select the whole
    // buffer.
    const std::size_t n = size <= 0 ? 0 : std::min(buffer.size(), static_cast<std::size_t>(size));
    std::string out;
    out.reserve(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        out += upperDigits[buffer[k] >> 4];
        out += upperDigits[buffer[k] & 0x0F];
    }
    return out;
}

std::string Convert::toHex(const Bytes& buffer) { return toHex(buffer, static_cast<int64_t>(buffer.size())); }

std::string Convert::toHex(const std::optional<Bytes>& buffer) { return buffer ? toHex(*buffer) : std::string(); }

std::string Convert::toHex(std::span<const uint8_t> buffer, const std::string& sSpacer) {
    std::string out;
    for (uint8_t b : buffer) {
        out += upperDigits[b >> 4];
        out += upperDigits[b & 0x0F];
        // The spacer follows the last byte too: 01 AB with "-" gives "01-AB-".
        out += sSpacer;
    }
    return out;
}

Convert::Bytes Convert::toHex(const std::string& sMsg) {
    // Empty text, an odd length and a bad digit all end in the same empty result.
    if (sMsg.empty() || sMsg.size() % 2 != 0) return {};
    Bytes out(sMsg.size() / 2);
    try {
        for (std::size_t k = 0; k < out.size(); ++k) {
            const auto index = static_cast<int64_t>(k);
            // For "4A" firstCall gives 40 and secondCall 0A (hex), which combine to 4A.
            out[k] = static_cast<uint8_t>(firstCall(sMsg, index) | secondCall(sMsg, index));
        }
    } catch (const ConvertError&) {
        return {};
    }
    return out;
}

uint8_t Convert::firstCall(const std::string& sMSG, int64_t index) {
    // An odd last character counts here, as it is a first digit without a second: in "4A5" index 1
    // is valid here but throws in secondCall.
    if (index < 0 || index >= static_cast<int64_t>(sMSG.size() / 2 + sMSG.size() % 2))
        throw ConvertError(ConvertError::Case::ValueNonPossible);
    return static_cast<uint8_t>(getChar(sMSG[2 * index]) * 16);
}

uint8_t Convert::secondCall(const std::string& sMSG, int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(sMSG.size() / 2))
        throw ConvertError(ConvertError::Case::ValueNonPossible);
    return getChar(sMSG[2 * index + 1]);
}

uint8_t Convert::getChar(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    // The text overload of toHex swallows the exception, so this console line is what tells a bad
    // digit from a bad length.
    platform::Console::logger("Tools")->info("{}", "Value non possible");
    throw ConvertError(ConvertError::Case::ValueNonPossible);
}

float Convert::toDecimalDegree(int32_t value, bool isWgs84degMinFormat) {
    if (!isWgs84degMinFormat) return static_cast<float>(value) / 1000000.0f;
    // The packed form holds degrees times 1000000 plus minutes times 10000. 48301234 is 48 degrees
    // and 30.1234 minutes, so 48 + 301234 / 600000 gives about 48.50206. For a negative value both
    // parts are negative, so they still add up correctly.
    const int32_t degrees = value / 1000000;
    const int32_t minutes = value % 1000000;
    return static_cast<float>(degrees) + static_cast<float>(minutes) / 600000.0f;
}

}  // namespace tools
