/*
 * Pins how UDWrapper reads, writes and removes values in the user defaults store. Reads fall back
 * to a default only when the key is absent, so a stored false, empty list or unreadable number
 * still counts as present. Writing nullopt removes the key, which brings the default back. The
 * last test reads the same data through a second store to show that a write has reached the disk.
 */
#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/defaults/UDWrapper.h"
#include <nlohmann/json.hpp>

using tools::UDWrapper;

class UDWrapperTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
};

TEST_F(UDWrapperTest, AbsentKeysGiveDefaultsOrNothing) {
    EXPECT_EQ(UDWrapper::getInt("k", 5), 5);
    // Without a default, numbers and booleans give zero or false, while text, object and data give
    // nullopt. A caller who must tell an absent number from a stored zero cannot do it through
    // getInt.
    EXPECT_EQ(UDWrapper::getInt("k"), 0);
    EXPECT_TRUE(UDWrapper::getBool("k", true));
    EXPECT_FALSE(UDWrapper::getBool("k"));
    EXPECT_EQ(UDWrapper::getString("k", "on"), "on");
    EXPECT_EQ(UDWrapper::getString("k"), std::nullopt);
    EXPECT_EQ(UDWrapper::getObject("k"), std::nullopt);
    EXPECT_DOUBLE_EQ(UDWrapper::getDouble("k", 2.5), 2.5);
    EXPECT_FLOAT_EQ(UDWrapper::getFloat("k", 1.5f), 1.5f);
    EXPECT_EQ(UDWrapper::getArray("k", nlohmann::json::array({1})), nlohmann::json::array({1}));
    EXPECT_EQ(UDWrapper::getData("k"), std::nullopt);
}

TEST_F(UDWrapperTest, PresentValuesWinOverDefaultsEvenWhenFalseOrEmpty) {
    UDWrapper::setBool("flag", false);
    EXPECT_FALSE(UDWrapper::getBool("flag", true));

    UDWrapper::setArray("list", nlohmann::json::array());
    EXPECT_EQ(UDWrapper::getArray("list"), nlohmann::json::array());
    // The non-empty default shows that the stored empty list itself came back.
    EXPECT_EQ(UDWrapper::getArray("list", nlohmann::json::array({"d"})), nlohmann::json::array());

    UDWrapper::setString("text", std::string("abc"));
    EXPECT_EQ(UDWrapper::getInt("text", 5), 0) << "the store's reading of a text, never the default";

    UDWrapper::setInt("n", -7);
    UDWrapper::setDouble("d", 0.25);
    UDWrapper::setFloat("f", 0.1f);
    // A zero byte and 0xFF would expose a store that treats the bytes as text.
    UDWrapper::setData("bytes", {0x00, 0xFF});
    UDWrapper::setDictionary("dict", {{"a", 1}});
    EXPECT_EQ(UDWrapper::getInt("n", 5), -7);
    EXPECT_DOUBLE_EQ(UDWrapper::getDouble("d"), 0.25);
    EXPECT_FLOAT_EQ(UDWrapper::getFloat("f"), 0.1f);
    EXPECT_EQ(UDWrapper::getData("bytes", {}), (std::vector<uint8_t>{0x00, 0xFF}));
    EXPECT_EQ(UDWrapper::getDictionary("dict"), (nlohmann::json{{"a", 1}}));
}

TEST_F(UDWrapperTest, WritingNothingRemovesTheKey) {
    UDWrapper::setString("k", std::string("x"));
    UDWrapper::setString("k", std::nullopt);
    // Reading with a default tells removal from an empty text: an empty text kept under the key
    // would come back instead of "on".
    EXPECT_EQ(UDWrapper::getString("k", "on"), "on");

    UDWrapper::setInt("n", 3);
    // Removal goes by key, not by type: setObject with nothing also clears a number written by
    // setInt.
    UDWrapper::setObject("n", std::nullopt);
    EXPECT_EQ(UDWrapper::getInt("n", 9), 9);
}

TEST_F(UDWrapperTest, WritesAreOnDiskWhenTheyReturn) {
    // Nothing flushes the store between these writes and the reads below, so each setter has to do
    // that itself.
    UDWrapper::setString("J6_MAC_LIST_NAME", std::string("tag"));
    UDWrapper::setArray("J6_MAC_LIST", nlohmann::json::array({"54:4A:12:34:56:78"}));
    // A second store over the same file stands for a process started afterwards.
    platform::UserDefaults later(platform::UserDefaults::standardSuite);
    EXPECT_EQ(later.stringForKey("J6_MAC_LIST_NAME"), "tag");
    EXPECT_EQ(later.arrayForKey("J6_MAC_LIST"), nlohmann::json::array({"54:4A:12:34:56:78"}));
}
