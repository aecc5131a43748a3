// The tag script file (JSON): any bytes must end in a script or a TagScriptError naming the file,
// never a crash, and what it accepts must hold what a scripted tag can be built from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "sim/tag/ScriptedTag.h"
#include "sim/tag/TagScriptReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto script = sim::TagScriptReader::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
        if (script.key.size() != 16 || script.macDigits.size() != 8 || script.chunkBytes == 0) std::abort();
        for (const auto& record : script.logRecords)
            if (record.empty() || record[0] != 0x55) std::abort();
        for (const auto& fault : script.frameFaults)
            if (fault.frame == 0) std::abort();
        const sim::ScriptedTag tag(script);
        (void)tag.isLogComplete();
    } catch (const sim::TagScriptError& e) {
        if (std::string(e.what()).rfind("fuzz.json:", 0) != 0) std::abort();  // names the file
    }
    return 0;
}
