/*
 * Exercises UserDefaults, a typed key-value store that keeps a suite in one JSON file, both
 * through its accessors and through the file itself. Several tests write with one instance and
 * read with a second one of the same suite, because the second shows what reached the disk while
 * the first answers from memory. Others damage the file or its folder first, then check that a
 * write reports failure and that the content found there survives. Clock and console are replaced
 * where a name or a log line has to be compared exactly.
 */
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/OutsideFolder.h"
#include "platform/testing/TestEnvironment.h"
#include <nlohmann/json.hpp>

using platform::UserDefaults;

// GoogleTest builds a new fixture for each test, so the environment is in place before a test body
// asks for a path or opens a suite, and values from one test do not serve the next.
class UserDefaultsTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
};

TEST_F(UserDefaultsTest, EveryKindSurvivesANewInstance) {
    {
        // The inner scope ends this instance before the second one opens the suite, so the reads
        // below depend on the file.
        UserDefaults d("suite");
        d.setBool("bool", true);
        d.setInteger("int", -42);
        d.setDouble("double", 2.5);
        d.setString("text", "QUJD");  // base64-looking text stays text
        d.setData("bytes", {0x00, 0xFF, 0x10});
        d.setDate("date", 1234.5);
        d.setObject("array", nlohmann::json::array({1, "two"}));
        // A dictionary may have a "$data" key of its own. It has to come back as a dictionary with
        // that entry intact, not be taken for a tagged value.
        d.setObject("dict", {{"$data", "not a tag"}, {"k", 1}});
    }
    UserDefaults d("suite");
    EXPECT_TRUE(d.boolForKey("bool"));
    EXPECT_EQ(d.integerForKey("int"), -42);
    EXPECT_DOUBLE_EQ(d.doubleForKey("double"), 2.5);
    EXPECT_EQ(d.stringForKey("text"), "QUJD");
    // Kinds stay apart after a reload: text is not readable as bytes, bytes are not readable as
    // text, and a date is not readable as bytes.
    EXPECT_FALSE(d.dataForKey("text"));
    EXPECT_EQ(d.dataForKey("bytes"), (UserDefaults::Bytes{0x00, 0xFF, 0x10}));
    EXPECT_FALSE(d.stringForKey("bytes"));
    EXPECT_EQ(d.dateForKey("date"), 1234.5);
    EXPECT_FALSE(d.dataForKey("date"));
    EXPECT_EQ(*d.arrayForKey("array"), nlohmann::json::array({1, "two"}));
    auto dict = d.dictionaryForKey("dict");
    ASSERT_TRUE(dict);
    EXPECT_EQ((*dict)["$data"], "not a tag");
    EXPECT_EQ((*dict)["k"], 1);
}

TEST_F(UserDefaultsTest, ReadsAcrossKinds) {
    UserDefaults d("suite");
    d.setString("numberText", "12.75abc");
    d.setString("yes", "YES");
    d.setString("word", "no");
    d.setDouble("double", 3.5);
    d.setInteger("int", 7);
    d.setBool("flag", true);

    struct Case { const char* what; bool ok; };
    // The reads run while this array is initialised; the loop below just reports the stored
    // results, so one wrong conversion does not hide the others. For example, "12.75abc" gives
    // 12.75 as a double and 12 as an integer, the trailing letters being ignored.
    const Case cases[] = {
        {"text read as a number is parsed from its start", d.doubleForKey("numberText") == 12.75},
        {"text read as an integer stops at the point", d.integerForKey("numberText") == 12},
        {"YES reads as true", d.boolForKey("yes")},
        {"other text reads as false", !d.boolForKey("word")},
        {"a double read as text gives its text", d.stringForKey("double") == "3.5"},
        {"an integer read as text gives its text", d.stringForKey("int") == "7"},
        {"a double read as an integer is truncated", d.integerForKey("double") == 3},
        {"a bool read as a number is one", d.integerForKey("flag") == 1},
        {"a missing key reads as the default", d.integerForKey("missing") == 0 && !d.stringForKey("missing")},
        {"a number is no array", !d.arrayForKey("int")},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.ok) << c.what;
}

