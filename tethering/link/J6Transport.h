#pragma once
#include <any>
#include <cstddef>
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
    // trailer does not match its CRC-32 is never handed up; each run of such frames gives one
    // log line with the number of bytes dropped.
    std::any receive(const std::vector<uint8_t>& pDataReceived) override;
    // The same list, without the std::any around it.
    std::vector<std::any> receiveAll(const std::vector<uint8_t>& pDataReceived);
    // The frame of the stored message; nothing when the message is absent or empty.
    std::optional<std::vector<uint8_t>> transmitt() override;

    // Bytes looked at by the receive calls so far, forwards and backwards: the work done, for
    // tests and measurements. Each input byte is looked at a bounded number of times.
    size_t getRxBytesExamined() const { return mRxBytesExamined; }

private:
    // The earliest frame start in [from, trailerAt) whose frame the trailer closes; 0 for none.
    size_t hiddenFrameStart(const std::vector<uint8_t>& in, size_t from, size_t trailerAt, uint32_t trailer);

    size_t mRxBytesExamined = 0;
    // The message being unframed, kept from call to call for its room.
    std::vector<uint8_t> mRxMessage;
};

}  // namespace tethering
