#pragma once
// Helpers shared by the tests of the position, trip and crash packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/ExceptionType.h"

namespace position_packets {

// "78 56 34 12" -> {0x78, 0x56, 0x34, 0x12}
inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The message of the packet error that `action` raises; fails the test when it raises nothing.
inline std::string packetError(const std::function<void()>& action) {
    try {
        action();
    } catch (const tethering::ExceptionType& e) {
        EXPECT_EQ(e.which(), tethering::ExceptionType::Case::dataPacketException);
        return e.message();
    }
    ADD_FAILURE() << "no packet error raised";
    return std::string();
}

// The JSON an uploader sees: the dictionary written out and parsed back.
inline nlohmann::json parsed(const std::optional<nlohmann::ordered_json>& dictionary) {
    EXPECT_TRUE(dictionary.has_value());
    if (!dictionary) return nlohmann::json();
    return nlohmann::json::parse(dictionary->dump());
}

// The reflective JSON text of a packet, parsed.
inline nlohmann::json reflective(const tools::Serializable& object) {
    auto text = object.toJsonString();
    EXPECT_TRUE(text.has_value());
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

// Keys of a JSON object in the order they were written.
inline std::vector<std::string> keysInOrder(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

inline std::vector<std::string> keysInOrder(const std::optional<std::string>& jsonText) {
    EXPECT_TRUE(jsonText.has_value());
    if (!jsonText) return {};
    return keysInOrder(nlohmann::ordered_json::parse(*jsonText));
}

// A received packet as the message layer makes it: plain constructor, then the type.
template <typename Packet>
std::unique_ptr<Packet> received(uint8_t type = tethering::DataPacket::DP_TYPE_STATUS) {
    auto packet = std::make_unique<Packet>();
    packet->setType(type);
    return packet;
}

}  // namespace position_packets