TEST_F(UserDefaultsTest, FileIsPrivateAndRemovingAKeyIsFlushed) {
    UserDefaults d("suite");
    d.setString("a", "1");
    struct stat st{};
    ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    d.removeObject("a");
    // Asking a new instance shows that the removal reached the disk without a separate flush call.
    EXPECT_FALSE(UserDefaults("suite").hasKey("a"));
}

TEST_F(UserDefaultsTest, AFailedFlushKeepsTheValueInMemoryAndTheOldFileIntact) {
    UserDefaults d("suite");
    ASSERT_TRUE(d.setString("kept", "old"));
    // Make the write impossible: the folder is moved away and a plain file stands in its place.
    const auto folder = d.path().parent_path();
    auto aside = folder;
    // On a path, += appends text without a separator, so the target is a sibling of the folder
    // with ".aside" added to its name, not an entry inside it.
    aside += ".aside";
    std::filesystem::rename(folder, aside);
    // writeAtomically gives a value that tests true on failure, so ASSERT_FALSE here means that
    // the write must succeed.
    ASSERT_FALSE(platform::FileManager::writeAtomically(folder, "not a folder"));

    EXPECT_FALSE(d.setString("kept", "new"));
    // The failed write still counts in memory: this instance answers "new" while the file, once
    // its folder is back, holds "old".
    EXPECT_EQ(d.stringForKey("kept"), "new");

    std::filesystem::remove(folder);
    std::filesystem::rename(aside, folder);
    EXPECT_EQ(UserDefaults("suite").stringForKey("kept"), "old");
    EXPECT_EQ(d.storedObjectForKey("kept"), nlohmann::json("old")) << "what the disk holds, behind what is held";
    EXPECT_EQ(d.storedObjectForKey("other"), std::nullopt);
    // Writing an unrelated key saves the whole held state, so the "new" left over from the failed
    // write reaches the disk along with "other".
    EXPECT_TRUE(d.setString("other", "x"));
    EXPECT_EQ(UserDefaults("suite").stringForKey("kept"), "new");
    EXPECT_EQ(d.storedObjectForKey("kept"), nlohmann::json("new"));
}

