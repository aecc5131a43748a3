/*
 * Pins down the value types of a session: Device, ServiceState, Environment and UserSession.
 * Tables of cases run constructors and look-ups and compare the reason of the raised failure, or
 * check the answers a device gives about its kind and activity. Archive tests send a value through
 * KeyedArchiver and KeyedUnarchiver and compare the fields, or feed in a handmade archive with
 * entries of the wrong kind. Times come from the clock of the test environment, which stands still
 * until a test advances it, so they can be compared exactly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/session/Device.h"
#include "tools/session/Environment.h"
#include "tools/session/ServiceState.h"
#include "tools/session/UserSession.h"
#include "tools/tests/RaisedFailure.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
// The reason of the failure that `call` raises, which must be of the session case.
std::string sessionModelReasonOf(const std::function<void()>& call) { return tools::testing::reasonOf(call, ToolsExceptions::Session); }

Device device(const std::string& type, const std::string& uid) { return Device(type, uid); }

// Archives the value and builds a new T from the resulting bytes, so T needs both an archived form
// and a constructor that takes an unarchiver.
template <typename T>
T roundTrip(const T& value) {
    auto coder = platform::KeyedUnarchiver::forData(platform::KeyedArchiver::archivedData(value));
    EXPECT_TRUE(coder);
    return T(*coder);
}

// An archive written by hand, with entries of the wrong kind.
struct Handmade : platform::KeyedArchiving {
    Handmade(std::string n, std::function<void(platform::KeyedArchiver&)> e) : name(std::move(n)), entries(std::move(e)) {}
    std::string name;
    std::function<void(platform::KeyedArchiver&)> entries;
    // Lets the archive carry the name of a real class while its entries are whatever the test
    // writes.
    std::string archiveClassName() const override { return name; }
    void encode(platform::KeyedArchiver& coder) const override { entries(coder); }
};

class SessionModel : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own environment.
    platform::TestEnvironment env;
    // In seconds, as device dates are; the last update of a ServiceState is in milliseconds.
    double now() { return env.clock().seconds(); }
};

TEST_F(SessionModel, RequiredArgumentsAreTestedInOrder) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* reason;
    };
    // Where several arguments are missing, the expected reason names the first. Empty texts and
    // zero count as given, so those rows expect "(no failure)", the text for a call that raises
    // nothing. The look-up is stricter and refuses an empty uid as well. A last update passed as
    // nullopt fails, while one left out is allowed.
    const Case cases[] = {
        {"device without type or uid", [] { Device(std::nullopt, std::nullopt); }, "type cannot be nil"},
        {"device without uid", [] { Device("J6", std::nullopt); }, "uid cannot be nil"},
        {"device with empty texts", [] { Device("", ""); }, "(no failure)"},
        {"state without anything", [] { ServiceState(std::nullopt, std::nullopt, std::nullopt); }, "key cannot be nil"},
        {"state without timestamp", [] { ServiceState("k", std::nullopt, 5.0); }, "timestamp cannot be nil"},
        {"state without last update", [] { ServiceState("k", 1.0, std::nullopt); }, "lastUpdated cannot be nil"},
        {"state with empty key and zero", [] { ServiceState("", 0.0); }, "(no failure)"},
        {"environment without anything", [] { Environment(std::nullopt, std::nullopt); }, "baseUrl cannot be nil"},
        {"environment without token", [] { Environment("https://b", std::nullopt); }, "appToken cannot be nil"},
        {"full environment without mobile API",
         [] { Environment("https://b", "t", std::nullopt, true); },
         "mobileApiUrl cannot be nil"},
        {"full environment without trip results",
         [] { Environment("https://b", "t", "https://m", std::nullopt); },
         "getTripResults cannot be nil"},
        {"look-up of an empty uid", [] { UserSession().getDevice(""); }, "uid cannot be nil or empty"},
        {"look-up without uid", [] { UserSession().getDevice(std::nullopt); }, "uid cannot be nil or empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionModelReasonOf(c.call), c.reason) << c.what;
}

TEST_F(SessionModel, DeviceKindsIgnoreLetterCaseOnly) {
    struct Case {
        const char* type;
        bool tethering, autonomous, virtualDevice;
    };
    // "J6 " with a trailing space is no J6, so texts are compared untrimmed. No row has more than
    // one kind set, and an unknown or empty type has none.
    const Case cases[] = {
        {"j6", true, false, false},      {"J6 ", false, false, false}, {"xt2160", false, true, false},
        {"Virtual", false, false, true}, {"J7", false, false, false},  {"", false, false, false},
    };
    for (const auto& c : cases) {
        Device d(c.type, "u");
        EXPECT_EQ(d.isTetheringCapable(), c.tethering) << c.type;
        EXPECT_EQ(d.isAutonomous(), c.autonomous) << c.type;
        EXPECT_EQ(d.isVirtual(), c.virtualDevice) << c.type;
    }
    // The type text is a changeable static: after this assignment "k9" matches without regard to
    // case and "J6" no longer does.
    Device::J6_DEVICE_TYPE = "K9";
    EXPECT_TRUE(device("k9", "u").isTetheringCapable());
    EXPECT_FALSE(device("J6", "u").isTetheringCapable());
}

TEST_F(SessionModel, DeviceActivityBoundsAreInclusiveAndOpenEndsDoNotLimit) {
    struct Case {
        const char* what;
        std::optional<double> start, end;
        bool active;
    };
    // Read once and shared by the rows. The last row, with start and end both at t, is active
    // because isActive sees the same moment and both bounds are inclusive.
    const double t = now();
    const Case cases[] = {
        {"inside the period", t - 3600, t + 3600, true},
        {"no end", t - 3600, std::nullopt, true},
        {"no start", std::nullopt, t + 3600, true},
        {"starts later", t + 3600, std::nullopt, false},
        {"ended a second ago", std::nullopt, t - 1, false},
        {"start and end now", t, t, true},
    };
    for (const auto& c : cases) {
        Device d("VIRTUAL", "v");
        // An open end is tested as a date that was never set, not as one set to some special
        // value.
        if (c.start) d.setThisStart(*c.start);
        if (c.end) d.setThisEnd(*c.end);
        EXPECT_EQ(d.isActive(), c.active) << c.what;
    }
}

TEST_F(SessionModel, DeviceEqualityAndTextFormUseTheUidButNeverTheKey) {
    // Unlike the type, the uid is compared with its letter case.
    EXPECT_FALSE(device("J6", "abc") == device("J6", "ABC"));
    // The types differ and the uids agree, so the two are equal; equal devices must also have
    // equal hash codes or hashed look-ups would miss them.
    Device a("", ""), b("X", "");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hashcode(), b.hashcode());

    Device keyed("J6", "tag-1");
    keyed.setThisAesKey("00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(keyed.description(), R"(Device(type: "J6", uid: "tag-1"))");
    std::ostringstream printed;
    printed << keyed;
    // Searches for just the first four digits of the key, so a shortened key in the text would be
    // found too.
    EXPECT_EQ(printed.str().find("0011"), std::string::npos);
}

TEST_F(SessionModel, DeviceArchiveKeepsEveryFieldAndLeavesAbsentDatesOut) {
    Device full("J6", "tag-1");
    full.setThisSerial("S1");
    full.setThisExternalVehicleId("V1");
    full.setThisConfig("cfg");
    full.setThisAesKey("k3y");
    full.setThisCompanyId("c1");
    full.setThisStart(now() - 10);
    full.setThisEnd(now() + 10);
    Device back = roundTrip(full);
    EXPECT_EQ(back.thisType(), "J6");
    EXPECT_EQ(back.thisUid(), "tag-1");
    EXPECT_EQ(back.thisSerial(), "S1");
    EXPECT_EQ(back.thisExternalVehicleId(), "V1");
    EXPECT_EQ(back.thisConfig(), "cfg");
    EXPECT_EQ(back.thisAesKey(), "k3y");
    EXPECT_EQ(back.thisCompanyId(), "c1");
    // Exact comparison of doubles works because the clock has not moved, so the same subtraction
    // gives the same bits.
    EXPECT_EQ(back.thisStart(), now() - 10);
    EXPECT_EQ(back.thisEnd(), now() + 10);

    // Archiving must not turn absent dates into the moment of saving.
    Device open = roundTrip(device("VIRTUAL", "v"));
    EXPECT_FALSE(open.hasStart());
    EXPECT_FALSE(open.hasEnd());
    // A day later the device must still be active. Had the archive stored the moment of saving as
    // its end, the device would have expired by now.
    env.clock().advance(86400);
    EXPECT_TRUE(open.isActive());
    EXPECT_EQ(open.thisSerial(), "");
}

TEST_F(SessionModel, DeviceArchiveOfWrongKindsReadsDefaults) {
    // The uid is a number and the start is a text. Reading must fall back to an empty uid and no
    // start instead of raising a failure.
    Handmade numberUid("Tools.Device", [](platform::KeyedArchiver& c) {
        c.encodeInteger("uid", 7);
        c.encodeObject("start", "yesterday");
    });
    Device odd(*platform::KeyedUnarchiver::forData(platform::KeyedArchiver::archivedData(numberUid)));
    EXPECT_EQ(odd.thisUid(), "");
    EXPECT_FALSE(odd.hasStart());
}

TEST_F(SessionModel, ServiceStateKeepsItsTimesExactly) {
    // With only a key, the timestamp is zero and the last update is the current clock reading
    // times 1000.
    ServiceState fresh("poll");
    EXPECT_EQ(fresh.thisTimestamp(), 0.0);
    EXPECT_EQ(fresh.thisLastUpdated(), env.clock().seconds() * 1000.0);

    // Neither number survives rounding: one third has no finite binary or decimal form, and the
    // second needs more digits than a float holds.
    ServiceState exact("k", 1.0 / 3.0, 1700000000123.456);
    ServiceState back = roundTrip(exact);
    EXPECT_EQ(back.thisKey(), "k");
    EXPECT_EQ(back.thisTimestamp(), 1.0 / 3.0);
    EXPECT_EQ(back.thisLastUpdated(), 1700000000123.456);

    // An integer is accepted where a double is expected, so 12 reads as 12.0. The text "soon"
    // reads as 0.0 and not as the current time, and the numeric key reads as empty.
    Handmade odd("Tools.ServiceState", [](platform::KeyedArchiver& c) {
        c.encodeInteger("key", 3);
        c.encodeObject("lastUpdated", "soon");
        c.encodeInteger("timestamp", 12);
    });
    ServiceState read(*platform::KeyedUnarchiver::forData(platform::KeyedArchiver::archivedData(odd)));
    EXPECT_EQ(read.thisKey(), "");
    EXPECT_EQ(read.thisTimestamp(), 12.0);
    EXPECT_EQ(read.thisLastUpdated(), 0.0);
}

TEST_F(SessionModel, EnvironmentDerivesItsUrlsOnceFromTheBase) {
    Environment two("https://b.test/", "");
    EXPECT_EQ(two.thisHalvornApiUrl(), "https://b.test//api") << "a trailing slash is kept";
    EXPECT_EQ(two.thisJ6CollectorUrl(), "https://b.test//2.0/j6");
    EXPECT_FALSE(two.thisGetTripResults());

    Environment b("https://b", "t");
    EXPECT_EQ(b.thisMobileApiUrl(), "https://b/gamify/api");
    EXPECT_EQ(b.thisPellicorCollectorUrl(), "https://b/1.0/pellicor");
    EXPECT_EQ(b.thisVehicleDetectionUrl(), "https://b/1.0/vehicle_detection");
    EXPECT_EQ(b.thisTripStatusUrl(), "https://b/gamify/api/getTripStatus");
    EXPECT_EQ(b.thisDebugApiUrl(), "https://b/1.0/debug");
    // Changes the base alone; URLs derived at construction keep the old one.
    b.setThisBaseUrl("https://b2");
    EXPECT_EQ(b.thisBaseUrl(), "https://b2");
    EXPECT_EQ(b.thisEventApiUrl(), "https://b/1.0/event");

    EXPECT_EQ(Environment("", "").thisEventApiUrl(), "/1.0/event");

    // With four arguments the given mobile URL also serves as the Halvorn URL, which the short
    // form builds from the base and "/api". The event URL still comes from the base.
    Environment four("https://b", "t", "https://m", false);
    EXPECT_EQ(four.thisMobileApiUrl(), "https://m");
    EXPECT_EQ(four.thisHalvornApiUrl(), "https://m");
    EXPECT_EQ(four.thisEventApiUrl(), "https://b/1.0/event");
    EXPECT_FALSE(four.thisGetTripResults());

    // The path is read at construction, so the existing object keeps its URL and just the new one
    // gets "/2.0/event".
    Environment::EVENT_API = "/2.0/event";
    EXPECT_EQ(four.thisEventApiUrl(), "https://b/1.0/event");
    EXPECT_EQ(Environment("https://c", "t").thisEventApiUrl(), "https://c/2.0/event");
}

TEST_F(SessionModel, UserSessionPicksDevicesInListOrder) {
    // A session without data answers with empty texts, false or nullopt. Looking up an unknown uid
    // is no failure, unlike looking up an empty one.
    UserSession empty;
    EXPECT_EQ(empty.thisUserId(), "");
    EXPECT_FALSE(empty.thisUseWifiOnly());
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.isTetheringRequired());
    EXPECT_EQ(empty.getPrimaryDevice(), std::nullopt);
    EXPECT_EQ(empty.getVirtualDevice(), std::nullopt);
    EXPECT_EQ(empty.getDevice("x"), std::nullopt);

    UserSession s;
    // The primary device is the first one capable of tethering, here B: A comes earlier but is a
    // phone, and C comes later.
    s.setThisDevices({device("PHONE", "A"), device("J6", "B"), device("j6", "C")});
    EXPECT_TRUE(s.isTetheringRequired());
    EXPECT_EQ(s.getPrimaryDevice()->thisUid(), "B");
    // Without a tethering device the first in the list is primary, even though B is autonomous.
    s.setThisDevices({device("PHONE", "A"), device("XT2160", "B")});
    EXPECT_EQ(s.getPrimaryDevice()->thisUid(), "A");

    Device v1("VIRTUAL", "V1"), v2("VIRTUAL", "V2"), phone("PHONE", "P");
    // Has to happen before the list is built, since the braces copy the devices. V1 has then ended
    // and the look-up moves on to V2.
    v1.setThisEnd(now() - 1);
    s.setThisDevices({phone, v1, v2});
    EXPECT_EQ(s.getVirtualDevice()->thisUid(), "V2");
    s.setThisDevices({phone});
    EXPECT_EQ(s.getVirtualDevice(), std::nullopt);

    // Duplicate uids are allowed in the list; the look-up returns the earlier one.
    Device first("J6", "same"), second("XT2160", "same");
    s.setThisDevices({first, second});
    EXPECT_EQ(s.getDevice("same")->thisType(), "J6");
    EXPECT_EQ(s.getDevice("SAME"), std::nullopt);
}

TEST_F(SessionModel, UserSessionIsValidWithIdsAndADevice) {
    UserSession s;
    s.setThisUserId("u1");
    s.setThisCompanyId("c1");
    s.setThisDevices({device("J6", "d")});
    EXPECT_TRUE(s.isValid()) << "token and public key play no part";
    // Takes away one requirement while both ids stay, so the missing device alone makes the
    // session invalid.
    s.setThisDevices({});
    EXPECT_FALSE(s.isValid());
}

}  // namespace

}  // namespace tools
