#include <gtest/gtest.h>

#include "platform/foundation/Console.h"

TEST(Console, CapturesLinesExactlyAsWrittenAndSilences) {
    platform::Console::Capture capture;
    platform::Console::logger("Tools")->info("{}", "line with {braces}");
    platform::Console::write("plain");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"line with {braces}", "plain"}));
    platform::Console::silence(true);
    EXPECT_TRUE(platform::Console::enabled()) << "a capture still wants the lines";
    platform::Console::silence(false);
}