TEST_F(UserDefaultsTest, AWriteThatChangesNothingLeavesTheFileButAFailedOneIsTriedAgain) {
    UserDefaults d("suite");
    // A write puts a new file in the old one's place, so the inode number changes even if the
    // content were the same. 0 stands for a file that cannot be found.
    auto inode = [&] {
        struct stat st {};
        return ::stat(d.path().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_TRUE(d.setBool("IS_ACTIVATED", true));
    const auto written = inode();
    ASSERT_NE(written, 0u);
    EXPECT_TRUE(d.setBool("IS_ACTIVATED", true));
    // Removing a key that is not there succeeds and counts as no change.
    EXPECT_TRUE(d.removeObject("absent"));
    EXPECT_EQ(inode(), written) << "nothing changed: the file was not written again";
    EXPECT_TRUE(d.setBool("IS_ACTIVATED", false));
    EXPECT_NE(inode(), written);

    // A write that failed is made by the next one, even with the same value.
    const auto folder = d.path().parent_path();
    auto aside = folder;
    aside += ".aside";
    std::filesystem::rename(folder, aside);
    ASSERT_FALSE(platform::FileManager::writeAtomically(folder, "not a folder"));
    EXPECT_FALSE(d.setString("kept", "new"));
    std::filesystem::remove(folder);
    std::filesystem::rename(aside, folder);
    // Memory already holds "new" from the failed attempt. Comparing with memory alone would take
    // this for no change and skip the write, and the value would be missing from the file.
    EXPECT_TRUE(d.setString("kept", "new"));
    EXPECT_EQ(UserDefaults("suite").stringForKey("kept"), "new");
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsSetAsideNotOverwritten) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", "{not json"},
        {"a value 100,000 levels deep, its brackets hidden in texts",
         "{\"kept\": \"v\", \"deep\": " + platform::testing::deepJsonHidingBrackets(100000) + "}"},
        {"a value 100,000 levels deep", "{\"deep\": " + platform::testing::deepJson(100000) + "}"},
    };
    // The first two in one second of the wall clock, the third in the next: each is kept beside
    // the ones before it, a second one in the same second under a numbered name. The wall clock,
    // not the run's clock, which stands elsewhere.
    const std::time_t seconds[] = {1234567890, 1234567890, 1234567891};
    // The counter lives inside the lambda. Calls 0 and 1 give the first second, call 2 gives the
    // next one, and std::min keeps later calls on the last entry instead of reading past the
    // array. The expected names therefore rely on one clock reading per file set aside.
    UserDefaults::setWallClockForTests([&seconds, n = std::size_t{0}]() mutable { return seconds[std::min(n++, std::size(seconds) - 1)]; });
    // 1234567890 is 23:31:30 UTC on 13 February 2009. The second file in that second gets "-1";
    // the third falls in second 31, where the plain name is free again.
    const std::string expected[] = {"broken.json.unreadable-20090213T233130Z", "broken.json.unreadable-20090213T233130Z-1",
                                    "broken.json.unreadable-20090213T233131Z"};
    const auto path = platform::DataDirectory::preferences() / "broken.json";
    for (const auto& c : cases) {
        ASSERT_FALSE(platform::FileManager::writeAtomically(path, c.text));
        UserDefaults d("broken");
        // Opening the suite is enough to set the file aside, no write is needed. It also frees the
        // path for the next case.
        EXPECT_TRUE(d.keys().empty()) << c.what;
        EXPECT_FALSE(platform::FileManager::fileExists(path)) << c.what;
    }
    // The installed lambda refers to the local array, so it is taken out before that array goes
    // out of scope.
    UserDefaults::setWallClockForTests({});
    std::map<std::string, std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        const auto name = entry.path().filename().string();
        if (name.rfind("broken.json.", 0) == 0) kept[name] = platform::FileManager::read(entry.path()).value_or("");
    }
    EXPECT_EQ(kept.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto found = kept.find(expected[i]);
        ASSERT_NE(found, kept.end()) << cases[i].what << ": set aside as " << expected[i];
        // Compared inside EXPECT_TRUE, so that a mismatch does not print texts made from 100,000
        // levels of nesting.
        EXPECT_TRUE(found->second == cases[i].text) << cases[i].what << ": kept as it was";
    }
}

// The standard suite holds the marks that keep records the back end accepted from being sent
// again: the line naming its file set aside says that those records may be sent once more.
TEST_F(UserDefaultsTest, TheLineNamingASetAsideFileSaysWhatItsMarksNoLongerKeep) {
    struct Case {
        const char* what;
        std::string suite;
        std::string tail;
    };
    const Case cases[] = {
        {"the standard suite", UserDefaults::standardSuite, ": accepted records it marked may be sent once more"},
        {"another suite", "other", ""},
    };
    // A fixed time makes the suffix of the moved file predictable, so the log line can be compared
    // as a whole.
    UserDefaults::setWallClockForTests([] { return std::time_t{1234567890}; });
    for (const auto& c : cases) {
        const auto path = platform::DataDirectory::preferences() / (c.suite + ".json");
        ASSERT_FALSE(platform::FileManager::writeAtomically(path, "{not json")) << c.what;
        // Capturing starts before the instance is made, because the line is written while the
        // constructor runs.
        platform::Console::Capture console;
        UserDefaults d(c.suite);
        const auto lines = console.lines();
        const std::string expected = "user defaults " + c.suite + ": unreadable file moved to " + path.string() +
                                     ".unreadable-20090213T233130Z" + c.tail;
        // Other lines may be present, but the expected one must occur exactly once. On a mismatch
        // the last captured line is shown.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << c.what << ": " << (lines.empty() ? "" : lines.back());
    }
}

