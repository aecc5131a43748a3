/*
 * Checks how a byte stream of crash accelerations is cut into sample items of three little-endian
 * words each. A stream is taken whole or not at all: unless its length is a multiple of six bytes,
 * it adds no items. Streams given one after another to the same object are appended in order, each
 * sample in an item of its own. The single item is tested as well, including how it refuses too
 * few values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/CrashSampleDataItem.h"
#include "tethering/datapacket/position/CrashSamples.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using tethering::CrashSampleDataItem;
using tethering::CrashSamples;
using namespace position_packets;

namespace {

class CrashSamplesTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

// Copies the values out of the items, which are held by pointer, so that tests can compare numbers
// and not addresses.
std::vector<std::vector<uint16_t>> readings(CrashSamples& samples) {
    std::vector<std::vector<uint16_t>> out;
    for (const auto& item : samples.getCrashData()) out.push_back(item->getData());
    return out;
}

TEST_F(CrashSamplesTest, CutsTheStreamIntoWholeSixByteSamples) {
    // 76 samples make 456 bytes, enough to show that the item count follows the stream length.
    std::vector<uint8_t> seventySix;
    for (int k = 0; k < 76; ++k) seventySix = concat(seventySix, hex("01 00 02 00 03 00"));
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        std::size_t items;
    };
    // Seven and nine bytes each contain one full sample, yet the expected count is 0, as the
    // leftover bytes make the whole stream unusable.
    const Case cases[] = {
        {"an empty stream adds nothing", {}, 0},
        {"one sample", hex("01 02 03 04 05 06"), 1},
        {"seven bytes are not a whole sample", hex("01 02 03 04 05 06 07"), 0},
        {"nine bytes are whole axes but not whole samples", hex("01 02 03 04 05 06 07 08 09"), 0},
        {"the sample maximum is not a bound", seventySix, 76},
    };
    for (const auto& c : cases) {
        CrashSamples samples(c.stream);
        EXPECT_EQ(samples.getCrashData().size(), c.items) << c.what;
    }
    // The bytes are all different, so swapped byte order would show: 01 02 must read as 0x0201.
    CrashSamples one(hex("01 02 03 04 05 06"));
    EXPECT_EQ(readings(one), (std::vector<std::vector<uint16_t>>{{0x0201, 0x0403, 0x0605}}));
}

TEST_F(CrashSamplesTest, ASecondStreamIsAppendedAfterTheFirst) {
    CrashSamples samples;
    samples.setCrashDataStream(hex("01 00 02 00 03 00"));
    samples.setCrashDataStream(hex("04 00 05 00 06 00 07 00 08 00 09 00"));
    EXPECT_EQ(readings(samples), (std::vector<std::vector<uint16_t>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    // Each reading is an item of its own, never the shared one.
    EXPECT_NE(samples.getCrashData()[0].get(), samples.getCrashData()[1].get());
    EXPECT_NE(samples.getCrashData()[0].get(), &CrashSampleDataItem::sharedInstance());
}

TEST_F(CrashSamplesTest, AReadingKeepsItsValuesAgainstTooFewAndAgainstCallersCopies) {
    CrashSampleDataItem item;
    // Two values are too few for three axes, so the call logs a message and leaves the item's
    // three zeros in place.
    item.setData({1, 2});
    EXPECT_TRUE(console.contains("CrashSample data count 2 < 3"));
    EXPECT_EQ(item.getData(), (std::vector<uint16_t>{0, 0, 0}));

    // Three is a minimum and not an exact length: a fourth value is kept.
    item.setData({1, 2, 3, 4});
    EXPECT_EQ(item.getData(), (std::vector<uint16_t>{1, 2, 3, 4}));

    auto copy = item.getData();
    // Writing to the caller's vector must not reach the item, whose first value stays 1.
    copy[0] = 99;
    EXPECT_EQ(item.getData()[0], 1);
}

TEST_F(CrashSamplesTest, TextAndJson) {
    EXPECT_EQ(CrashSamples().toString(), "CrashSamples [\n]");
    // The text gives one indexed line per sample but none of its values; those are found in the
    // JSON.
    EXPECT_EQ(CrashSamples(hex("01 00 02 00 03 00 04 00 05 00 06 00")).toString(),
              "CrashSamples [\n0 :\t  \n1 :\t  \n]");

    EXPECT_EQ(reflective(CrashSamples(hex("01 00 02 00 03 00"))),
              nlohmann::json::parse(R"({"crashData":[{"MAX_NUM_ACCELERATION_AXIS":3,"data":[1,2,3]}]})"));
    EXPECT_EQ(reflective(CrashSamples()), nlohmann::json::parse(R"({"crashData":[]})"));
}

}  // namespace
