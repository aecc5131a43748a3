#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Keep-alive: the request is the packet word alone; nothing of the answer is read.
class Ping : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 36;

    Ping();
    explicit Ping(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;
};

}  // namespace tethering