// Library/Preferences replaced by a link during a run: an unreadable file found through it is
// neither moved nor written over.
TEST_F(UserDefaultsTest, AnUnreadableFileBehindALinkedFolderIsLeftWhereItIs) {
    // The suffix is added to the text of the path, which puts this folder beside the data
    // directory and not within it.
    const platform::testing::OutsideFolder outside{env.dataDirectory().string() + "-outside"};
    const auto preferences = platform::DataDirectory::preferences();
    ASSERT_FALSE(platform::FileManager::writeAtomically(outside.path / "linked.json", "{not json"));
    // The real folder has to go first: a link cannot be created under a name that is still taken.
    std::filesystem::remove_all(preferences);
    std::filesystem::create_directory_symlink(outside.path, preferences);
    UserDefaults d("linked");
    EXPECT_FALSE(d.setString("key", "value")) << "nothing written over it";
    // Comparing the complete listing also rules out a renamed copy or a temporary file left beside
    // the original.
    EXPECT_EQ(platform::FileManager::contentsOfDirectory(outside.path), std::vector<std::filesystem::path>{outside.path / "linked.json"});
    EXPECT_EQ(platform::FileManager::read(outside.path / "linked.json"), "{not json");
}

// JSON has no notation for NaN. Unlike a value whose flush failed, a refused one is not kept in
// memory either, so the key stays absent.
TEST_F(UserDefaultsTest, NonFiniteDoublesAreRefused) {
    UserDefaults d("suite");
    EXPECT_FALSE(d.setDouble("nan", std::nan("")));
    EXPECT_FALSE(d.hasKey("nan"));
}

TEST_F(UserDefaultsTest, AFileThatExistsButCannotBeReadIsNeverWrittenOver) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    };
    // The first case links a name to itself: the target is the bare file name, resolved in the
    // link's own folder, so following it does not end.
    const Case cases[] = {
        {"a link that loops", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); }},
        {"a folder in its place",
         [](const std::filesystem::path& p) {
             std::filesystem::create_directory(p);
             // ASSERT_* returns from the function around it, which is allowed here because the
             // lambda returns void. It ends the lambda, not the test.
             ASSERT_FALSE(platform::FileManager::writeAtomically(p / "inside", "kept"));
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A suite of its own for each case, "locked0" and then "locked1", keeps the first obstacle
        // out of the second case's way.
        const std::string suite = "locked" + std::to_string(n++);
        const auto path = platform::DataDirectory::preferences() / (suite + ".json");
        c.make(path);
        // symlink_status looks at the link itself. status would try to follow the loop and fail.
        const auto before = std::filesystem::symlink_status(path).type();
        UserDefaults d(suite);
        EXPECT_FALSE(d.setString("userId", "u-1")) << c.what << ": the write is reported as failed";
        EXPECT_FALSE(d.removeAll()) << c.what;
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << c.what << ": left as it was";
    }
}

TEST_F(UserDefaultsTest, TextThatIsNotUtf8IsRefusedNotChanged) {
    UserDefaults d("suite");
    ASSERT_TRUE(d.setString("name", "Zoë"));
    // The exact bytes are kept for comparison, because a refused write must leave the file alone
    // as well as the value in memory.
    const auto before = platform::FileManager::read(d.path());
    struct Case {
        const char* what;
        std::function<bool()> write;
    };
    // 0x80 may only follow a lead byte, 0xC3 announces a second byte that does not come, and 0xFE
    // and 0xFF do not occur in UTF-8. The check has to reach nested values and keys, not just
    // top-level text.
    const Case cases[] = {
        {"a lone continuation byte", [&] { return d.setString("name", "Zo\x80"); }},
        {"a cut sequence", [&] { return d.setString("name", "Zo\xC3"); }},
        {"inside a dictionary", [&] { return d.setObject("profile", nlohmann::json{{"name", "\xFF"}}); }},
        {"in a key", [&] { return d.setString("n\xFE", "x"); }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.write()) << c.what;
        EXPECT_EQ(d.stringForKey("name"), "Zoë") << c.what;
        EXPECT_FALSE(d.hasKey("profile")) << c.what;
        EXPECT_EQ(platform::FileManager::read(d.path()), before) << c.what;
    }
}
