// The scripted tag's readers: its log-record file (one record a line in hexadecimal digits,
// comments and blanks allowed) gives records that each start with 55 or a runtime_error naming the
// file and line, and the tag takes them into its chunks; and its reading of one write of the
// central gives the packet or the reason it is refused. Both read the same input.
//
// With the first byte's top bit set, the rest is messages the harness frames as the phone does
// (fuzz::builtFrames: right length, checksum and CRC-32 trailer), each frame one write into a
// scripted tag, so that the tag's handling of every packet of the phone is reached; the first
// byte's bit 6 grants access first with the right answer to the tag's challenge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "sim/tag/ScriptedTag.h"
#include "sim/tag/TagAccessKey.h"
#include "sim/tag/TagFrameReader.h"
#include "sim/tag/TagScript.h"

namespace {

// A tag whose writes the harness makes, without a central.
class WrittenTag : public sim::ScriptedTag {
public:
    using sim::ScriptedTag::ScriptedTag;
    // One write of the central; the packet's id and type when the tag handled it.
    void write(const std::vector<uint8_t>& frame) {
        const std::size_t packets = received().size();
        const std::size_t refused = rejected().size();
        didReceiveWrite(WRITE_UUID, frame);
        if (received().size() == packets) return;
        const auto& packet = received().back();
        const int word = packet[0] | packet[1] << 8;
        if (rejected().size() == refused)
            fuzz::Reached::add("tag's packets handled (id/type)", std::to_string(word >> 2) + "/" + std::to_string(word & 3));
    }
};

// One message of `packet`, framed by the harness.
std::vector<uint8_t> tagScriptFrame(const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> layout = {0x00, static_cast<uint8_t>(packet.size())};
    layout.insert(layout.end(), packet.begin(), packet.end());
    return fuzz::builtFrames(layout.data(), layout.size());
}

void writeBuiltFrames(const uint8_t* data, std::size_t size) {
    sim::TagScript script;
    script.chunkBytes = 16;
    script.logRecords = {{0x55, 0x03, 0x04, 0x01, 0x02}, std::vector<uint8_t>(20, 0x55)};
    WrittenTag tag(script);
    if ((data[0] & 0x40u) != 0) {
        tag.write(tagScriptFrame({37 << 2, 0}));
        std::vector<uint8_t> answer = {(38 << 2) | 1, 0};
        const auto mac = sim::TagAccessKey::expectedResponse(script.key, {script.challenge.begin(), script.challenge.end()});
        answer.insert(answer.end(), mac.begin(), mac.end());
        tag.write(tagScriptFrame(answer));
    }
    // Each message its own frame, each frame one write.
    for (std::size_t at = 1; at + 2 <= size;) {
        const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
        tag.write(fuzz::builtFrames(data + at, 2 + n));
        at += 2 + n;
    }
    (void)tag.isLogComplete();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = fuzz::scratchDataDirectory() / "tag-log.txt";
    if (fuzz::wantsBuiltFrames(data, size)) {
        writeBuiltFrames(data, size);
        return 0;
    }
    if (platform::FileManager::writeAtomically(file, fuzz::text(data, size))) std::abort();
    try {
        sim::TagScript script;
        script.logRecords = sim::TagScript::readLogRecords(file);
        for (const auto& record : script.logRecords)
            if (record.empty() || record[0] != 0x55) std::abort();
        script.chunkBytes = 16;
        const sim::ScriptedTag tag(script);
        (void)tag.isLogComplete();
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind(file.string(), 0) != 0) std::abort();  // names the file
    }

    const auto read = sim::TagFrameReader::read(std::vector<uint8_t>(data, data + size));
    if (const auto* packet = std::get_if<std::vector<uint8_t>>(&read)) {
        if (packet->size() + 10 > size) std::abort();  // the packet lies inside the frame
        if (packet->size() >= 2) {
            const int word = (*packet)[0] | (*packet)[1] << 8;
            fuzz::Reached::add("phone's packets read (id/type)", std::to_string(word >> 2) + "/" + std::to_string(word & 3));
        }
    } else if (std::get<std::string>(read).empty()) {
        std::abort();
    }
    return 0;
}
