#include "tethering/link/J6Transport.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "platform/foundation/Console.h"

namespace tethering {

namespace {

using TS = Transport::TransportStruct;

constexpr size_t kKeptMessageRoom = 64 * 1024;

uint32_t crc32Of(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

// The CRC-32 byte step run backwards: the table of the reflected polynomial, and for each top
// byte of a table entry the entry it belongs to (the top bytes of the 256 entries all differ).
struct J6TransportCrcSteps {
    uint32_t table[256];
    uint8_t entryOfTopByte[256];
    J6TransportCrcSteps() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            table[n] = c;
            entryOfTopByte[c >> 24] = static_cast<uint8_t>(n);
        }
    }
    // The register before `byte` went in, from the register after it.
    uint32_t before(uint32_t after, uint8_t byte) const {
        const uint8_t entry = entryOfTopByte[after >> 24];
        return ((after ^ table[entry]) << 8) | static_cast<uint8_t>(entry ^ byte);
    }
};

const J6TransportCrcSteps& j6TransportCrcSteps() {
    static const J6TransportCrcSteps steps;
    return steps;
}

bool j6TransportIsStart(const std::vector<uint8_t>& in, size_t at) {
    return in[at] == TS::QLX_TRANSPORT_DLE &&
           (in[at + 1] == TS::QLX_TRANSPORT_STX || in[at + 1] == TS::QLX_TRANSPORT_stx);
}

}  // namespace

std::any J6Transport::receive(const std::vector<uint8_t>& pDataReceived) {
    return receiveAll(pDataReceived);
}

size_t J6Transport::hiddenFrameStart(const std::vector<uint8_t>& in, size_t from, size_t trailerAt, uint32_t trailer) {
    // Walk the CRC back from the trailer's value: a start whose register comes out as the initial
    // one begins a frame that this trailer closes. One pass checks every start in the span.
    const auto& steps = j6TransportCrcSteps();
    uint32_t reg = ~trailer;
    size_t found = 0;
    for (size_t k = trailerAt; k > from;) {
        --k;
        ++mRxBytesExamined;
        reg = steps.before(reg, in[k]);
        if (reg == 0xFFFFFFFFu && k + 1 < trailerAt && j6TransportIsStart(in, k)) found = k;
    }
    return found;
}

std::vector<std::any> J6Transport::receiveAll(const std::vector<uint8_t>& in) {
    std::vector<std::any> results;
    if (in.empty()) return results;
    // Kept from call to call: a frame a call is the tag's pace. Room of a frame's size, not the
    // input's: a large block would make the allocator sweep its free lists on every call.
    auto& message = mRxMessage;
    message.clear();
    message.reserve(std::min<size_t>(in.size(), 512));
    mStatus = StatusRx::ST_WAIT_INIT;
    bool escape = false;
    size_t frameStart = 0;  // index of the frame's start escape
    size_t trailerAt = 0;   // index of the first trailer byte
    // Bytes up to here were searched backwards for a hidden frame start already.
    size_t searchedUpTo = 0;
    // The bytes of frames whose trailer did not match, since the last delivered frame: one
    // warning for the whole run.
    size_t droppedFrom = 0;
    size_t droppedBytes = 0;
    const auto reportDropped = [&] {
        if (droppedBytes == 0) return;
        platform::Console::logger("Tethering")->warn("Frame dropped: CRC-32 trailer does not match ({} bytes from byte {})",
                                                     droppedBytes, droppedFrom);
        droppedBytes = 0;
    };
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i];
        ++mRxBytesExamined;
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
                    mRxBytesExamined += static_cast<size_t>(to - from) - 1;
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
                        if (droppedBytes == 0) droppedFrom = frameStart;
                        // A cut frame runs on into the next one. When it ended inside an escape
                        // pair, the next frame's start was read as data and this trailer is that
                        // frame's: start again there. Each byte is searched backwards once.
                        const size_t searchFrom = std::max(frameStart + 1, searchedUpTo);
                        const size_t hidden =
                            searchFrom < trailerAt ? hiddenFrameStart(in, searchFrom, trailerAt, trailer) : 0;
                        searchedUpTo = std::max(searchedUpTo, trailerAt);
                        if (hidden != 0) {
                            droppedBytes += hidden - frameStart;
                            i = hidden;
                        } else {
                            // Otherwise the trailer bytes may hold the next frame's start: they
                            // are looked at again, and nothing before them.
                            droppedBytes += trailerAt - frameStart;
                            i = trailerAt;
                        }
                        continue;
                    }
                    reportDropped();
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
    reportDropped();
    if (mStatus != StatusRx::ST_WAIT_INIT) mBuffDecodedMsg = message;
    // The room of a long hostile frame is not kept.
    if (message.capacity() > kKeptMessageRoom) std::vector<uint8_t>().swap(message);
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
