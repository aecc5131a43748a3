#include "tethering/link/J6Transport.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "platform/foundation/Console.h"

namespace tethering {

namespace {

using TS = Transport::TransportStruct;

uint32_t crc32Of(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

}  // namespace

std::any J6Transport::receive(const std::vector<uint8_t>& pDataReceived) {
    return receiveAll(pDataReceived);
}

std::vector<std::any> J6Transport::receiveAll(const std::vector<uint8_t>& in) {
    std::vector<std::any> results;
    if (in.empty()) return results;
    std::vector<uint8_t> message;
    // A frame's size, not the input's: a large block would make the allocator sweep its free
    // lists on every call.
    message.reserve(std::min<size_t>(in.size(), 512));
    mStatus = StatusRx::ST_WAIT_INIT;
    bool escape = false;
    size_t frameStart = 0;  // index of the frame's start escape
    size_t trailerAt = 0;   // index of the first trailer byte
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i];
        bool again = false;  // look at the same byte once more, from ST_WAIT_INIT
        switch (mStatus) {
            case StatusRx::ST_WAIT_INIT:
                escape = false;
                mcRxCrc16 = 0;
                miRxCrc32 = 0;
                message.clear();
                mStatus = StatusRx::ST_WAIT_DLE_STX;
                [[fallthrough]];
            case StatusRx::ST_WAIT_DLE_STX:
                if (b == TS::QLX_TRANSPORT_DLE) {
                    frameStart = i;
                    mStatus = StatusRx::ST_WAIT_STX;
                }
                break;
            case StatusRx::ST_WAIT_STX:
                if (b == TS::QLX_TRANSPORT_stx) {
                    performStx();
                } else if (b == TS::QLX_TRANSPORT_STX) {
                    performSTX();
                } else if (b == TS::QLX_TRANSPORT_DLE) {
                    frameStart = i;  // a stray escape before the frame's own one
                } else {
                    mStatus = StatusRx::ST_WAIT_INIT;
                }
                break;
            case StatusRx::ST_WAIT_INFO_VER:
                if (b == TS::QLX_TRANSPORT_VER) {
                    ++i;  // the type byte, whatever its value
                    mStatus = StatusRx::ST_WAIT_DATA;
                } else {
                    mStatus = StatusRx::ST_WAIT_INIT;
                    again = true;
                }
                break;
            case StatusRx::ST_WAIT_INFO_TYPE:
                mStatus = StatusRx::ST_WAIT_DATA;
                break;
            case StatusRx::ST_WAIT_DATA:
                if (!escape) {
                    if (b == TS::QLX_TRANSPORT_DLE) {
                        escape = true;
                        break;
                    }
                    // Plain bytes up to the next escape go over in one step.
                    const auto* from = in.data() + i;
                    const auto* dle = static_cast<const uint8_t*>(std::memchr(from, TS::QLX_TRANSPORT_DLE, in.size() - i));
                    const auto* to = dle != nullptr ? dle : in.data() + in.size();
                    message.insert(message.end(), from, to);
                    i = static_cast<size_t>(to - in.data());
                    continue;
                }
                escape = false;
                if (b == TS::QLX_TRANSPORT_DLE) {
                    message.push_back(b);
                } else if (b == TS::QLX_TRANSPORT_ETX) {
                    trailerAt = i + 1;
                    mStatus = StatusRx::ST_WAIT_CRC;
                } else if (b == TS::QLX_TRANSPORT_stx || b == TS::QLX_TRANSPORT_STX) {
                    // A restarted frame: what was decoded before it is not part of it.
                    frameStart = i - 1;
                    message.clear();
                    b == TS::QLX_TRANSPORT_stx ? performStx() : performSTX();
                } else {
                    mStatus = StatusRx::ST_WAIT_INIT;
                    again = true;
                }
                break;
            case StatusRx::ST_WAIT_CRC:
                if (i + 1 - trailerAt == 4) {
                    mStatus = StatusRx::ST_WAIT_INIT;
                    const uint32_t expected = crc32Of(in.data() + frameStart, trailerAt - frameStart);
                    const uint32_t trailer = static_cast<uint32_t>(in[trailerAt]) |
                                             static_cast<uint32_t>(in[trailerAt + 1]) << 8 |
                                             static_cast<uint32_t>(in[trailerAt + 2]) << 16 |
                                             static_cast<uint32_t>(in[trailerAt + 3]) << 24;
                    if (trailer != expected) {
                        platform::Console::logger("Tethering")->warn("{}", "Frame dropped: CRC-32 trailer does not match");
                        // The bytes taken for this frame may hold the start of the next good one
                        // (a truncated frame runs on into it): look again from just after its escape.
                        i = frameStart + 1;
                        continue;
                    }
                    mBuffDecodedMsg = message;
                    if (mUpperProtocolLayer != nullptr) {
                        if (auto result = mUpperProtocolLayer->receive(message); result.has_value())
                            results.push_back(std::move(result));
                    } else {
                        results.emplace_back(message);
                    }
                }
                break;
        }
        if (!again) ++i;
    }
    if (mStatus != StatusRx::ST_WAIT_INIT) mBuffDecodedMsg = message;
    return results;
}

std::optional<std::vector<uint8_t>> J6Transport::transmitt() {
    if (!mBuffTransmitt || mBuffTransmitt->empty()) return std::nullopt;
    std::vector<uint8_t> frame;
    frame.reserve(mBuffTransmitt->size() * 2 + 10);
    frame.push_back(TS::QLX_TRANSPORT_DLE);
    frame.push_back(mbTxCrc16.has_value() ? TS::QLX_TRANSPORT_stx : TS::QLX_TRANSPORT_STX);
    if (!mbRxLite.value_or(false)) {
        frame.push_back(TS::QLX_TRANSPORT_VER);
        frame.push_back(TS::QLX_TRANSPORT_TYPE);
    }
    for (uint8_t b : *mBuffTransmitt) {
        frame.push_back(b);
        if (b == TS::QLX_TRANSPORT_DLE) frame.push_back(b);
    }
    frame.push_back(TS::QLX_TRANSPORT_DLE);
    frame.push_back(TS::QLX_TRANSPORT_ETX);
    const uint32_t crc = crc32Of(frame.data(), frame.size());
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(crc >> shift));
    return frame;
}

}  // namespace tethering
