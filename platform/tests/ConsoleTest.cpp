/*
 * Checks that a live Capture keeps console lines in the order written, whether they come through a
 * logger or a direct write, and that its observer runs after the line is stored.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Console.h"

TEST(Console, CapturesLinesExactlyAsWrittenAndSilences) {
    platform::Console::Capture capture;
    // The text is an argument, not the format, so its braces must survive untouched.
    platform::Console::logger("Tools")->info("{}", "line with {braces}");
    platform::Console::write("plain");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"line with {braces}", "plain"}));
    platform::Console::silence(true);
    EXPECT_TRUE(platform::Console::enabled()) << "a capture still wants the lines";
    platform::Console::silence(false);
}

TEST(Console, AnObserverHearsEachLineAsItIsWritten) {
    platform::Console::Capture capture;
    std::vector<size_t> keptBefore;
    capture.onLine([&](const std::string&) { keptBefore.push_back(capture.lines().size()); });
    platform::Console::write("one");
    platform::Console::write("two");
    EXPECT_EQ(keptBefore, (std::vector<size_t>{1, 2})) << "called once per line, after the line is kept";
}
