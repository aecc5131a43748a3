// The scripted tag's readers: its log-record file (one record a line in hexadecimal digits,
// comments and blanks allowed) gives records that each start with 55 or a runtime_error naming the
// file and line, and the tag takes them into its chunks; and its reading of one write of the
// central gives the packet or the reason it is refused. Both read the same input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "sim/tag/ScriptedTag.h"
#include "sim/tag/TagFrameReader.h"
#include "sim/tag/TagScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = fuzz::scratchDataDirectory() / "tag-log.txt";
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
    } else if (std::get<std::string>(read).empty()) {
        std::abort();
    }
    return 0;
}
