/*
 * Checks that an object encoded by key comes back with the same values, and that data which is no
 * archive is refused. Sample writes one entry of each kind the tests read; the archiver turns it
 * into bytes and the unarchiver opens them again. Bad data shows up at two levels: forData() gives
 * nothing when the outer structure is wrong, while a bad element or entry inside a valid archive
 * gives nothing only when it is asked for.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/testing/DeepJson.h"
#include <nlohmann/json.hpp>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {
struct Sample : platform::KeyedArchiving {
    std::string archiveClassName() const override { return "Sample"; }
    void encode(KeyedArchiver& coder) const override {
        // The text has a two-byte UTF-8 character and quotation marks, so both encoding and
        // escaping are exercised.
        coder.encodeObject("text", "h\xC3\xA9llo \"quoted\"");
        coder.encodeDate("date", 1700000000.25);
        // This sum is 0.30000000000000004, not 0.3, so writing too few digits would change it. It
        // is compared later without tolerance.
        coder.encodeDouble("double", 0.1 + 0.2);
        coder.encodeInteger("integer", -42);
        coder.encodeBool("flag", true);
    }
};

KeyedArchiver::Bytes bytes(const std::string& text) { return KeyedArchiver::Bytes(text.begin(), text.end()); }

TEST(KeyedArchiver, RoundTripsEachKindOnlyAsItsOwnKind) {
    auto data = KeyedArchiver::archivedData(Sample{});
    auto coder = KeyedUnarchiver::forData(data);
    ASSERT_TRUE(coder);
    EXPECT_FALSE(coder->isList());
    EXPECT_EQ(coder->className(), "Sample");
    EXPECT_EQ(coder->decodeString("text"), "h\xC3\xA9llo \"quoted\"");
    EXPECT_EQ(coder->decodeDate("date"), 1700000000.25);
    EXPECT_EQ(coder->decodeDouble("double"), 0.1 + 0.2) << "doubles keep every bit";
    EXPECT_EQ(coder->decodeDouble("integer"), -42.0) << "an integer entry reads as a number";
    EXPECT_EQ(coder->decodeInteger("integer"), -42);
    EXPECT_EQ(coder->decodeBool("flag"), true);

    // A wrong kind reads as nothing and is not converted. That holds even for a date read as a
    // double, although both are numbers.
    EXPECT_EQ(coder->decodeString("integer"), std::nullopt);
    EXPECT_EQ(coder->decodeDate("text"), std::nullopt);
    EXPECT_EQ(coder->decodeDouble("date"), std::nullopt);
    EXPECT_EQ(coder->decodeString("missing"), std::nullopt);
}

TEST(KeyedArchiver, ListsKeepTheirOrder) {
    Sample a, b;
    auto coder = KeyedUnarchiver::forData(KeyedArchiver::archivedData({&a, &b}));
    ASSERT_TRUE(coder);
    EXPECT_TRUE(coder->isList());
    ASSERT_EQ(coder->count(), 2u);
    EXPECT_EQ(coder->element(1)->className(), "Sample");
    // An index one past the end gives nothing rather than an error.
    EXPECT_EQ(coder->element(2), std::nullopt);

    // An archive of no objects is still a valid archive, unlike the empty text refused further
    // down.
    auto empty = KeyedUnarchiver::forData(KeyedArchiver::archivedData(std::vector<const platform::KeyedArchiving*>{}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
}

TEST(KeyedArchiver, RefusesWhatIsNotAnArchive) {
    // These go inside archives that are otherwise well formed, so only their depth can cause the
    // refusal.
    const std::string deepValues[] = {platform::testing::deepJsonHidingBrackets(100000), platform::testing::deepJson(100000)};
    const std::string inputs[] = {
        "",
        "not json at all",
        "[1,2,3]",
        R"({"$archiver":"Other","$root":{"$class":"X","$values":{}}})",
        R"({"$archiver":"KeyedArchiver"})",
        R"({"$archiver":"KeyedArchiver","$root":{"$class":7,"$values":{}}})",
        R"({"$archiver":"KeyedArchiver","$root":{"$array":{}}})",
        "\xFF\xFE\x00\x01",
        R"({"$archiver":"KeyedArchiver","$root":{"$class":"X","$values":{"k":{"object":)" + deepValues[0] + "}}}}",
        R"({"$archiver":"KeyedArchiver","$root":{"$class":"X","$values":{"k":{"object":)" + deepValues[1] + "}}}}",
    };
    // The printed input is cut to 80 characters because two of the texts run to 100,000 levels.
    for (const auto& input : inputs) EXPECT_EQ(KeyedUnarchiver::forData(bytes(input)), std::nullopt) << input.substr(0, 80);

    // The archive opens although its first element is a number and its second has an entry without
    // a kind; each is turned down on access.
    auto odd = KeyedUnarchiver::forData(bytes(R"({"$archiver":"KeyedArchiver","$root":{"$array":[1,{"$class":"A","$values":{"k":5}}]}})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->element(0), std::nullopt) << "a bare number is no object";
    ASSERT_TRUE(odd->element(1));
    EXPECT_EQ(odd->element(1)->decodeInteger("k"), std::nullopt) << "an untagged entry reads as nothing";
}

}  // namespace
