/*
 * Checks how received crash packets turn payload bytes into fields, text and JSON, for the
 * notification, the two acceleration packets and the sampled crash data. Apart from one test on
 * fresh objects, each takes a packet from received, calls decode with bytes written as hex, and
 * compares getters, toString and the JSON that reflective gives. Words in the payloads are
 * little-endian. A second decode into the same crash data object replaces the id but adds to the
 * samples.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/CrashData.h"
#include "tethering/datapacket/position/CrashMaxMinAccelerations.h"
#include "tethering/datapacket/position/CrashMaxModuleAccelerations.h"
#include "tethering/datapacket/position/CrashNotification.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using namespace tethering;
using namespace position_packets;

namespace {

class CrashNotificationTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    // Members are destroyed in reverse order of declaration, so the capture ends while the
    // environment still exists.
    platform::Console::Capture console;
};

TEST_F(CrashNotificationTest, DecodesTheEventAndCarriesTheSpareBytesThrough) {
    auto p = received<CrashNotification>();
    // Four single-byte fields come first, then two little-endian words (34 12 gives 0x1234), then
    // A7, whose low four bits give scale factor 7. The next five bytes are the spare ones, and the
    // closing FF must not end up among them.
    p->decode(hex("05 01 02 03 34 12 78 56 A7 09 08 07 06 05 FF"));
    EXPECT_EQ(p->getCrashId(), 5);
    EXPECT_EQ(p->getCrashCounter(), 1);
    EXPECT_EQ(p->getMinicrashCounter(), 2);
    EXPECT_EQ(p->getSaturationCounter(), 3);
    EXPECT_EQ(p->getActivationCounter(), 0x1234);
    EXPECT_EQ(p->getKinematicIndex(), 0x5678);
    EXPECT_EQ(p->getScaleFactor(), 7);
    EXPECT_EQ(reflective(*p)["mbSpare"], nlohmann::json::parse("[9,8,7,6,5]"));
    EXPECT_EQ(p->toString(),
              "CrashNotification [CrashId= Optional(5), CrashCounter= Optional(1), MinicrashCounter= Optional(2), "
              "SaturationCounter= Optional(3), ActivationCounter= Optional(4660), KinematicIndex= Optional(22136), "
              "ScaleFactor= Optional(7) ]");

    // The setter keeps the upper bits; the encoder drops them.
    p->setScaleFactor(0xF3);
    EXPECT_EQ(p->getScaleFactor(), 0xF3);
    // Index 10 is payload byte 8, as two bytes come before the payload in the encoded packet. Of
    // 0xF3 the low four bits remain, giving 0x03.
    EXPECT_EQ(p->encode()[10], 0x03);
}

TEST_F(CrashNotificationTest, FreshTextsShowNil) {
    EXPECT_EQ(CrashNotification().toString(),
              "CrashNotification [CrashId= nil, CrashCounter= nil, MinicrashCounter= nil, SaturationCounter= nil, "
              "ActivationCounter= nil, KinematicIndex= nil, ScaleFactor= nil ]");
    // Unset fields are left out of the JSON, not written as null. The spare array still shows
    // because it starts as five zeros.
    EXPECT_EQ(reflective(CrashNotification()), nlohmann::json::parse(R"({"mbSpare":[0,0,0,0,0]})"));
    EXPECT_EQ(CrashMaxModuleAccelerations().toString(), "CrashMaxModuleAccelerations [mbCrashId= nil, module=[ 0, 0, 0 ]");
    EXPECT_EQ(CrashData().toString(), "CrashData [ CrashId= nil, PktCounter= nil ]");
}

TEST_F(CrashNotificationTest, ExtremeAccelerationsPerAxis) {
    auto extremes = received<CrashMaxMinAccelerations>();
    // One id byte, then three maxima and three minima as words, so 1 + 6 * 2 = 13 bytes.
    extremes->decode(hex("07 10 00 20 00 30 00 01 00 02 00 03 00"));
    EXPECT_EQ(extremes->getCrashId(), 7);
    EXPECT_EQ(extremes->max, (std::vector<uint16_t>{16, 32, 48}));
    EXPECT_EQ(extremes->min, (std::vector<uint16_t>{1, 2, 3}));
    // The text stops after the third maximum.
    EXPECT_EQ(extremes->toString(), "CrashMaxMinAccelerations [mbCrashId= Optional(7), max=[ 16, 32, 48");
    EXPECT_EQ(reflective(*extremes), nlohmann::json::parse(R"({"mbCrashId":7,"max":[16,32,48],"min":[1,2,3]})"));

    auto modules = received<CrashMaxModuleAccelerations>();
    // The id and three words use seven bytes; the extra AA BB must neither raise an error nor
    // appear as a fourth value.
    modules->decode(hex("07 10 00 20 00 30 00 AA BB"));
    EXPECT_EQ(modules->module, (std::vector<uint16_t>{16, 32, 48}));
    EXPECT_EQ(modules->toString(), "CrashMaxModuleAccelerations [mbCrashId= Optional(7), module=[ 16, 32, 48 ]");
    EXPECT_EQ(reflective(*modules), nlohmann::json::parse(R"({"mbCrashId":7,"module":[16,32,48]})"));

    // A caller that shortened the public array gets it back whole rather than a write past its end.
    modules->module.clear();
    modules->decode(hex("07 10 00 20 00 30 00"));
    EXPECT_EQ(modules->module, (std::vector<uint16_t>{16, 32, 48}));
}

TEST_F(CrashNotificationTest, CrashDataKeepsIdCounterAndWholeSamples) {
    struct Case {
        const char* what;
        std::string payload;
        std::vector<std::vector<uint16_t>> samples;
    };
    // Each payload starts with id 07 and counter 02. A sample is three words, so six bytes: twelve
    // remaining bytes give two samples, while nine give none, not one sample with three bytes left
    // over.
    const Case cases[] = {
        {"two samples in stream order", "07 02 01 00 02 00 03 00 04 00 05 00 06 00", {{1, 2, 3}, {4, 5, 6}}},
        {"no samples", "07 02", {}},
        {"a rest that is not whole samples adds none", "07 02 01 02 03 04 05 06 07 08 09", {}},
    };
    for (const auto& c : cases) {
        auto p = received<CrashData>();
        p->decode(hex(c.payload));
        EXPECT_EQ(p->getCrashId(), 7) << c.what;
        EXPECT_EQ(p->getPktCounter(), 2) << c.what;
        std::vector<std::vector<uint16_t>> got;
        // The samples object has to exist even when the payload carried no samples, because it is
        // dereferenced for each case.
        for (const auto& item : p->getCrashSamples()->getCrashData()) got.push_back(item->getData());
        EXPECT_EQ(got, c.samples) << c.what;
        EXPECT_EQ(p->toString(), "CrashData [ CrashId= Optional(7), PktCounter= Optional(2) ]") << c.what;
    }

    auto p = received<CrashData>();
    p->decode(hex("07 02 01 00 02 00 03 00"));
    EXPECT_EQ(reflective(*p), nlohmann::json::parse(R"({"mbCrashId":7,"mbPktCounter":2,
        "crashSamples":{"crashData":[{"MAX_NUM_ACCELERATION_AXIS":3,"data":[1,2,3]}]}})"));
    // A second payload into the same object appends.
    p->decode(hex("08 03 04 00 05 00 06 00"));
    EXPECT_EQ(p->getCrashSamples()->getCrashData().size(), 2u);
    EXPECT_EQ(p->getCrashId(), 8);

    // Two received packets never share their samples.
    auto other = received<CrashData>();
    other->decode(hex("07 02 01 00 02 00 03 00"));
    // Addresses are compared, not values, since the first sample holds 1, 2, 3 in both packets.
    EXPECT_NE(other->getCrashSamples().get(), p->getCrashSamples().get());
    EXPECT_NE(other->getCrashSamples()->getCrashData()[0].get(), p->getCrashSamples()->getCrashData()[0].get());
}

}  // namespace
