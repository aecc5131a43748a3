#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Refusals of the device packets for values they need but do not have. Each throws the packet
// error (ExceptionType::dataPacketException) naming the packet, so a caller that handles packet
// failures handles these too and nothing reads outside an array.
class FieldCheck {
public:
    // The value of an optional field that an operation needs.
    template <typename T>
    static const T& required(const DataPacket& packet, const std::optional<T>& field, const char* name) {
        if (!field) unset(packet, name);
        return *field;
    }

    // Refuses an array of fewer than `needed` elements.
    static void atLeast(const DataPacket& packet, std::size_t size, std::size_t needed, const char* name);

    [[noreturn]] static void unset(const DataPacket& packet, const char* name);
    [[noreturn]] static void refuse(const DataPacket& packet, const std::string& reason);
};

}  // namespace tethering
