// The command line: usage errors, an unusable environment, version and help.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <optional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/entry/tests/CorvaneProcess.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/TestEnvironment.h"

namespace app::testing {
namespace {

// The lines of `text` that name `part`.
std::vector<std::string> linesAbout(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// What a finished run left behind: its exit status (-1 when a signal ended it), the lines of
// standard output and the whole text of standard error.
struct Ended {
    int status;
    std::vector<std::string> output;
    std::string errors;
};

// Each test runs the real executable with files in its own folder, and with the trace and
// configuration taken from the source tree. Most runs get folder/data as their data directory,
// which does not exist beforehand. The order of the members matters: folder is initialised from
// env.
class Entry : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    const std::filesystem::path folder = env.dataDirectory();
    const std::string trace = std::string(CORVANE_SOURCE_DIR) + "/sim/traces/city-ride.gpx";
    const std::string config = std::string(CORVANE_SOURCE_DIR) + "/config/loopback.json";

    // Runs to the end before it returns, so it suits only runs that end by themselves. The error
    // file is emptied at each start, so errors holds this run's text alone, even when a test
    // launches several times.
    Ended launch(const std::vector<std::string>& arguments) {
        CorvaneProcess process({arguments, folder / "entry.err", false});
        Ended ended;
        ended.status = process.finish(ended.output);
        ended.errors = process.errorText();
        return ended;
    }
    // The temporary stream is closed at the end of its statement, so the text is in the file
    // before the path is handed to a run.
    std::string write(const std::string& name, const std::string& text) {
        const auto path = folder / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // A command input held open by the test, its first line a listener: a run on it waits for more
    // commands until something else ends it. Answers the writing end (-1 when it failed).
    int heldCommandInput(const std::filesystem::path& fifo) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) return -1;
        // Opening for both reading and writing does not wait for a reader, so the pipe can be
        // filled before the process exists. While the test keeps this descriptor, the run sees no
        // end of its commands. Close-on-exec keeps it out of the child, which would otherwise hold
        // its own input open.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        const std::string listen = "{\"callbackId\": \"l1\", \"service\": \"WebIntent\", \"action\": \"onNewIntent\", \"arguments\": []}\n";
        // One short line fits into the empty pipe, so this write does not wait for a reader
        // either.
        if (writer < 0 || ::write(writer, listen.data(), listen.size()) != static_cast<ssize_t>(listen.size())) return -1;
        return writer;
    }
};

TEST_F(Entry, AnUnknownFlagOrAMissingValueExitsTwoWithTheUsage) {
    const std::string data = (folder / "data").string();
    // Besides an unknown flag and values left out, these cover a flag that needs another one
    // (--speed without --replay), speeds that are no positive number, and an argument that is no
    // flag. The third names a usable data directory before its mistake, which the last check of
    // the test relies on.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--replay"},
        {"--data-dir", data, "--commands"},
        {"--speed", "4"},
        {"--replay", trace, "--speed", "0"},
        {"--replay", trace, "--speed", "fast"},
        {"a-positional-argument"},
    };
    for (const auto& arguments : cases) {
        const std::string what = ::testing::PrintToString(arguments);
        const Ended ended = launch(arguments);
        EXPECT_EQ(ended.status, 2) << what;
        EXPECT_NE(ended.errors.find("usage: corvane"), std::string::npos) << what << ": " << ended.errors;
        // The usage goes to standard error, so a script reading the output gets nothing it could
        // take for an answer.
        EXPECT_TRUE(ended.output.empty()) << what;
    }
    EXPECT_FALSE(std::filesystem::exists(data)) << "nothing is set up before the flags are understood";
}

