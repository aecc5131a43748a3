// The session's frame assembly: notified bytes in slices of any size, through the cut, the link
// layers and the dispatch; and raw text straight into the cutter. Nothing may escape, read out of
// bounds or leave the buffer in a state other than empty, a frame beginning or a short leftover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/SilencedConsole.h"
#include "tethering/session/FrameAssembler.h"
#include "tethering/session/J6Service.h"

namespace {

void checkRest(const std::string& buffer) {
    if (!buffer.empty() && !tethering::FrameAssembler::beginsWithFrameStart(buffer) && buffer.size() > 3) std::abort();
    if (tethering::FrameAssembler::byteCount(buffer) > tethering::FrameAssembler::MAX_FRAME_BYTES) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the notification size (1 to 64); the rest is the tag's byte stream.
    const std::size_t slice = (data[0] % 64) + 1;
    auto session = std::make_shared<tethering::J6Service>();
    for (std::size_t at = 1; at < size; at += slice) {
        const std::size_t n = std::min(slice, size - at);
        session->onBytesReceived(tethering::J6Service::hexString(std::vector<uint8_t>(data + at, data + at + n)));
        checkRest(session->mInputBuffer);
    }

    // The same input read as text: the cutter never trusts its shape.
    std::string text(reinterpret_cast<const char*>(data), size);
    for (int guard = 0; guard < 1000; ++guard) {
        if (!tethering::FrameAssembler::beginsWithFrameStart(text)) {
            tethering::FrameAssembler::resynchronise(text);
            if (!tethering::FrameAssembler::beginsWithFrameStart(text)) break;
        }
        const std::size_t before = text.size();
        const auto frame = tethering::FrameAssembler::cutFrame(text);
        if (!frame) break;
        if (text.size() >= before) std::abort();  // a cut always consumes
    }
    return 0;
}
