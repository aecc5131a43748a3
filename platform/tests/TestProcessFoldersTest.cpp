// The temporary folders of test processes: one that died before its end cannot remove its own,
// so the next test process to end removes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Set for the child alone: it then waits to be killed.
constexpr const char* sleeperVariable = "CORVANE_TEST_SLEEPER";

TEST(TestProcessFolders, Sleeper) {
    if (!std::getenv(sleeperVariable)) GTEST_SKIP() << "the child of the test below, run by it alone";
    for (;;) ::pause();
}

TEST(TestProcessFolders, AKilledTestProcessesFolderIsRemovedByTheNextOneToEnd) {
    TestEnvironment env;
    const fs::path temporary = env.dataDirectory().string() + "-processes";
    fs::create_directories(temporary);
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{temporary};

    const auto start = [&](bool sleeper) {
        const pid_t child = fork();
        if (child != 0) return child;
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a parent that failed
        setenv("TMPDIR", temporary.c_str(), 1);
        if (sleeper) setenv(sleeperVariable, "1", 1);
        // Its lines are not this test's: a "skipped" among them would be read as this test's own.
        if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execl("/proc/self/exe", "platform_tests", "--gtest_filter=TestProcessFolders.Sleeper", nullptr);
        _exit(127);
    };
    const auto folders = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary))
            if (entry.path().filename().string().rfind("corvane-tests-", 0) == 0) found.push_back(entry.path());
        return found;
    };
    const auto waitFor = [](pid_t child) {
        int status = -1;
        waitpid(child, &status, 0);
        return status;
    };

    const pid_t sleeper = start(true);
    ASSERT_GT(sleeper, 0);
    // Its folder is claimed before any test runs; the real-time bound only ends a wait that went wrong.
    const bool claimed = RunLoop::main().runUntil(
        [&] {
            const auto found = folders();
            return found.size() == 1 && fs::exists(found[0] / ".owner");
        },
        std::chrono::seconds(30));
    kill(sleeper, SIGKILL);
    const int killed = waitFor(sleeper);
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL);
    ASSERT_EQ(folders().size(), 1u) << "a killed process leaves its folder";

    const int ended = waitFor(start(false));
    ASSERT_TRUE(WIFEXITED(ended)) << ended;
    EXPECT_EQ(WEXITSTATUS(ended), 0);
    EXPECT_TRUE(folders().empty()) << "the one that ended removed its own folder and the killed one's";
}

}  // namespace
}  // namespace platform