// The flags are well formed here, so the status is 1 and not the 2 of a usage error, and no usage
// text follows.
TEST_F(Entry, AnUnusableEnvironmentIsOneLineThatNamesTheFile) {
    const std::string data = (folder / "data").string();
    const std::string openFolder = (folder / "open").string();
    // The mode given at creation is narrowed by the umask; the chmod that follows makes the folder
    // open to others whatever the umask is.
    std::filesystem::create_directory(openFolder);
    ::chmod(openFolder.c_str(), 0777);
    const std::string plainFile = write("plain-file", "not a folder");
    const std::string absentConfig = (folder / "absent.json").string();
    const std::string brokenConfig = write("broken.json", "{\n  \"client\": \"Corvane\",\n  \"stage\" \"beta\"\n}\n");
    // Well-formed JSON, so it gets past the parser and fails on the keys.
    const std::string keyless = write("keyless.json", "{\"client\": \"Corvane\"}");
    const std::string absentTrace = (folder / "absent.gpx").string();
    // Cut off inside a start tag, and with a latitude beyond 90.
    const std::string brokenTrace = write("broken.gpx", "<gpx version=\"1.1\"><trk><trkseg><trkpt lat=\"91\"");
    // "key" stands on the third line of this text, hence the ":3:" expected behind the file's
    // name.
    const std::string brokenTag = write("tag.json", "{\n  \"macDigits\": \"12345678\",\n  \"key\": \"00\"\n}\n");
    const std::string absentCommands = (folder / "absent.jsonl").string();
    // The shipped configuration is the base of the next two files, so that their size or their
    // depth is the only thing wrong with them.
    const std::string shipped = [&] {
        std::ifstream in(config, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    // Trailing spaces are allowed in JSON: the content stays valid while the file grows by 1048576
    // bytes, to 1 MiB plus the shipped text.
    const std::string largeConfig = write("large.json", shipped + std::string(1u << 20, ' '));
    // Cuts the shipped object before its last brace, adds one member "x" with the deep value and
    // closes it again, so the keys it needs are still there.
    const std::string deepConfig =
        write("deep.json", shipped.substr(0, shipped.rfind('}')) + ", \"x\": " + platform::testing::deepJsonHidingBrackets(100000) + "}");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string named;   // the file the line names
        std::string detail;  // and what it says of it
    };
    // An empty detail is found in any text, so those cases check only that the file is named. For
    // the folders the name is the data directory itself.
    const std::vector<Case> cases = {
        {"a data directory open to others", {"--data-dir", openFolder, "--config", config}, openFolder, "open to group or others"},
        {"a data directory that is a file", {"--data-dir", plainFile, "--config", config}, plainFile, ""},
        {"a missing configuration", {"--data-dir", data, "--config", absentConfig}, absentConfig, "cannot read"},
        {"a malformed configuration", {"--data-dir", data, "--config", brokenConfig}, brokenConfig, "syntax error at line 3, column "},
        {"a configuration without a key", {"--data-dir", data, "--config", keyless}, keyless, "missing key 'stage'"},
        {"a configuration over 1 MiB", {"--data-dir", data, "--config", largeConfig}, largeConfig, "larger than 1 MiB"},
        {"a configuration nested too deeply", {"--data-dir", data, "--config", deepConfig}, deepConfig, "nested deeper than 64 levels"},
        {"a missing trace", {"--data-dir", data, "--config", config, "--replay", absentTrace}, absentTrace, ""},
        {"a malformed trace", {"--data-dir", data, "--config", config, "--replay", brokenTrace}, brokenTrace, ""},
        {"a malformed tag script", {"--data-dir", data, "--config", config, "--tag", brokenTag}, brokenTag + ":3:", "\"key\""},
        {"a missing command file", {"--data-dir", data, "--config", config, "--commands", absentCommands}, absentCommands,
         "cannot be read"},
    };
    for (const auto& c : cases) {
        const Ended ended = launch(c.arguments);
        EXPECT_EQ(ended.status, 1) << c.what;
        // One line, ours, naming the file.
        EXPECT_EQ(ended.errors.rfind("corvane: ", 0), 0u) << c.what << ": " << ended.errors;
        // Exactly one newline: a second message, or a usage text behind the first, would fail
        // here.
        EXPECT_EQ(std::count(ended.errors.begin(), ended.errors.end(), '\n'), 1) << c.what << ": " << ended.errors;
        EXPECT_NE(ended.errors.find(c.named), std::string::npos) << c.what << ": " << ended.errors;
        EXPECT_NE(ended.errors.find(c.detail), std::string::npos) << c.what << ": " << ended.errors;
        EXPECT_TRUE(ended.output.empty()) << c.what;
    }
}

TEST_F(Entry, TerminationEndsARunThatWaitsForCommandsAsThePhoneEndsIt) {
    const auto fifo = folder / "commands.fifo";
    const int writer = heldCommandInput(fifo);
    ASSERT_GE(writer, 0);
    CorvaneProcess process({{"--data-dir", (folder / "data").string(), "--config", config, "--commands", fifo.string(), "--progress"},
                            folder / "terminated.err"});
    // Its answer shows the run under way, and the signals in its hands.
    std::optional<std::string> answer;
    // Lines before the answer are passed over. The loop also ends when no line comes, which the
    // check after it tells apart from an answer.
    while ((answer = process.outputLine()) && answer->find("\"callbackId\":\"l1\"") == std::string::npos) {
    }
    ASSERT_TRUE(answer.has_value());
    process.kill(SIGTERM);
    std::vector<std::string> rest;
    // Status 0 shows that the run handled the signal and left by its normal way; a process ended
    // by SIGTERM itself would give -1.
    EXPECT_EQ(process.finish(rest), 0);
    ::close(writer);
    EXPECT_NE(process.errorText().find("corvane: stopped"), std::string::npos) << process.errorText();
}

// A script that never stops speaking: termination is heard between two of its commands, whatever
// waits behind them.
TEST_F(Entry, TerminationIsHeardInAnEndlessFloodOfCommands) {
    const auto fifo = folder / "flood.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, so the script's thread cannot get stuck in a write once the run has stopped
    // reading; the join below would then wait for ever.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> written{0};
    std::thread script([&] {
        std::string lines;
        // A hundred commands of 86 bytes make a block of 8600 that is written over and over.
        for (int i = 0; i < 100; ++i)
            lines += "{\"callbackId\": \"f\", \"service\": \"WebIntent\", \"action\": \"onNewIntent\", \"arguments\": []}\n";
        std::size_t at = 0;
        while (!done) {
            pollfd room{writer, POLLOUT, 0};
            // The wait for room ends after 50 ms, so the thread soon sees done even when the pipe
            // stays full.
            if (::poll(&room, 1, 50) <= 0) continue;
            const ssize_t wrote = ::write(writer, lines.data() + at, lines.size() - at);
            if (wrote <= 0) continue;
            // A write may take only part of the block, and the next one goes on from there, so no
            // command is torn. After 4096 of the 8600 bytes, at is 4096; the remaining 4504 bring
            // it back to 0.
            at = (at + static_cast<std::size_t>(wrote)) % lines.size();
            written += static_cast<std::size_t>(wrote);
        }
    });
    CorvaneProcess process({{"--data-dir", (folder / "data").string(), "--config", config, "--commands", fifo.string(), "--progress"},
                            folder / "flood.err"});
    // The first line of output shows that the run is up before the signal is sent, while the flood
    // goes on.
    const auto first = process.outputLine();
    process.kill(SIGTERM);
    std::vector<std::string> rest;
    const int status = process.finish(rest);
    // The thread is stopped and joined before the first assertion: a failed ASSERT returns at
    // once, and destroying a thread that was not joined would end the whole test program.
    done = true;
    script.join();
    ::close(writer);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(status, 0) << process.errorText().substr(0, 2000);
    EXPECT_NE(process.errorText().find("corvane: stopped"), std::string::npos);
}

TEST_F(Entry, AClosedStandardOutputEndsTheRunAsTerminationDoes) {
    const auto fifo = folder / "held.fifo";
    // Held open: only the closed output can end this run.
    const int writer = heldCommandInput(fifo);
    ASSERT_GE(writer, 0);
    CorvaneProcess process({{"--data-dir", (folder / "data").string(), "--config", config, "--commands", fifo.string()},
                            folder / "closed.err"});
    // Closes the only reader, so the run finds out at its next write. No output has to be read for
    // it to end.
    process.closeOutput();
    EXPECT_EQ(process.waitForExit(), 0) << process.errorText().substr(0, 2000);
    ::close(writer);
}

// One run at a time on a data directory: a second is refused while the first holds it, naming
// the holder; the lock goes with a killed holder, so the next run starts as usual.
TEST_F(Entry, ASecondRunOnADataDirectoryInUseIsRefusedAndARunAfterAKilledOneStarts) {
    const auto fifo = folder / "held.fifo";
    const int writer = heldCommandInput(fifo);
    ASSERT_GE(writer, 0);
    const std::string data = (folder / "data").string();
    CorvaneProcess first({{"--data-dir", data, "--config", config, "--commands", fifo.string()}, folder / "first.err"});
    // Its answer shows the run under way.
    std::optional<std::string> answer;
    while ((answer = first.outputLine()) && answer->find("\"callbackId\":\"l1\"") == std::string::npos) {
    }
    ASSERT_TRUE(answer.has_value()) << first.errorText();
    // An ordinary file, which comes to its end: the run started after the kill can finish by
    // itself, where one on the pipe would wait.
    const std::string commands =
        write("listen.jsonl", "{\"callbackId\": \"l1\", \"service\": \"WebIntent\", \"action\": \"onNewIntent\", \"arguments\": []}\n");

    // The first run is still waiting on its pipe here and so holds the directory.
    const Ended refused = launch({"--data-dir", data, "--config", config, "--commands", commands});
    EXPECT_EQ(refused.status, 1) << refused.errors;
    EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
    EXPECT_EQ(refused.errors.rfind("corvane: ", 0), 0u) << refused.errors;
    EXPECT_NE(refused.errors.find(data), std::string::npos) << refused.errors;
    // The holder is named by its process id, which the test knows from the process it started.
    EXPECT_NE(refused.errors.find("process " + std::to_string(first.pid())), std::string::npos) << refused.errors;
    EXPECT_TRUE(refused.output.empty());

    // SIGKILL leaves the holder no chance to tidy up, so whatever frees the directory cannot
    // depend on its own code running.
    first.kill(SIGKILL);
    // This also reaps the process, so it is certainly gone before the next run asks for the lock.
    EXPECT_EQ(first.waitForExit(), -1);
    ::close(writer);
    const Ended after = launch({"--data-dir", data, "--config", config, "--commands", commands});
    EXPECT_EQ(after.status, 0) << after.errors.substr(0, 2000);
    EXPECT_FALSE(after.output.empty());
}

// Standard output to a reader that stays but stops reading: the run is held up writing it, and
// SIGTERM still ends it at once. What could not be written is dropped with one line, and the
// status is termination's.
TEST_F(Entry, SigtermEndsARunHeldUpByAReaderThatStoppedReading) {
    const std::string commands =
        write("listen.jsonl", "{\"callbackId\": \"l1\", \"service\": \"WebIntent\", \"action\": \"onNewIntent\", \"arguments\": []}\n");
    // The replay is there to make output: enough of it, unread, to fill the pipe and hold the run
    // up.
    CorvaneProcess process({{"--data-dir", (folder / "data").string(), "--config", config, "--commands", commands, "--replay", trace},
                            folder / "stalled.err"});
    ASSERT_TRUE(process.started());
    // Nothing of standard output is read.
    const auto deadline = std::chrono::steady_clock::now() + CorvaneProcess::realBound;
    bool held = false;
    while (!(held = process.heldByOutput()) && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 10);
    // Without this check the signal might reach a run that was still writing freely, and the test
    // would pass without showing anything.
    ASSERT_TRUE(held) << "the run was never held up by its output: " << process.errorText().substr(0, 2000);
    process.kill(SIGTERM);
    // The bound only ends the wait: a run deaf to the stop would go on until its reader reads.
    const auto status = process.waitForExit(std::chrono::seconds(10));
    if (!status) process.kill(SIGKILL);
    // None means that the bound ran out with the process still there, which is the failure this
    // test looks for.
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0) << process.errorText().substr(0, 2000);
    const std::string errors = process.errorText();
    const auto told = linesAbout(errors, "standard output");
    // Exactly one line: what is dropped is told once, however many lines were left.
    ASSERT_EQ(told.size(), 1u) << errors.substr(0, 2000);
    EXPECT_EQ(told[0], "corvane: standard output was not being read at the stop: what was left to write is dropped");
}

