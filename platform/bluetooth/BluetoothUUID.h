#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A Bluetooth attribute UUID, held as its 128-bit value and compared by value: "180a",
// "0000180A-0000-1000-8000-00805F9B34FB" and "0000180a" name the same UUID.
class BluetoothUUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    explicit BluetoothUUID(const Bytes& bytes) : bytes_(bytes) {}
    // Throws std::invalid_argument for text that is not a UUID (see fromString).
    explicit BluetoothUUID(const std::string& text);

    // 4 or 8 hexadecimal digits (a short form on the Bluetooth base UUID), or the 36-character
    // form 8-4-4-4-12; either case. Anything else gives nothing.
    static std::optional<BluetoothUUID> fromString(const std::string& text);

    // Upper case: the short form (4 or 8 digits) for a UUID on the Bluetooth base, else the
    // full form with hyphens.
    std::string UUIDString() const;
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const BluetoothUUID&, const BluetoothUUID&) = default;
    friend auto operator<=>(const BluetoothUUID&, const BluetoothUUID&) = default;

private:
    Bytes bytes_;
};

}  // namespace platform
