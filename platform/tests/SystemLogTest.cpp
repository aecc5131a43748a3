#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/SystemLog.h"
#include "platform/testing/TestEnvironment.h"

namespace {

// A log daemon's socket of the test's own.
class LogDaemon {
public:
    explicit LogDaemon(const std::filesystem::path& path) : path_(path) {
        std::filesystem::remove(path_);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~LogDaemon() {
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    bool bound() const { return bound_; }
    // The next line sent, or "" when none waits: a send is queued before write() returns.
    std::string take() {
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

class SystemLogTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SystemLog::silence(false); }
    void TearDown() override { platform::SystemLog::setSocketPath("/dev/log"); }
    platform::TestEnvironment env;
    std::filesystem::path socketPath = env.dataDirectory() / "log.socket";
};

TEST_F(SystemLogTest, LinesReachTheDaemonAsSyslogWritesThemAlsoAfterItRestarts) {
    platform::SystemLog::setSocketPath(socketPath);
    const std::regex line("<14>[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} corvane\\[" +
                          std::to_string(getpid()) + "\\]: (.*)");
    {
        LogDaemon daemon(socketPath);
        ASSERT_TRUE(daemon.bound());
        for (const std::string text : {"first line", "second, % not a format %s"}) {
            platform::SystemLog::write(text);
            std::smatch match;
            const std::string got = daemon.take();
            ASSERT_TRUE(std::regex_match(got, match, line)) << got;
            EXPECT_EQ(match[1], text);
        }
    }
    // The daemon restarted with no line in between: the socket still held is dead, and the first
    // line after the restart must reach the new one.
    {
        LogDaemon restarted(socketPath);
        ASSERT_TRUE(restarted.bound());
        platform::SystemLog::write("after the restart");
        std::smatch match;
        const std::string got = restarted.take();
        ASSERT_TRUE(std::regex_match(got, match, line)) << got;
        EXPECT_EQ(match[1], "after the restart");
    }
    // No daemon at all: lines are dropped, nothing fails.
    platform::SystemLog::write("nobody hears this");
}

}  // namespace
