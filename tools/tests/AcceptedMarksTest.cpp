#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/defaults/AcceptedMarks.h"

namespace {

constexpr const char* key = "TEST_ACCEPTED_NOT_REMOVED";

class AcceptedMarksTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    tools::AcceptedMarks marks{key};

    // The marks as the file on disk holds them, not as this process holds them.
    static std::vector<std::string> onDisk() {
        std::ifstream file(platform::UserDefaults::standard().path());
        const auto stored = nlohmann::json::parse(file, nullptr, false);
        std::vector<std::string> found;
        if (!stored.is_object() || !stored.contains(key)) return found;
        for (const auto& mark : stored[key])
            if (mark.is_string()) found.push_back(mark.get<std::string>());
        return found;
    }
};

// Each removal read the whole list again and rewrote the whole file: thousands of marks took
// seconds at the start of a run.
TEST_F(AcceptedMarksTest, APassRemovesWhatItCanAndWritesTheMarksOnceAtItsEnd) {
    platform::UserDefaults::standard().setObject(key, nlohmann::json{"gone", "kept", 42, "also gone", "gone"});
    std::vector<std::string> written{"gone", "kept", "also gone", "gone"};
    std::vector<std::string> tried;
    const auto pass = marks.retryRemovals([&](const std::string& mark) {
        EXPECT_EQ(onDisk(), written) << "the pass writes nothing before its end";
        tried.push_back(mark);
        if (mark == "kept") {
            marks.add("accepted meanwhile");
            written.push_back("accepted meanwhile");
        }
        return mark != "kept";
    });
    EXPECT_EQ(tried, (std::vector<std::string>{"gone", "kept", "also gone"})) << "oldest first, a twice-listed mark once";
    EXPECT_EQ(pass.removed, 2u);
    EXPECT_EQ(pass.left, 1u);
    EXPECT_TRUE(pass.finished);
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"kept", "accepted meanwhile"})) << "a mark added during the pass stays";

    marks.retryRemovals([](const std::string&) { return true; });
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey(key)) << "no marks, no key";
}

TEST_F(AcceptedMarksTest, AStopOfTheMainLoopIsHeardBetweenTwoRemovals) {
    auto& loop = platform::RunLoop::main();
    for (const char* mark : {"first", "second", "third"}) marks.add(mark);
    std::vector<std::string> tried;
    const auto pass = marks.retryRemovals([&](const std::string& mark) {
        tried.push_back(mark);
        loop.interrupt();  // termination arrives while the first removal runs
        return true;
    });
    loop.runPending();
    EXPECT_EQ(tried, (std::vector<std::string>{"first"}));
    EXPECT_FALSE(pass.finished);
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"second", "third"})) << "what it did is written, the rest waits";
}

}  // namespace
