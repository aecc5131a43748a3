/*
 * Checks which password a lock packet gives out, and that a password set on the packet stays out
 * of its bytes and texts. Each test first puts the password setting into the shared configuration
 * with configure() and then builds and reads a packet, so the setting has to be in place before
 * the packet is asked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Configuration.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/device/LockUnlock.h"

using tethering::LockUnlock;
using Bytes = std::vector<uint8_t>;

namespace {

class LockUnlockPassword : public ::testing::Test {
protected:
    // The loopback configuration with the password setting set to `value` (removed when empty).
    void configure(const std::string& value) {
        // Starts from the settings in force, so the other settings survive the reload.
        nlohmann::json settings = platform::Configuration::shared().raw();
        if (value.empty()) settings.erase(LockUnlock::PASSWORD_SETTING);
        else settings[LockUnlock::PASSWORD_SETTING] = value;
        platform::Configuration::loadJson(settings);
    }

    platform::TestEnvironment environment;
};

TEST_F(LockUnlockPassword, DefaultsToFiveZeroBytesAndFollowsTheSetting) {
    configure("");
    EXPECT_EQ(LockUnlock().getPassword(), Bytes(5, 0));
    configure("0A0b0C0d0E");
    EXPECT_EQ(LockUnlock().getPassword(), (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
    configure("not hex");
    EXPECT_THROW((void)LockUnlock().getPassword(), platform::ConfigurationError);
}

TEST_F(LockUnlockPassword, APasswordSetOnThePacketWinsAndNeverLeavesIt) {
    configure("0102030405");
    LockUnlock p(LockUnlock::DP_TYPE_SET);
    p.setMode(LockUnlock::LOCK_MODE_LOCKED);
    p.setPassword({0x53, 0x45, 0x43, 0x52, 0x54, 0x21});
    EXPECT_EQ(p.getPassword(), (Bytes{0x53, 0x45, 0x43, 0x52, 0x54, 0x21}));

    // 0x1D is id 7 shifted left by two plus type 1 (set); the 1 in byte 2 is the locked mode.
    EXPECT_EQ(p.encode(), (Bytes{0x1D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})) << "bytes 3 to 7 stay zero";
    EXPECT_EQ(p.toString(), "LockUnlock [Mode= Optional(1) ]");
    EXPECT_EQ(p.toDictionary().dump(), R"({"mbMode":1})");
    EXPECT_EQ(p.toDictionaryPayLoad()->dump(), R"({"dataPacket":29,"id":7,"type":1})");
}

}  // namespace
