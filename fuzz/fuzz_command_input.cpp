// The command input's line splitting: a command file of any bytes is cut into the lines the run
// hands to the web UI's entry. Every line delivered is a line of the file, in order, without its
// newline, never longer than the limit; every line of the file within the limit that holds more
// than blanks is delivered. Carriage returns at a line's end are JSON blanks to the reader of the
// line, so lines are compared without them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry/CommandInput.h"
#include "fuzz/FuzzTarget.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::string commandInputTrimmed(std::string line) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The lines a reader of the file should hand over, by the rules above.
std::vector<std::string> commandInputExpected(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? text.size() : end + 1;
        // The limit holds for the line without the carriage return of a CRLF ending.
        if (line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0) > app::CommandInput::maxLineBytes) continue;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        lines.push_back(commandInputTrimmed(std::move(line)));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = fuzz::scratchDataDirectory() / "commands.jsonl";
    (void)platform::RunLoop::main();
    const std::string text = fuzz::text(data, size);
    if (platform::FileManager::writeAtomically(file, text)) std::abort();
    std::vector<std::string> delivered;
    {
        app::CommandInput input(file.string());
        input.start([&](const std::string& line) {
            if (line.size() > app::CommandInput::maxLineBytes || line.find('\n') != std::string::npos) std::abort();
            // A line of blanks and carriage returns carries no command: taking it or not is alike.
            if (line.find_first_not_of(" \t\r") != std::string::npos) delivered.push_back(commandInputTrimmed(line));
        });
        // What the reader posts arrives on the main loop; a file ends.
        for (int turn = 0; turn < 1000000 && !input.ended(); ++turn) platform::RunLoop::main().runPending();
        if (!input.ended()) std::abort();
    }
    if (delivered != commandInputExpected(text)) std::abort();
    return 0;
}
