/*
 * Supplies the text forms and the unset-field error that the position packets share.
 */
#include "tethering/datapacket/position/PacketValue.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "tethering/packet/ExceptionType.h"

namespace tethering {

std::string PacketValue::text(bool value) { return value ? "true" : "false"; }

// Shortest text that reads back as the same float; whole values keep ".0".
std::string PacketValue::text(float value) {
    if (std::isnan(value)) return "nan";
    // Handled before the ".0" step below, which would otherwise turn "inf" into "inf.0".
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return fmt::format("{}", value);
    std::string out(buffer, end);
    // 2 becomes "2.0", while "1.5" and "1e+20" already show that they are floats.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string PacketValue::hex(int64_t value) {
    // Subtracting as unsigned avoids the overflow that negating the smallest int64_t would cause.
    // For example, -255 gives "-FF".
    if (value < 0) return "-" + fmt::format("{:X}", static_cast<uint64_t>(0) - static_cast<uint64_t>(value));
    return fmt::format("{:X}", static_cast<uint64_t>(value));
}

std::string PacketValue::objectDescription(const std::string& className, const void* identity) {
    return fmt::format("<Tethering.{}: {}>", className, identity);
}

void PacketValue::throwUnset(const DataPacket& packet, const char* field) {
    throw ExceptionType::dataPacketException("ID:" + std::to_string(packet.getID()) + ": " + field + " is not set");
}

}  // namespace tethering
