// The command input of a run: what waits is handed over at once, what comes later through the
// main loop, and a line that cannot be a command does not stop the ones after it.
#include <fcntl.h>
#include <sys/ioctl.h>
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

// Each test points a CommandInput at a file or named pipe in its own data directory and compares
// what arrived. The loop is the process's main one, so whatever start() does not hand over comes
// only while a test runs it.
class CommandInputTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::vector<std::string> delivered;
    // Appends in arrival order, so comparing the whole vector also catches a line delivered twice,
    // out of order or wrongly let through.
    CommandInput::Deliver keep = [this](const std::string& line) { delivered.push_back(line); };
};

TEST_F(CommandInputTest, AFileIsHandedOverWholeAtTheStart) {
    const auto path = env.dataDirectory() / "commands.jsonl";
    // Five line ends or blanks around three commands: a CRLF end, an empty line, a line of spaces,
    // a plain newline, and a last command that the file's end closes.
    std::ofstream(path, std::ios::binary) << "{\"a\": 1}\r\n\n   \n{\"b\": 2}\n{\"c\": 3}";
    CommandInput input(path.string());
    input.start(keep);
    EXPECT_EQ(delivered, (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}", "{\"c\": 3}"}))
        << "blank lines skipped, the line end and a last line without one taken";
    // The loop has not run yet: for a short file, start() alone reaches the end.
    EXPECT_TRUE(input.ended());
    EXPECT_EQ(input.linesDelivered(), 3u);
}

TEST_F(CommandInputTest, ALineTooLongForACommandIsRefusedAndTheNextOneStillComes) {
    const auto path = env.dataDirectory() / "commands.jsonl";
    {
        // The inner scope closes the stream, so the whole text is in the file before the input
        // opens it.
        std::ofstream out(path, std::ios::binary);
        // The refused line stands between two good ones: the reader has to drop it up to its
        // newline and pick up right behind it.
        out << "{\"first\": 1}\n" << std::string(CommandInput::maxLineBytes + 10, 'x') << "\n{\"after\": 2}\n";
        out << std::string(CommandInput::maxLineBytes * 2, 'y');  // and one without end
    }
    CommandInput input(path.string());
    input.start(keep);
    EXPECT_EQ(delivered, (std::vector<std::string>{"{\"first\": 1}", "{\"after\": 2}"}));
    const auto lines = console.lines();
    // One message for each of the two long lines. The second has no newline, so its refusal cannot
    // depend on finding one.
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
    // The second command is cut in the middle: its bytes must be kept until the rest arrives, and
    // must not be delivered as a line.
    const std::string waiting = "{\"waiting\": 1}\n{\"partial\": ";
    ASSERT_EQ(::write(writer, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));

    CommandInput input(fifo.string());
    input.start(keep);
    EXPECT_EQ(delivered, std::vector<std::string>{"{\"waiting\": 1}"}) << "what waited, handed over before start() returns";
    // The test still holds the writing end, so the pipe has no end of file yet.
    EXPECT_FALSE(input.ended());

    // Starts with the missing end of the cut command: the kept part and "2}" make one line,
    // {"partial": 2}.
    const std::string later = "2}\n{\"later\": 3}\n";
    ASSERT_EQ(::write(writer, later.data(), later.size()), static_cast<ssize_t>(later.size()));
    ::close(writer);
    // With the writer closed the pipe comes to its end. The later lines are handed over on this
    // thread, so they arrive only while the loop runs here.
    ASSERT_TRUE(loop.runUntil([&] { return input.ended(); }, std::chrono::seconds(30)));
    EXPECT_EQ(delivered, (std::vector<std::string>{"{\"waiting\": 1}", "{\"partial\": 2}", "{\"later\": 3}"}));
    EXPECT_EQ(input.linesDelivered(), 3u);
}

