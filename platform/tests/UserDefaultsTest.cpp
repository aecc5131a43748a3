#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"

using platform::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
};

TEST_F(UserDefaultsTest, EveryKindSurvivesANewInstance) {
    {
        UserDefaults d("suite");
        d.setBool("bool", true);
        d.setInteger("int", -42);
        d.setDouble("double", 2.5);
        d.setString("text", "QUJD");  // base64-looking text stays text
        d.setData("bytes", {0x00, 0xFF, 0x10});
        d.setDate("date", 1234.5);
        d.setObject("array", nlohmann::json::array({1, "two"}));
        d.setObject("dict", {{"$data", "not a tag"}, {"k", 1}});
    }
    UserDefaults d("suite");
    EXPECT_TRUE(d.boolForKey("bool"));
    EXPECT_EQ(d.integerForKey("int"), -42);
    EXPECT_DOUBLE_EQ(d.doubleForKey("double"), 2.5);
    EXPECT_EQ(d.stringForKey("text"), "QUJD");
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    d.removeObject("a");
    EXPECT_FALSE(UserDefaults("suite").hasKey("a"));
}

TEST_F(UserDefaultsTest, AFailedFlushKeepsTheValueInMemoryAndTheOldFileIntact) {
    UserDefaults d("suite");
    ASSERT_TRUE(d.setString("kept", "old"));
    // Make the rename impossible: a directory where the temporary file would go.
    auto temp = d.path();
    temp += ".tmp-" + std::to_string(::getpid());
    std::filesystem::create_directory(temp);

    EXPECT_FALSE(d.setString("kept", "new"));
    EXPECT_EQ(d.stringForKey("kept"), "new");
    EXPECT_EQ(UserDefaults("suite").stringForKey("kept"), "old");

    std::filesystem::remove(temp);
    EXPECT_TRUE(d.setString("other", "x"));
    EXPECT_EQ(UserDefaults("suite").stringForKey("kept"), "new");
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsSetAsideNotOverwritten) {
    auto path = platform::DataDirectory::preferences() / "broken.json";
    ASSERT_FALSE(platform::FileManager::writeAtomically(path, "{not json"));
    UserDefaults d("broken");
    EXPECT_TRUE(d.keys().empty());
    auto aside = path;
    aside += ".unreadable";
    EXPECT_EQ(platform::FileManager::read(aside), "{not json");
}

TEST_F(UserDefaultsTest, NonFiniteDoublesAreRefused) {
    UserDefaults d("suite");
    EXPECT_FALSE(d.setDouble("nan", std::nan("")));
    EXPECT_FALSE(d.hasKey("nan"));
}
