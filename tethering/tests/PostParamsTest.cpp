/*
 * Checks how PostParams builds a form body: each setStringParams call appends "&name=value" to the
 * public params string, and getData returns that string as bytes. The text grows in call order, so
 * the tests compare whole strings, and they also write to params directly to show that later calls
 * append to whatever it holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tethering/datapacket/device/PostParams.h"

using tethering::PostParams;

TEST(PostParams, NewBuilderGivesNoBytes) {
    PostParams params;
    EXPECT_TRUE(params.getData().empty());
    EXPECT_EQ(params.params, "");
}

// The first pair has a leading "&" too, a repeated name such as n is appended again instead of
// replacing the earlier one, and doubles are written with six decimals.
TEST(PostParams, AppendsPairsInCallOrderWithTheirValueForms) {
    PostParams params;
    params.setStringParams("a", "b");
    params.setStringParams("n", 5);
    params.setStringParams("x", 1.5);
    params.setStringParams("n", -7);
    params.setStringParams("d", 0.1);
    EXPECT_EQ(params.params, "&a=b&n=5&x=1.500000&n=-7&d=0.100000");

    PostParams three;
    three.setStringParams("a", "b");
    three.setStringParams("n", 5);
    three.setStringParams("x", 1.5);
    const std::string expected = "&a=b&n=5&x=1.500000";
    EXPECT_EQ(three.getData(), std::vector<uint8_t>(expected.begin(), expected.end()));
    // "&a=b" and "&n=5" take 4 bytes each and "&x=1.500000" takes 11, which makes 19 with no
    // terminator.
    EXPECT_EQ(three.getData().size(), 19u);
}

// Both values lie just outside the 32-bit range: cut to 32 bits, 4294967296 would become 0 and
// -2147483649 would become 2147483647.
TEST(PostParams, IntegersBeyondThirtyTwoBitsAreWrittenInFull) {
    PostParams params;
    params.setStringParams("big", int64_t{4294967296});
    params.setStringParams("low", int64_t{-2147483649});
    EXPECT_EQ(params.params, "&big=4294967296&low=-2147483649");
}

// Names and values are form-encoded: a value cannot smuggle in another field.
TEST(PostParams, FormEncodesNamesAndValues) {
    struct Case { const char* what; std::string name; std::string value; std::string expected; };
    const Case cases[] = {
        {"ampersand and equals in a value stay inside it", "user", "x&admin=1", "&user=x%26admin%3D1"},
        {"a blank becomes a plus", "q", "a b", "&q=a+b"},
        {"a plus sign is escaped so it is not read as a blank", "q", "1+1", "&q=1%2B1"},
        {"non-ASCII name is escaped byte by byte", "caf\xC3\xA9", "1", "&caf%C3%A9=1"},
        {"percent sign is escaped", "p", "100%", "&p=100%25"},
        {"unreserved characters are kept", "a-b_c.d*", "Z9", "&a-b_c.d*=Z9"},
        {"empty name and value", "", "", "&="},
    };
    for (const auto& c : cases) {
        PostParams params;
        params.setStringParams(c.name, c.value);
        EXPECT_EQ(params.params, c.expected) << c.what;
    }
}

TEST(PostParams, ParamsCanBeReplacedAndGetDataLeavesThemUnchanged) {
    PostParams params;
    // Text assigned directly is kept as it stands, without encoding, so its "&" and "=" survive.
    params.params = "&raw=1";
    params.setStringParams("k", "v");
    EXPECT_EQ(params.getData().size(), params.params.size());
    EXPECT_EQ(params.params, "&raw=1&k=v");
}