// A line of exactly the limit is a command; one byte more is not, whether it comes whole from a
// file or from a pipe whose newline comes in a read of its own.
TEST_F(CommandInputTest, ALineOfExactlyTheLimitIsDeliveredAndOneByteMoreIsRefused) {
    struct Case {
        const char* what;
        std::size_t length;
        bool pipe;
    };
    const Case cases[] = {
        {"the limit, from a file", CommandInput::maxLineBytes, false},
        {"one byte more, from a file", CommandInput::maxLineBytes + 1, false},
        {"the limit, from a pipe", CommandInput::maxLineBytes, true},
        {"one byte more, from a pipe", CommandInput::maxLineBytes + 1, true},
    };
    int made = 0;
    for (const auto& c : cases) {
        delivered.clear();
        // The body is not JSON, and is still expected back at the limit: the input judges a line
        // by its length and leaves its meaning to the receiver.
        const std::string body(c.length, 'x');
        const std::string after = "{\"after\": 1}";
        // A new name for each case, since mkfifo fails on a path that exists.
        const auto path = env.dataDirectory() / ("long-" + std::to_string(++made));
        if (!c.pipe) {
            std::ofstream(path, std::ios::binary) << body << "\n" << after << "\n";
            CommandInput input(path.string());
            input.start(keep);
            ASSERT_TRUE(loop.runUntil([&] { return input.ended(); }, std::chrono::seconds(30))) << c.what;
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            CommandInput input(path.string());
            input.start(keep);
            // The reader takes the body while it is written; the newline goes once the pipe is empty,
            // so it comes in a later read.
            for (std::size_t at = 0; at < body.size();) {
                // A blocking write into a pipe of limited size may take only part of the body, so
                // the loop goes on from what was taken.
                const ssize_t wrote = ::write(writer, body.data() + at, body.size() - at);
                ASSERT_GT(wrote, 0);
                at += static_cast<std::size_t>(wrote);
            }
            // FIONREAD gives the bytes still unread in the pipe. Zero means the reader has taken
            // the whole body and has yet to see its newline, the moment when a line one byte too
            // long could pass for one at the limit.
            ASSERT_TRUE(loop.runUntil(
                [&] {
                    int waiting = 0;
                    return ::ioctl(writer, FIONREAD, &waiting) == 0 && waiting == 0;
                },
                std::chrono::seconds(30)));
            const std::string rest = "\n" + after + "\n";
            ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
            ::close(writer);
            ASSERT_TRUE(loop.runUntil([&] { return input.ended(); }, std::chrono::seconds(30))) << c.what;
        }
        const bool refused = c.length > CommandInput::maxLineBytes;
        ASSERT_EQ(delivered.size(), refused ? 1u : 2u) << c.what;
        if (!refused) {
            EXPECT_EQ(delivered[0], body) << c.what;
        }
        // The line behind comes last in both outcomes: second after an accepted body, alone after
        // a refused one.
        EXPECT_EQ(delivered.back(), after) << c.what;
    }
}

// A backlog goes to the main loop a batch at a time, the next one read only once the last was
// handled: what is held never grows with the input's length.
TEST_F(CommandInputTest, ABacklogComesInBatchesEachReadOnceTheLastWasHandled) {
    const auto path = env.dataDirectory() / "backlog.jsonl";
    // Three full batches and a rest of 10, so both a full batch and a partly filled last one are
    // covered.
    const std::size_t total = 3 * CommandInput::batchLines + 10;
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < total; ++i) out << "{\"n\": " << i << "}\n";
    }
    CommandInput input(path.string());
    std::size_t mostAhead = 0;
    // Measured inside the delivery, while a batch is being handled: that is when a reader running
    // ahead would show.
    input.start([&](const std::string& line) {
        delivered.push_back(line);
        mostAhead = std::max(mostAhead, input.linesRead() - input.linesDelivered());
    });
    // Checked before the loop runs, as the later batches come through it.
    EXPECT_EQ(delivered.size(), CommandInput::batchLines) << "the first batch, handed over by start()";
    EXPECT_FALSE(input.backlogHandled());
    ASSERT_TRUE(loop.runUntil([&] { return input.ended(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(input.backlogHandled());
    ASSERT_EQ(delivered.size(), total);
    EXPECT_EQ(delivered.back(), "{\"n\": " + std::to_string(total - 1) + "}");
    EXPECT_LE(mostAhead, CommandInput::batchLines) << "never more than a batch read ahead of the main loop";
}

TEST_F(CommandInputTest, AStopIsHeardBetweenTwoCommands) {
    const auto path = env.dataDirectory() / "stopped.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 10; ++i) out << "{\"n\": " << i << "}\n";
    }
    CommandInput input(path.string());
    input.start([&](const std::string& line) {
        delivered.push_back(line);
        if (delivered.size() == 3) input.stop();
    });
    // Gives lines still queued the chance to come: the count must stay at three after the loop has
    // run too.
    loop.runPending();
    EXPECT_EQ(delivered.size(), 3u);
    // A stop is not the input's end: seven lines were left undelivered.
    EXPECT_FALSE(input.ended());
}

TEST_F(CommandInputTest, AnInputThatCannotBeOpenedIsNamed) {
    const auto path = env.dataDirectory() / "absent.jsonl";
    // The constructor is what throws, so a missing file is known before start() is called.
    try {
        CommandInput input(path.string());
        ADD_FAILURE() << "opened";
    } catch (const CommandInputError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(path.string() + ": cannot be read", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace app
