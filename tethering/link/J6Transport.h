#pragma once
#include <any>
#include <cstdint>
#include <optional>
#include <vector>

#include "tethering/link/Transport.h"

namespace tethering {

// The tag's framing: 10 55, header 01 00 (absent in lite frames), the message with every 0x10
// doubled, 10 03, and the standard CRC-32 of all those bytes, least significant byte first.
class J6Transport : public Transport {
public:
    explicit J6Transport(bool bpLite) : Transport(bpLite) {}

    // Unframes every complete frame of the input and always gives a std::vector<std::any>: the upper
    // layer's result for each frame's message that yielded one (the message bytes when no upper
    // layer is linked), in input order; an empty list when nothing was decoded. A frame whose
    // trailer does not match its CRC-32 is dropped with a log line and never handed up.
    std::any receive(const std::vector<uint8_t>& pDataReceived) override;
    // The same list, without the std::any around it.
    std::vector<std::any> receiveAll(const std::vector<uint8_t>& pDataReceived);
    // The frame of the stored message; nothing when the message is absent or empty.
    std::optional<std::vector<uint8_t>> transmitt() override;
};

}  // namespace tethering