// The lock file is emptied and given the run's process id: one that is a link (hard or symbolic)
// to a file elsewhere, or no file at all, is refused before anything is written to it.
TEST_F(Entry, ALockFileThatIsALinkOrNoRegularFileIsRefusedBeforeItIsEmptied) {
    const std::string commands =
        write("listen.jsonl", "{\"callbackId\": \"l1\", \"service\": \"WebIntent\", \"action\": \"onNewIntent\", \"arguments\": []}\n");
    struct Case {
        const char* what;
        // Puts the obstacle at the path where the run expects its lock file, before the run
        // starts.
        std::function<void(const std::filesystem::path& lock)> plant;
    };
    const auto outside = folder / "outside.txt";
    const std::string kept = "someone else's text\n";
    const Case cases[] = {
        {"a hard link to a file outside", [&](const std::filesystem::path& lock) { std::filesystem::create_hard_link(outside, lock); }},
        {"a symbolic link to a file outside", [&](const std::filesystem::path& lock) { std::filesystem::create_symlink(outside, lock); }},
        {"a named pipe", [](const std::filesystem::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Written anew for each case, so that damage done in one cannot show up in the next.
        std::ofstream(outside, std::ios::trunc) << kept;
        // data0, data1 and data2: each case plants its lock in an untouched directory.
        const auto data = folder / ("data" + std::to_string(n++));
        std::filesystem::create_directory(data);
        // Mode 0700, whatever the umask: a directory open to others is refused as well, and the
        // test would then pass without the lock file ever being looked at.
        std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        const auto lock = data / ".corvane.lock";
        c.plant(lock);
        const Ended ended = launch({"--data-dir", data.string(), "--config", config, "--commands", commands});
        EXPECT_EQ(ended.status, 1) << c.what << ": " << ended.errors;
        EXPECT_EQ(std::count(ended.errors.begin(), ended.errors.end(), '\n'), 1) << c.what << ": " << ended.errors;
        // The line has to name the lock file itself; naming only the directory could come from
        // another refusal.
        EXPECT_NE(ended.errors.find(lock.string()), std::string::npos) << c.what << ": " << ended.errors;
        std::ifstream read(outside);
        // Emptying the lock through either link would leave this file empty or holding a process
        // id.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), kept) << c.what;
        EXPECT_FALSE(std::filesystem::exists(data / "Library")) << c.what << ": nothing made after the refusal";
    }
}

// A reader that went away ends the run with 0 (above); any other write that fails ends it the
// same way but says why and exits 1.
TEST_F(Entry, StandardOutputOnAFullDeviceEndsTheRunWithOneLineNamingTheErrorAndExit1) {
    const std::string commands =
        write("listen.jsonl", "{\"callbackId\": \"l1\", \"service\": \"WebIntent\", \"action\": \"onNewIntent\", \"arguments\": []}\n");
    // Every write to /dev/full fails with ENOSPC. As standard output goes there and not to a pipe,
    // no reader is involved, and the status can be waited for directly.
    CorvaneProcess process({{"--data-dir", (folder / "data").string(), "--config", config, "--commands", commands, "--replay", trace},
                            folder / "full.err", false, std::filesystem::path("/dev/full")});
    ASSERT_TRUE(process.started());
    EXPECT_EQ(process.waitForExit(), 1) << process.errorText().substr(0, 2000);
    const std::string errors = process.errorText();
    const auto told = linesAbout(errors, "standard output");
    // One line although the replay has much to write: the first failed write ends the run, and the
    // later ones are not told of.
    ASSERT_EQ(told.size(), 1u) << errors.substr(0, 2000);
    // The expected words come from strerror, so the check follows the system's own text for the
    // error.
    EXPECT_EQ(told[0], "corvane: cannot write standard output: " + std::string(std::strerror(ENOSPC)));
}

// As on the phone, a replay records nothing while no user is logged in; the run says so once,
// naming the ways to log in, instead of reading as a drive that made no trip.
TEST_F(Entry, AReplayWithNoUserLoggedInSaysSoInOneLine) {
    const Ended ended = launch({"--data-dir", (folder / "data").string(), "--config", config, "--replay", trace});
    EXPECT_EQ(ended.status, 0) << ended.errors.substr(0, 2000);
    const auto told = linesAbout(ended.errors, "no user is logged in");
    ASSERT_EQ(told.size(), 1u) << ended.errors.substr(0, 2000);
    // All three ways must stand in that one line, so a user who sees nothing else still learns
    // what to do.
    for (const char* way : {"--commands", "config/templates/", "scripts/run --trace"})
        EXPECT_NE(told[0].find(way), std::string::npos) << way << ": " << told[0];
}

TEST_F(Entry, TheSpeedIsAFiniteNumberGreaterThanZero) {
    struct Case {
        const char* value;
        bool taken;
    };
    // Parsing alone does not settle these. "2x" has a number with something behind it; 1e400 is
    // too large for a double, whose limit is about 1.8e308, while 1e308 still fits. 1e-320 is
    // above zero but below the smallest normal double, about 2.2e-308, and is refused.
    const Case cases[] = {
        {"nan", false}, {"inf", false}, {"-inf", false}, {"abc", false},  {"0", false},   {"-1", false},
        {"", false},    {"2x", false},  {"1e400", false}, {"1e-320", false}, {"0.5", true}, {"50", true},
        {"1e308", true},
    };
    for (const auto& c : cases) {
        // --version ends a run whose flags were understood: the value was taken.
        const Ended ended = launch({"--replay", trace, "--speed", c.value, "--version"});
        if (c.taken) {
            EXPECT_EQ(ended.status, 0) << c.value << ": " << ended.errors;
            continue;
        }
        EXPECT_EQ(ended.status, 2) << c.value;
        // The text must begin with the reason, with the usage directly on the next line.
        EXPECT_EQ(ended.errors.rfind("corvane: --speed needs a number greater than 0\nusage: corvane", 0), 0u)
            << c.value << ": " << ended.errors;
        EXPECT_TRUE(ended.output.empty()) << c.value;
    }
}

// Driven by commands alone, the run is on the real clock and gives the web UI its addresses before
// it ends, as the root controller's injection does on the phone.
TEST_F(Entry, ARunDrivenByCommandsAloneGivesTheWebUIItsAddresses) {
    const std::string commands =
        write("listen.jsonl", "{\"callbackId\": \"l1\", \"service\": \"WebIntent\", \"action\": \"onNewIntent\", \"arguments\": []}\n");
    const Ended ended = launch({"--data-dir", (folder / "data").string(), "--config", config, "--commands", commands});
    EXPECT_EQ(ended.status, 0) << ended.errors.substr(0, 2000);
    std::vector<std::string> injections;
    for (const auto& line : ended.output)
        if (line.rfind("{\"evaluate\":", 0) == 0) injections.push_back(line);
    ASSERT_FALSE(injections.empty()) << ::testing::PrintToString(ended.output);
    // Both parts must stand in the same injected line: the name of the override and the address of
    // the loopback configuration.
    const auto address = std::find_if(injections.begin(), injections.end(), [](const std::string& line) {
        return line.find("BASE_URL_OVERRIDE") != std::string::npos && line.find("http://127.0.0.1:8080") != std::string::npos;
    });
    EXPECT_NE(address, injections.end()) << ::testing::PrintToString(injections);
}

TEST_F(Entry, VersionAndHelpAnswerAndExitZero) {
    const Ended version = launch({"--version"});
    EXPECT_EQ(version.status, 0);
    // One line and no more, so that a script can take the version from it.
    ASSERT_EQ(version.output.size(), 1u);
    EXPECT_EQ(version.output[0].rfind("corvane ", 0), 0u);
    const Ended help = launch({"--help"});
    EXPECT_EQ(help.status, 0);
    std::string text;
    // Joined into one text, as a flag may stand anywhere in the help.
    for (const auto& line : help.output) text += line + "\n";
    for (const char* flag : {"--data-dir", "--config", "--replay", "--speed", "--commands", "--tag", "--progress", "--version"})
        EXPECT_NE(text.find(flag), std::string::npos) << flag;
}

// The exit statuses --help gives: each once, with its meaning.
TEST_F(Entry, HelpGivesEachExitStatusOnceWithItsMeaning) {
    const Ended help = launch({"--help"});
    ASSERT_EQ(help.status, 0);
    // Counting starts at this heading, so numbers elsewhere in the help are not taken for
    // statuses.
    const auto table = std::find(help.output.begin(), help.output.end(), "Exit status:");
    ASSERT_NE(table, help.output.end());
    // Each meaning is the start of what the help says. The text for 1 breaks off where its
    // sentence would go on, so the rest is not checked.
    const std::pair<const char*, const char*> statuses[] = {
        {"0", "the run ended, by itself or after a stop"},
        {"1", "the data directory, database, configuration, trace, tag script or command input cannot"},
        {"2", "a usage error"},
        {"3", "the run gave up waiting for the tag or for uploads"},
        {"4", "records could not be stored, removed or read during the run"},
        {"128 + N", "a second SIGINT (130) or SIGTERM (143), or a signal before the program has started"},
    };
    for (const auto& [status, meaning] : statuses) {
        // The space behind the status matters: "  1 " does not match the line that starts with "
        // 128 + N ".
        const std::string lead = "  " + std::string(status) + " ";
        int found = 0;
        for (auto line = table; line != help.output.end(); ++line) {
            if (line->rfind(lead, 0) != 0) continue;
            ++found;
            const auto first = line->find_first_not_of(' ', lead.size());
            // Skips the padding of the column and compares only as many characters as the meaning
            // has. Where nothing follows the status, the position becomes the line's length, which
            // gives an empty text; substr would throw on npos.
            EXPECT_EQ(line->substr(first == std::string::npos ? line->size() : first, std::string(meaning).size()), meaning)
                << *line;
        }
        EXPECT_EQ(found, 1) << status;
    }
}

}  // namespace
}  // namespace app::testing
