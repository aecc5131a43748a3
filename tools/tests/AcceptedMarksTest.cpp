#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/LinkedFolder.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/defaults/AcceptedMarks.h"
#include "tools/entities/AcceptedEncryptedEntities.h"

namespace {

constexpr const char* key = "TEST_ACCEPTED_NOT_REMOVED";

class AcceptedMarksTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    tools::AcceptedMarks marks{key, "telemetry_trip"};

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

// Marks come back from a file a person may have edited: only what markOf writes names a row.
TEST(AcceptedMarksRead, OnlyANonNegativeIdOfDigitsThenTheTextNamesARow) {
    struct Case {
        const char* what;
        const char* mark;
        std::optional<int64_t> id;
        const char* text;
    };
    const Case cases[] = {
        {"an id and a text", "5@1700000000", 5, "1700000000"},
        {"id 0 and no text", "0@", 0, ""},
        {"the text may hold the separator", "7@a@b", 7, "a@b"},
        {"the largest id of 18 digits", "999999999999999999@t", 999999999999999999, "t"},
        {"an id of 19 digits", "1000000000000000000@t", std::nullopt, ""},
        {"letters for an id", "abc@t", std::nullopt, ""},
        {"trailing text after the id", "5x@t", std::nullopt, ""},
        {"a negative id", "-5@t", std::nullopt, ""},
        {"a sign", "+5@t", std::nullopt, ""},
        {"a space before the id", " 5@t", std::nullopt, ""},
        {"no id", "@t", std::nullopt, ""},
        {"no separator", "5", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto named = tools::AcceptedMarks::read(c.mark);
        ASSERT_EQ(named.has_value(), c.id.has_value()) << c.what;
        if (!named) continue;
        EXPECT_EQ(named->id, *c.id) << c.what;
        EXPECT_EQ(named->text, c.text) << c.what;
        EXPECT_EQ(tools::AcceptedMarks::markOf(named->id, named->text), c.mark) << c.what << ": as markOf writes it";
    }
    // An encrypted record's mark holds at most the IV's text.
    const std::string iv(tools::AcceptedEncryptedEntities::ivTextLength, 'A');
    EXPECT_TRUE(tools::AcceptedEncryptedEntities::readMark("5@" + iv));
    EXPECT_FALSE(tools::AcceptedEncryptedEntities::readMark("5@" + iv + "A")) << "longer than an IV";
    EXPECT_FALSE(tools::AcceptedEncryptedEntities::readMark("5x@" + iv));
}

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

// A diagnostics record the back end accepted whose row stays and whose mark cannot be written
// may be sent again by a later process: its mark's refusal is a record not stored, counted once
// with a refused removal, and the run tells it apart from the records whose mark was kept. It is
// counted at the end, from the file: a later write of the defaults that carried the mark to the
// disk leaves nothing lost, nor does a removal done later in the run.
TEST_F(AcceptedMarksTest, AMarkThatCannotBeWrittenIsARecordNotStoredCountedOnce) {
    enum Later { nothing, carried, removed };  // what the run does after the mark's write
    struct Case {
        const char* what;
        bool markRefused;
        bool removalCounted;
        Later later;
        int64_t notStored;
    };
    const Case cases[] = {
        {"the mark is kept", false, false, nothing, 0},
        {"the mark cannot be written", true, false, nothing, 1},
        {"the mark cannot be written after a refused removal the store counted", true, true, nothing, 0},
        {"the mark cannot be written, a later write carries it", true, false, carried, 0},
        {"the mark cannot be written, the row is removed later", true, false, removed, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        tools::Database::resetFailedWrites();
        tools::AcceptedDebugInfos::resetForTests();
        const auto mark = tools::AcceptedDebugInfos::markOf(++n, "1700000000", "");
        bool kept = false;
        {
            std::optional<platform::testing::LinkedFolder> refusing;
            if (c.markRefused) refusing.emplace(platform::DataDirectory::preferences());
            kept = tools::AcceptedDebugInfos::keep(mark, c.removalCounted);
        }
        EXPECT_EQ(kept, !c.markRefused) << c.what;
        EXPECT_TRUE(tools::Database::failedWrites().empty()) << c.what << ": nothing counted before the end";
        if (c.later == carried) {
            ASSERT_TRUE(platform::UserDefaults::standard().setBool("ANOTHER_SETTING", true)) << c.what;
        }
        if (c.later == removed) tools::AcceptedDebugInfos::removed(mark);
        tools::AcceptedMarks::countUnwritten();  // as the run's end does
        tools::AcceptedMarks::countUnwritten();  // and once only
        const bool standing = c.later != removed;
        const bool onDisk = !c.markRefused || c.later == carried;
        const auto unremoved = tools::AcceptedDebugInfos::unremoved();
        EXPECT_EQ(unremoved.marked, standing && onDisk ? 1u : 0u) << c.what << ": never sent again";
        EXPECT_EQ(unremoved.unmarked, standing && !onDisk ? 1u : 0u) << c.what << ": may be sent once more";
        const auto lost = tools::Database::failedWrites();
        EXPECT_EQ(lost.count("RealmDebugInfo") ? lost.at("RealmDebugInfo") : 0, c.notStored) << c.what;
        platform::UserDefaults::standard().removeObject("ANOTHER_SETTING");
    }
}

// The mark written before a removal on a worker is tried: if it cannot be written, nothing is lost
// yet (the removal may still go); only a refused removal makes it a record not stored.
TEST_F(AcceptedMarksTest, AMarkRefusedBeforeItsRemovalIsTriedIsNoLossByItself) {
    {
        platform::testing::LinkedFolder refusing(platform::DataDirectory::preferences());
        tools::AcceptedDebugInfos::markBeforeRemoval(tools::AcceptedDebugInfos::markOf(3, "1700000000", ""));
    }
    EXPECT_TRUE(tools::Database::failedWrites().empty());
}

// A removal left to a worker whose outcome is never heard (a stop's deadline ended it after the
// loop's last turn): its record is told as not removed while its row is stored, and not at all once
// the removal went, so that the words agree with what the store counted.
TEST_F(AcceptedMarksTest, AMarkWrittenBeforeAnUnheardRemovalStandsWhileItsRowIsStored) {
    for (const bool removed : {false, true}) {
        tools::AcceptedDebugInfos::resetForTests();
        tools::DebugInfo record(std::string("user"), std::string("UID"), int64_t{1}, std::string("name"), std::string("e"),
                                tools::DebugInfo::Content{});
        record.write();
        tools::AcceptedDebugInfos::markBeforeRemoval(tools::AcceptedDebugInfos::markOf(record));
        if (removed) record.delete_();
        const auto unremoved = tools::AcceptedDebugInfos::unremoved();
        EXPECT_EQ(unremoved.marked, removed ? 0u : 1u) << (removed ? "the removal went" : "the row stayed");
        EXPECT_EQ(unremoved.unmarked, 0u);
    }
}

// An accepted record whose removal is refused and whose mark cannot be written is one record not
// stored, however the removal was refused: counted by the store when the file refused it, by the
// mark when the store did not count it.
TEST_F(AcceptedMarksTest, ARefusedRemovalWithARefusedMarkIsCountedOnce) {
    auto& db = tools::Database::current();
    db.execute("CREATE TABLE ballast (b BLOB)");
    struct Case {
        const char* what;
        const char* trigger;  // refuses the removal
        bool fileRefused;     // as a full file refuses it, which the store counts
    };
    const Case cases[] = {
        {"refused by a full file", "INSERT INTO ballast VALUES (zeroblob(100000))", true},
        {"refused for another reason", "SELECT RAISE(ABORT, 'refused')", false},
    };
    for (const auto& c : cases) {
        tools::DebugInfo record(std::string("user"), std::string("UID"), int64_t{1}, std::string("name"), std::string("e"),
                                tools::DebugInfo::Content{});
        record.write();
        tools::Database::resetFailedWrites();
        tools::AcceptedDebugInfos::resetForTests();
        db.execute(std::string("CREATE TRIGGER refuse BEFORE DELETE ON RealmDebugInfo BEGIN ") + c.trigger + "; END");
        const auto pages = db.queryOne("PRAGMA page_count")->integer(0);
        if (c.fileRefused) db.query("PRAGMA max_page_count = " + std::to_string(pages));
        bool removed = true;
        {
            platform::testing::LinkedFolder refusing(platform::DataDirectory::preferences());
            removed = tools::AcceptedDebugInfos::remove(record);
        }
        db.query("PRAGMA max_page_count = 1073741823");
        db.execute("DROP TRIGGER refuse");
        tools::AcceptedMarks::countUnwritten();  // as the run's end does
        EXPECT_FALSE(removed) << c.what;
        EXPECT_EQ(tools::AcceptedDebugInfos::unremoved().unmarked, 1u) << c.what << ": may be sent once more";
        EXPECT_EQ(tools::Database::failedWrites(), (std::map<std::string, int64_t>{{"RealmDebugInfo", 1}})) << c.what;
    }
}

// A mark whose write failed stays in this process's defaults, and the next write of the defaults
// that takes carries it to the disk: from then on it stands for its record, and the run must not
// tell that record as one that may be sent once more.
TEST_F(AcceptedMarksTest, AMarkALaterWriteCarriedToTheDiskCountsAsMarked) {
    struct Case {
        const char* what;
        std::function<bool()> keep;
        std::function<tools::AcceptedMarks::Standing()> standing;
    };
    const Case cases[] = {
        {"a tag log record", [] { return tools::AcceptedEncryptedEntities::keep(5, "AAECAwQFBgcICQoLDA0ODxAR"); },
         [] { return tools::AcceptedEncryptedEntities::unmarked(); }},
        {"a diagnostics record", [] { return tools::AcceptedDebugInfos::keep(tools::AcceptedDebugInfos::markOf(5, "1700000000", ""), true); },
         [] { return tools::AcceptedDebugInfos::unremoved(); }},
    };
    for (const auto& c : cases) {
        {
            platform::testing::LinkedFolder refusing(platform::DataDirectory::preferences());
            EXPECT_FALSE(c.keep()) << c.what;
        }
        auto standing = c.standing();
        EXPECT_EQ(standing.marked, 0u) << c.what;
        EXPECT_EQ(standing.unmarked, 1u) << c.what << ": not on disk yet";
        ASSERT_TRUE(platform::UserDefaults::standard().setBool("ANOTHER_SETTING", true)) << c.what;
        standing = c.standing();
        EXPECT_EQ(standing.marked, 1u) << c.what << ": on disk now";
        EXPECT_EQ(standing.unmarked, 0u) << c.what;
        ASSERT_TRUE(platform::UserDefaults::standard().removeObject("ANOTHER_SETTING"));
    }
}

// The file on disk tells what stands: an entry there of another type than a list (an edited file)
// marks nothing, so a record remembered as accepted is told as one that may be sent once more.
TEST_F(AcceptedMarksTest, AMarksEntryOfAnotherTypeOnDiskMarksNothing) {
    const auto& marks = tools::AcceptedDebugInfos::marks();
    const auto mark = tools::AcceptedDebugInfos::markOf(5, "1700000000", "");
    ASSERT_TRUE(platform::UserDefaults::standard().setObject(marks.defaultsKey(), nlohmann::json(mark)));
    marks.remember(mark);
    const auto standing = marks.standing();
    EXPECT_EQ(standing.marked, 0u);
    EXPECT_EQ(standing.unmarked, 1u);
}

}  // namespace
