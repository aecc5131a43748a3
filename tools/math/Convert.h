#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

// Element copy beneath the cutting and joining of byte arrays. target[targetIndex + k] =
// source[srcIndex + k] for k < size, reading the source as it stood before the call (one array
// may be both). A range outside either array throws Convert::ConvertError (ValueNonPossible).
template <typename T>
void arrayCopy(const std::vector<T>& source, int64_t srcIndex, std::vector<T>& target, int64_t targetIndex,
               int64_t size);

// Little-endian integer <-> byte conversion, upper-case hex text and coordinate conversion of the
// tag protocol. Positions outside an array are never read or written: such a call throws
// ConvertError with the case ValueNonPossible.
class Convert {
public:
    using Bytes = std::vector<uint8_t>;

    class ConvertError : public std::runtime_error {
    public:
        enum class Case { ValueNonPossible, ValueNil };
        explicit ConvertError(Case value);
        Case value() const { return value_; }
        bool operator==(const ConvertError& other) const { return value_ == other.value_; }

    private:
        Case value_;
    };

    Convert() = default;
    virtual ~Convert() = default;

    // Reads; 16-bit and 32-bit fields are unsigned except toInt32.
    static uint16_t toShort(std::span<const uint8_t> buff, int64_t piStartIndex);
    static uint16_t toShort(uint8_t b0, uint8_t b1);
    static int64_t toInt(std::span<const uint8_t> buff);
    static int64_t toInt(std::span<const uint8_t> buff, int64_t piStartIndex);
    static int32_t toInt32(std::span<const uint8_t> buff, int64_t piStartIndex);
    static int64_t toUnsignedInt(uint8_t b);
    static int64_t toUnsignedInt(std::span<const uint8_t> buff);
    static int64_t toUnsignedInt(std::span<const uint8_t> buff, int64_t piStartIndex);
    static int64_t toUnsignedIntFromShort(std::span<const uint8_t> buff, int64_t piStartIndex);

    // Writes. The buffer forms change `buff` in place and return a copy of it; 32-bit writers
    // take the low 32 bits of the value whatever its sign.
    static Bytes toByte(uint16_t sValue);
    static Bytes toByte(uint16_t sValue, Bytes& buff, int64_t offset);
    static Bytes toByte(int64_t iValue);
    static Bytes toByte(int64_t iValue, Bytes& buff, int64_t offset);
    // Same arguments as toByte(iValue, buff, offset) but returns nothing.
    static void toByteL(int64_t l, Bytes& buff, int64_t offset);

    // The elements from piStart to the end / at most piLen of them; empty when none remain.
    // An absent array counts as empty.
    template <typename T>
    static std::vector<T> resizeArray(const std::vector<T>& oldArray, int64_t piStart);
    template <typename T>
    static std::vector<T> resizeArray(const std::optional<std::vector<T>>& oldArray, int64_t piStart);
    template <typename T>
    static std::vector<T> resizeArray(const std::vector<T>& oldArray, int64_t piStart, int64_t piLen);
    static Bytes ArrayCat(std::span<const uint8_t> buff1, std::span<const uint8_t> buff2);

    // Upper-case hex, two digits a byte.
    static std::string toHex(std::span<const uint8_t> buffer, int64_t size);
    static std::string toHex(const Bytes& buffer);
    static std::string toHex(const std::optional<Bytes>& buffer);
    virtual std::string toHex(std::span<const uint8_t> buffer, const std::string& sSpacer);
    // Hex digits (either case) packed two to a byte; empty for an empty, odd or non-hex text.
    virtual Bytes toHex(const std::string& sMsg);
    virtual uint8_t firstCall(const std::string& sMSG, int64_t index);
    virtual uint8_t secondCall(const std::string& sMSG, int64_t index);
    virtual uint8_t getChar(char c);

    // Millionths of a degree, or DDMM.mmmm x 10000 when isWgs84degMinFormat.
    static float toDecimalDegree(int32_t value, bool isWgs84degMinFormat);

private:
    static void requireRange(std::size_t count, int64_t start, int64_t width);
};

template <typename T>
void arrayCopy(const std::vector<T>& source, int64_t srcIndex, std::vector<T>& target, int64_t targetIndex,
               int64_t size) {
    if (size == 0) return;
    if (size < 0 || srcIndex < 0 || targetIndex < 0 || srcIndex > static_cast<int64_t>(source.size()) - size ||
        targetIndex > static_cast<int64_t>(target.size()) - size)
        throw Convert::ConvertError(Convert::ConvertError::Case::ValueNonPossible);
    // Copy out first so a source that is also the target reads as it stood.
    std::vector<T> slice(source.begin() + srcIndex, source.begin() + srcIndex + size);
    std::copy(slice.begin(), slice.end(), target.begin() + targetIndex);
}

template <typename T>
std::vector<T> Convert::resizeArray(const std::vector<T>& oldArray, int64_t piStart) {
    const int64_t count = static_cast<int64_t>(oldArray.size());
    if (piStart >= count) return {};
    return resizeArray(oldArray, piStart, count - std::max<int64_t>(piStart, 0));
}

template <typename T>
std::vector<T> Convert::resizeArray(const std::optional<std::vector<T>>& oldArray, int64_t piStart) {
    if (!oldArray) return {};
    return resizeArray(*oldArray, piStart);
}

template <typename T>
std::vector<T> Convert::resizeArray(const std::vector<T>& oldArray, int64_t piStart, int64_t piLen) {
    const int64_t count = static_cast<int64_t>(oldArray.size());
    if (piStart >= count || piLen <= 0) return {};
    if (piStart < 0) throw ConvertError(ConvertError::Case::ValueNonPossible);
    const int64_t n = std::min(count - piStart, piLen);
    return std::vector<T>(oldArray.begin() + piStart, oldArray.begin() + piStart + n);
}

}  // namespace tools
