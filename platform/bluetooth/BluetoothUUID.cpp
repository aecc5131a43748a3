/*
 * Converts Bluetooth UUIDs between text and one 16-byte value. Short forms are widened onto the
 * base UUID while parsing, so equality and ordering need only the bytes, and printing shortens
 * them again.
 */
#include "platform/bluetooth/BluetoothUUID.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {

// 0000xxxx-0000-1000-8000-00805F9B34FB: short UUIDs fill the first four bytes.
constexpr BluetoothUUID::Bytes kBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// Gives 0 to 15 for a hexadecimal digit of either case, for example 11 for 'b', and -1 for other
// characters.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits as bytes; nothing when one is not hexadecimal.
std::optional<std::vector<uint8_t>> hexBytes(const std::string& digits) {
    std::vector<uint8_t> out;
    // Works in pairs and would ignore an odd last digit; the callers pass 4, 8 or 32 digits.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int hi = hexValue(digits[i]);
        const int lo = hexValue(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace

BluetoothUUID::BluetoothUUID(const std::string& text) {
    auto parsed = fromString(text);
    if (!parsed) throw std::invalid_argument("not a Bluetooth UUID: " + text);
    bytes_ = parsed->bytes_;
}

std::optional<BluetoothUUID> BluetoothUUID::fromString(const std::string& text) {
    if (text.size() == 4 || text.size() == 8) {
        auto value = hexBytes(text);
        if (!value) return std::nullopt;
        Bytes bytes = kBase;
        // The value is right-aligned in the first four bytes. "180a" gives two bytes, copied to
        // offset 2 for 0000180A; eight digits give four bytes at offset 0.
        std::copy(value->begin(), value->end(), bytes.begin() + static_cast<std::ptrdiff_t>(4 - value->size()));
        return BluetoothUUID(bytes);
    }
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        // Refuses both a missing hyphen and a misplaced one. The four hyphens taken from 36
        // characters leave exactly 32 digits, which fill the 16 bytes.
        if (hyphenPlace != (text[i] == '-')) return std::nullopt;
        if (!hyphenPlace) digits.push_back(text[i]);
    }
    auto value = hexBytes(digits);
    if (!value) return std::nullopt;
    Bytes bytes{};
    std::copy(value->begin(), value->end(), bytes.begin());
    return BluetoothUUID(bytes);
}

std::string BluetoothUUID::UUIDString() const {
    static const char* digits = "0123456789ABCDEF";
    auto hex = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            out.push_back(digits[bytes_[i] >> 4]);
            out.push_back(digits[bytes_[i] & 0x0F]);
        }
        return out;
    };
    // Only the last twelve bytes decide whether the UUID is on the base. If the first two are zero
    // as well, four digits suffice: 0000180A prints as "180A", while 1234180A keeps all eight.
    if (std::equal(bytes_.begin() + 4, bytes_.end(), kBase.begin() + 4)) {
        if (bytes_[0] == 0 && bytes_[1] == 0) return hex(2, 4);
        return hex(0, 4);
    }
    return hex(0, 4) + "-" + hex(4, 6) + "-" + hex(6, 8) + "-" + hex(8, 10) + "-" + hex(10, 16);
}

}  // namespace platform
