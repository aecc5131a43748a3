// The command input of a run: what waits is handed over at once, what comes later through the
// main loop, and a line that cannot be a command does not stop the ones after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/entry/CommandInput.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

namespace app {
namespace {

class CommandInputTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::vector<std::string> delivered;
    CommandInput::Deliver keep = [this](const std::string& line) { delivered.push_back(line); };
};

TEST_F(CommandInputTest, AFileIsHandedOverWholeAtTheStart) {
    const auto path = env.dataDirectory() / "commands.jsonl";
    std::ofstream(path, std::ios::binary) << "{\"a\": 1}\r\n\n   \n{\"b\": 2}\n{\"c\": 3}";
    CommandInput input(path.string());
    input.start(keep);
    EXPECT_EQ(delivered, (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}", "{\"c\": 3}"}))
        << "blank lines skipped, the line end and a last line without one taken";
    EXPECT_TRUE(input.ended());
    EXPECT_EQ(input.linesDelivered(), 3u);
}

TEST_F(CommandInputTest, ALineTooLongForACommandIsRefusedAndTheNextOneStillComes) {
    const auto path = env.dataDirectory() / "commands.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        out << "{\"first\": 1}\n" << std::string(CommandInput::maxLineBytes + 10, 'x') << "\n{\"after\": 2}\n";
        out << std::string(CommandInput::maxLineBytes * 2, 'y');  // and one without end
    }
    CommandInput input(path.string());
    input.start(keep);
    EXPECT_EQ(delivered, (std::vector<std::string>{"{\"first\": 1}", "{\"after\": 2}"}));
    const auto lines = console.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("longer than") != std::string::npos; }),
              2);
    EXPECT_TRUE(input.ended());
}

TEST_F(CommandInputTest, APipeHandsOverWhatWaitsNowAndTheRestThroughTheMainLoop) {
    const auto fifo = env.dataDirectory() / "commands.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, the pipe never waits for a reader to open it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string waiting = "{\"waiting\": 1}\n{\"partial\": ";
    ASSERT_EQ(::write(writer, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));

    CommandInput input(fifo.string());
    input.start(keep);
    EXPECT_EQ(delivered, std::vector<std::string>{"{\"waiting\": 1}"}) << "what waited, handed over before start() returns";
    EXPECT_FALSE(input.ended());

    const std::string later = "2}\n{\"later\": 3}\n";
    ASSERT_EQ(::write(writer, later.data(), later.size()), static_cast<ssize_t>(later.size()));
    ::close(writer);
    ASSERT_TRUE(loop.runUntil([&] { return input.ended(); }, std::chrono::seconds(30)));
    EXPECT_EQ(delivered, (std::vector<std::string>{"{\"waiting\": 1}", "{\"partial\": 2}", "{\"later\": 3}"}));
    EXPECT_EQ(input.linesDelivered(), 3u);
}

TEST_F(CommandInputTest, AnInputThatCannotBeOpenedIsNamed) {
    const auto path = env.dataDirectory() / "absent.jsonl";
    try {
        CommandInput input(path.string());
        ADD_FAILURE() << "opened";
    } catch (const CommandInputError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(path.string() + ": cannot be read", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace app
