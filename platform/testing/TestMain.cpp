// The main of every test process. Its first act gives the process a temporary data directory of
// its own, so that nothing a test starts (a worker thread, a singleton asked before its test set
// one up) can reach the data directory of the user who runs the tests; that one is refused
// outright. A test that changes the environment must put it back: one that does not is named and
// fails the process.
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

}  // namespace

int main(int argc, char** argv) {
    // The user's own data directory, as a run without settings would take it: never in a test.
    try {
        if (!variable("CORVANE_DATA_DIR")) platform::DataDirectory::refuseForTests(platform::DataDirectory::resolve());
    } catch (const platform::DataDirectoryError&) {
        // No home: nothing of the user's to keep away from.
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-tests-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("cannot create the test process's data directory");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    ::setenv("CORVANE_DATA_DIR", (folder / "data").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "xdg").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    auto* kept = new EnvironmentKept;
    ::testing::UnitTest::GetInstance()->listeners().Append(kept);  // owned by the listeners
    int status = RUN_ALL_TESTS();
    if (kept->changed()) status = 1;
    // Work a test left running ends before the process takes its objects down.
    platform::SingletonResets::runAll();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
