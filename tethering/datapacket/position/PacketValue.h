#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Reads and texts of the optional fields of the position, trip and crash packets.
class PacketValue {
public:
    // The value of a field that a getter, encoder or upload dictionary needs. An unset field
    // raises the packet error instead of stopping the program.
    template <typename T>
    static T required(const std::optional<T>& value, const DataPacket& packet, const char* field) {
        if (!value) throwUnset(packet, field);
        return *value;
    }

    // The debug form of a field that may be unset: Optional(value) or nil.
    template <typename T>
    static std::string optionalText(const std::optional<T>& value) {
        if (!value) return "nil";
        return "Optional(" + text(*value) + ")";
    }

    static std::string text(bool value);
    static std::string text(float value);
    template <typename T>
    static std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, std::string> text(T value) {
        if constexpr (std::is_signed_v<T>) return std::to_string(static_cast<long long>(value));
        else return std::to_string(static_cast<unsigned long long>(value));
    }

    // Upper-case hexadecimal digits without padding; a negative value keeps its sign.
    static std::string hex(int64_t value);

    // The default description of an object without a text of its own: type name and identity.
    static std::string objectDescription(const std::string& className, const void* identity);

    // The packet error of an unset field; also for packets that check their own values.
    [[noreturn]] static void throwUnset(const DataPacket& packet, const char* field);
};

}  // namespace tethering
