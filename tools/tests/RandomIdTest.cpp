#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tools/extensions/RandomId.h"

namespace tools {
namespace {

TEST(RandomId, IsAnUpperCaseVersion4Uuid) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const auto first = RandomId::make();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_NE(RandomId::make(), first);
}

// A forked child must not repeat the ids its parent goes on to make.
TEST(RandomId, AForkedChildDoesNotRepeatItsParent) {
    RandomId::make();  // the generator of this thread exists before the fork
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto id = RandomId::make();
        const auto written = write(channel[1], id.data(), id.size());
        _exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    close(channel[1]);
    char buffer[64] = {};
    const auto got = read(channel[0], buffer, sizeof buffer - 1);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 36);
    EXPECT_NE(std::string(buffer, 36), RandomId::make());
}

}  // namespace
}  // namespace tools
