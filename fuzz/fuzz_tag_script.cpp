// The tag script reader: any bytes must end in a script or a TagScriptError naming the file,
// never a crash, and what it accepts must hold what a scripted tag can be built from.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/SilencedConsole.h"
// The reader lives in the scripted tag's library, which the fuzz targets do not link; its one
// source needs nothing else of it.
#include "sim/tag/TagScriptReader.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto script = sim::TagScriptReader::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
        if (script.key.size() != 16 || script.macDigits.size() != 8 || script.chunkBytes == 0) __builtin_trap();
        for (const auto& record : script.logRecords)
            if (record.empty() || record[0] != 0x55) __builtin_trap();
        for (const auto& fault : script.frameFaults)
            if (fault.frame == 0) __builtin_trap();
    } catch (const sim::TagScriptError& e) {
        if (std::string(e.what()).rfind("fuzz.json:", 0) != 0) __builtin_trap();
    }
    return 0;
}
