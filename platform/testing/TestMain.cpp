// The main of every test process. Its first act gives the process a temporary data directory of
// its own, so that nothing a test starts (a worker thread, a singleton asked before its test set
// one up) can reach the data directory of the user who runs the tests; that one is refused
// outright. A test that changes the environment must put it back: one that does not is named and
// fails the process. Every temporary folder a test makes lies inside that directory, and the folder
// of a test process that died before its end (killed, crashed) is removed by the next one to end.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/testing/TestEnvironment.h"

namespace {

const char* const watchedVariables[] = {"CORVANE_DATA_DIR", "CORVANE_CONFIG", "XDG_DATA_HOME", "HOME"};

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

class EnvironmentKept : public ::testing::EmptyTestEventListener {
public:
    EnvironmentKept() {
        for (std::size_t i = 0; i < std::size(watchedVariables); ++i) atStart_[i] = variable(watchedVariables[i]);
    }
    bool changed() const { return changed_; }

private:
    void OnTestEnd(const ::testing::TestInfo& test) override {
        for (std::size_t i = 0; i < std::size(watchedVariables); ++i) {
            if (variable(watchedVariables[i]) == atStart_[i]) continue;
            std::fprintf(stderr, "%s.%s changed %s and did not put it back\n", test.test_suite_name(), test.name(),
                         watchedVariables[i]);
            changed_ = true;
            // Put back, so that the tests after it run as they would alone.
            if (atStart_[i])
                ::setenv(watchedVariables[i], atStart_[i]->c_str(), 1);
            else
                ::unsetenv(watchedVariables[i]);
        }
    }

    std::optional<std::string> atStart_[std::size(watchedVariables)];
    bool changed_ = false;
};

constexpr const char* processFolderPrefix = "corvane-tests-";
constexpr const char* ownerName = ".owner";

// A lock on a file of the process's folder, held for the process's life: the kernel lets it go
// however the process ends. Taken under another name first, so that a folder whose owner file can
// be seen is always one whose lock was taken.
bool claim(const std::filesystem::path& folder) {
    const auto pending = folder / ".owner-pending";
    const int fd = ::open(pending.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return false;
    }
    std::error_code error;
    std::filesystem::rename(pending, folder / ownerName, error);
    return !error;  // fd stays open, and the lock with it, until the process ends
}

// The folders of test processes that ended before removing theirs: their owner's lock is free.
void removeFoldersOfEndedProcesses(const std::filesystem::path& temporary) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temporary, error)) {
        if (entry.path().filename().string().rfind(processFolderPrefix, 0) != 0) continue;
        const int fd = ::open((entry.path() / ownerName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;  // not claimed yet, or not a folder of ours
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(entry.path(), error);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The user's own data directory, as a run without settings would take it: never in a test.
    try {
        if (!variable("CORVANE_DATA_DIR")) platform::DataDirectory::refuseForTests(platform::DataDirectory::resolve());
    } catch (const platform::DataDirectoryError&) {
        // No home: nothing of the user's to keep away from.
    }
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    std::string pattern = (temporary / (std::string(processFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr || !claim(pattern)) {
        std::perror("cannot create the test process's data directory");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    ::setenv("CORVANE_DATA_DIR", (folder / "data").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "xdg").c_str(), 1);
    // The tests' own temporary folders, and those of the programs they start, go with it.
    ::setenv("TMPDIR", folder.c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    auto* kept = new EnvironmentKept;
    ::testing::UnitTest::GetInstance()->listeners().Append(kept);  // owned by the listeners
    int status = RUN_ALL_TESTS();
    if (kept->changed()) status = 1;
    // Work a test left running ends before the process takes its objects down.
    platform::SingletonResets::runAll();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    removeFoldersOfEndedProcesses(temporary);
    return status;
}
