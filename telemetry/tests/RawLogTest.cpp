/*
 * Checks what raw log rows hold and when they are stored, by writing through RawLog, Event and
 * Trip and reading the rows back from a fresh Trip::find lookup rather than from the object that
 * wrote them. A row needs a stored trip, so the tests first call the fixture's storedTrip(); the
 * test clock then decides times such as the time since the trip's start. service->lastLocation
 * feeds a row's distance, and service->lines collects logged lines, so an empty list means that
 * nothing was reported. The DeviceIdentity tests at the end do without the store fixture and cover
 * the device's id, name and battery level.
 */
#include <cctype>

#include <gtest/gtest.h>

#include "platform/device/DeviceState.h"
#include "telemetry/model/Device.h"
#include "tools/database/Database.h"
#include "tools/extensions/NumberText.h"
#include "telemetry/tests/StoreFixture.h"
#include "tools/tests/HeldStore.h"
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

using platform::DeviceState;
using testing::StoreFixture;

class RawRows : public StoreFixture {};

TEST_F(RawRows, AddLogWithoutAStoredTripStoresAndLogsNothing) {
    // Neither "-1" nor "UNKNOWN" is the id of a stored trip. The three ways of adding a row must
    // then drop it quietly, without an error line.
    RawLog().addLog("-1", "FIX LOST", "AUTO STOP thread started");
    RawLog().addLog("UNKNOWN", "FIX LOST", "AUTO STOP thread started");
    RawLog().addLocation("-1", Location{45.0, 9.0}, "raw", "");
    RawLog().addEvent("-1", Event());
    EXPECT_EQ(Record::count<RawLog>(), 0);
    EXPECT_TRUE(service->lines.empty());
}

// Another program holding the store past the busy wait: what could not be kept is counted, by
// the records it belonged to, so the run can say so and end with the status of a loss.
TEST_F(RawRows, AStoreHeldByAnotherProgramCountsTheTripTheEventAndTheRawPositionsItCouldNotKeep) {
    auto& store = tools::Database::current();
    const auto kept = storedTrip();
    store.query("PRAGMA busy_timeout = 20");  // not five seconds for each refused write
    std::string lost;
    {
        // The braces bound the hold: it ends when held is destroyed, so the lookups below and the
        // second savedEvent run against a free store.
        tools::testing::HeldStore held(store.path());
        // storedTrip still hands back an id when its write is refused, which lets the test look
        // that id up afterwards and find no trip.
        lost = storedTrip();                    // a trip's start
        savedEvent(kept, 6007, 45.0, 9.0);      // an event and its raw row, one change
        RawLog().addLocation(kept, Location{45.5, 9.25}, "raw", "");  // a fix's raw position
    }
    EXPECT_FALSE(Trip::find(lost)) << "the trip's row could not be stored";
    EXPECT_TRUE(Trip::find(kept)->events().empty());
    EXPECT_TRUE(Trip::find(kept)->rawLogs().empty());
    // Three calls give four losses because the count is kept per table: the trip is one, the event
    // is one, and the raw log has two, the event's own row and the fix's row.
    EXPECT_EQ(tools::Database::failedWrites(),
              (std::map<std::string, int64_t>{{"telemetry_event", 1}, {"telemetry_raw_log", 2}, {"telemetry_trip", 1}}));

    savedEvent(kept, 6007, 45.0, 9.0);
    EXPECT_EQ(Trip::find(kept)->events().size(), 1u) << "stored again once the lock is free";
}

TEST_F(RawRows, ALogRowHasNoPositionAndIsStampedNow) {
    const auto tripId = storedTrip();
    // Moves the time away from the trip's start, so a row stamped with the start time instead of
    // the current time would fail the check below.
    env.clock().advance(2.5);
    RawLog().addLog(tripId, "AUTO_STOP thread cancelled", "movement");
    const auto rows = Trip::find(tripId)->rawLogs();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.type, "AUTO_STOP thread cancelled");
    EXPECT_EQ(row.value, "movement");
    // The exact comparison relies on the test clock standing still between the write and this
    // line; it moves when the test advances it.
    EXPECT_DOUBLE_EQ(row.timestamp, platform::Clock::nowMillis());
    for (double zero : {row.latitude, row.longitude, row.speed, row.heading, row.accuracy, row.acceleration,
                        row.deceleration, row.distanceFromLastLocation, row.timeFromLastPosition,
                        row.speedFromPosition})
        EXPECT_DOUBLE_EQ(zero, 0.0);
    EXPECT_EQ(row.sdk, "2.4.1(37)");
    EXPECT_EQ(row.tripId, tripId);
}

TEST_F(RawRows, AnEventRowCarriesTheEventsValues) {
    const auto tripId = storedTrip();
    // One degree of longitude east of the event below. At 45 degrees latitude that is about 111.3
    // * cos(45) = 78.7, so the row's distance is in kilometres.
    service->lastLocation = Location{45.0, 10.0};
    env.clock().advance(10.0);
    Event event;
    // The arguments go by position, so the ones checked below have values that differ from each
    // other: 55.5 must arrive as speed, 181.0 as heading, 2.25 as accuracy and 14.0 as
    // deceleration. A swapped pair would show.
    event.initialisation(tripId, 6007, "U", platform::Date::now(), 45.0, 9.0, 1.0, 55.5, 181.0, 7, 2.25, 0.5,
                         "0", 1.0, 1, "", 0.0, 14.0, "0", "0", "", "");
    event.saveEventToDatabase(tripId);

    const auto rows = Trip::find(tripId)->rawLogs();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.type, "deceleration");
    EXPECT_EQ(row.value, "");
    EXPECT_DOUBLE_EQ(row.accuracy, 2.25) << "the event's hp";
    EXPECT_DOUBLE_EQ(row.heading, 181.0) << "the event's direction";
    EXPECT_DOUBLE_EQ(row.speed, 55.5);
    EXPECT_DOUBLE_EQ(row.deceleration, 14.0);
    // Event dates are in seconds and row timestamps in milliseconds, hence the factor of 1000.
    EXPECT_DOUBLE_EQ(row.timestamp, event.date.secondsSince1970 * 1000.0);
    // The 10 s by which the clock was advanced since the trip was stored, in milliseconds.
    EXPECT_DOUBLE_EQ(row.timeFromLastPosition, 10000.0);
    EXPECT_NEAR(row.distanceFromLastLocation, 78.7, 0.3);
    // The quotient is stored without converting units: about 78.7 / 10000 = 0.00787 kilometres per
    // millisecond, not a speed per hour.
    EXPECT_DOUBLE_EQ(row.speedFromPosition, row.distanceFromLastLocation / row.timeFromLastPosition);
}

TEST_F(RawRows, AFixRowKeepsInvalidValuesAndHasNoSpeedOverZeroTime) {
    const auto tripId = storedTrip();
    Location fix{45.5, 9.25};
    // Negative speed and course mark values the fix does not have. The row must keep them as they
    // are, neither clamped to 0 nor left out.
    fix.speed = -1.0;
    fix.course = -1.0;
    fix.horizontalAccuracy = 65.0;
    // The quarter second shows that the fraction survives the conversion: 1700000000.25 s becomes
    // 1700000000250 ms.
    fix.timestamp = 1700000000.25;
    RawLog().addLocation(tripId, fix, "raw without valid speed or bearing", "speed -1.0 course -1.0");

    const auto row = Trip::find(tripId)->rawLogs().at(0);
    EXPECT_DOUBLE_EQ(row.speed, -1.0);
    EXPECT_DOUBLE_EQ(row.heading, -1.0);
    EXPECT_DOUBLE_EQ(row.accuracy, 65.0);
    EXPECT_DOUBLE_EQ(row.timestamp, 1700000000250.0);
    EXPECT_DOUBLE_EQ(row.timeFromLastPosition, 0.0) << "written at the trip's first millisecond";
    // Dividing by the elapsed time of 0 would give infinity or NaN, so the row has to hold a plain
    // 0 here.
    EXPECT_DOUBLE_EQ(row.speedFromPosition, 0.0) << "no speed over zero time";
}

TEST_F(RawRows, TheUploadDictionaryHasExactlySixteenTexts) {
    const auto tripId = storedTrip();
    Location fix{45.5, 9.0};
    fix.speed = 13.0;
    fix.course = 90.0;
    fix.horizontalAccuracy = 5.0;
    fix.timestamp = 1700000001.0;
    RawLog().addLocation(tripId, fix, "raw", "");

    const auto dictionary = Trip::find(tripId)->rawLogs().at(0).toDictionary();
    // Whole maps are compared, so an added, missing or differently capitalised key fails as much
    // as a wrong value. Numbers are sent as text, and whole ones keep their ".0". The battery text
    // is that of a device with no known level: -1.0 * 100 gives -100, and an unknown state counts
    // as unplugged.
    const std::map<std::string, std::string> expected{
        {"Type", "raw"},        {"Latitude", "45.5"}, {"Longitude", "9.0"},   {"Speed", "13.0"},
        {"Heading", "90.0"},    {"TimeStamp", tools::NumberText::format(1700000001000.0)},   {"Accuracy", "5.0"},
        {"Acceleration", "0.0"}, {"Deceleration", "0.0"}, {"value", ""},     {"device", ""},
        {"sdk", "2.4.1(37)"},   {"battery", "unplug_-100"}, {"acc_x", "0.0"}, {"acc_y", "0.0"},
        {"acc_z", "0.0"},
    };
    EXPECT_EQ(dictionary, expected);
}

// A row object stored a second time is added or updated by its key, as the first time: one row,
// with the later values, and the trip lists it at both places.
TEST_F(RawRows, ARowStoredAgainIsUpdatedAndListedAgain) {
    const auto tripId = storedTrip();
    RawLog row;
    row.addLog(tripId, "first", "a");
    env.clock().advance(1.0);
    row.addLog(tripId, "second", "b");
    EXPECT_EQ(Record::count<RawLog>(), 1);
    std::vector<std::string> listed;
    // The trip refers to the one stored row twice. Both entries carry the same id and therefore
    // show the second call's values; the first call's "first a" is gone.
    for (const auto& stored : Trip::find(tripId)->rawLogs()) {
        EXPECT_EQ(stored.id(), row.id());
        listed.push_back(stored.type + " " + stored.value);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"second b", "second b"}));
    EXPECT_TRUE(service->lines.empty()) << "nothing failed";
}

TEST_F(RawRows, BatteryTextNamesThePlugAndTheRoundedPercentage) {
    struct Case {
        DeviceState::BatteryState state;
        float level;
        const char* expected;
    };
    // Only charging and full count as plugged in. The level is multiplied by 100 and rounded:
    // 0.456 gives 45.6 and so 46, 0.004 gives 0.4 and so 0. The unknown level of -1 is not clamped
    // and comes out as -100.
    const Case cases[] = {
        {DeviceState::BatteryState::charging, 0.456f, "plug_46"},
        {DeviceState::BatteryState::full, 1.0f, "plug_100"},
        {DeviceState::BatteryState::unplugged, 0.5f, "unplug_50"},
        {DeviceState::BatteryState::unplugged, 0.004f, "unplug_0"},
        {DeviceState::BatteryState::unknown, -1.0f, "unplug_-100"},
    };
    auto& device = DeviceState::shared();
    for (const auto& c : cases) {
        device.setBatteryMonitoringEnabled(true);
        device.setBatteryState(c.state);
        device.setBatteryLevel(c.level);
        EXPECT_EQ(RawLog().batteryLevel(), c.expected);
    }
}

TEST_F(RawRows, RowsComeBackInTheOrderTheyWereWritten) {
    const auto tripId = storedTrip();
    // Starting and stopping the trip write rows of their own, so 22 rows are expected around the
    // 20 lines. The clock is not advanced in between, so the order cannot come from the
    // timestamps.
    Trip::start(tripId);
    std::vector<std::string> written{"START_TRIP"};
    for (int i = 0; i < 20; ++i) {
        const std::string type = "line " + std::to_string(i);
        RawLog().addLog(tripId, type, "");
        written.push_back(type);
    }
    Trip::stop(tripId);
    written.push_back("STOP_TRIP");
    std::vector<std::string> read;
    for (const auto& row : Trip::find(tripId)->rawLogs()) read.push_back(row.type);
    EXPECT_EQ(read, written);
}

// What a row needs of its trip is kept between rows; these change the stored trip between two
// rows in other ways, and the next row must still see the stored trip as it is.
TEST_F(RawRows, ARowSeesTheStoredTripAfterItChangedBetweenRows) {
    const auto tripId = storedTrip();
    Trip::start(tripId);
    service->lastLocation = Location{45.0, 10.0};
    RawLog().addLocation(tripId, Location{45.0, 9.0}, "raw", "");
    EXPECT_DOUBLE_EQ(Trip::find(tripId)->rawLogs().back().distanceFromLastLocation, 0.0) << "no located event yet";

    savedEvent(tripId, 6007, 45.0, 9.0);
    // This fix lies half a degree, about 39 km, from both other points, yet the row must show
    // 78.7. The distance runs from service->lastLocation to the saved event, not from the row's
    // own position.
    RawLog().addLocation(tripId, Location{45.0, 9.5}, "raw", "");
    EXPECT_NEAR(Trip::find(tripId)->rawLogs().back().distanceFromLastLocation, 78.7, 0.3)
        << "from the event saved since the last row";

    // A restart: new connections, nothing kept; the rows go on after the stored ones.
    tools::Database::resetConnections();
    RawLog().addLog(tripId, "after restart", "");

    env.clock().advance(10.0);
    Trip::stop(tripId);
    // Time after the stop must not count: the last row gets the 10 s between start and stop, not
    // the 15 s up to its own writing.
    env.clock().advance(5.0);
    RawLog().addLocation(tripId, Location{45.0, 9.5}, "raw", "");
    const auto trip = Trip::find(tripId);
    EXPECT_DOUBLE_EQ(trip->rawLogs().back().timeFromLastPosition, trip->endTime - trip->startTime)
        << "a stopped trip's length";

    std::vector<std::string> types;
    for (const auto& row : trip->rawLogs()) types.push_back(row.type);
    EXPECT_EQ(types, (std::vector<std::string>{"START_TRIP", "raw", "deceleration", "raw", "after restart", "STOP_TRIP",
                                               "raw"}));

    // Uploaded and removed while a row was on its way: nothing more is stored, nothing logged.
    service->lines.clear();
    // Counted before the trip is removed and compared after it, so the check also shows that
    // removing a trip leaves its raw rows in the store.
    const auto rows = Record::count<RawLog>();
    Record::remove(tripId, Trip::recordClass());
    RawLog().addLocation(tripId, Location{45.0, 9.5}, "raw", "");
    RawLog().addLog(tripId, "FIX LOST", "AUTO STOP thread started");
    EXPECT_EQ(Record::count<RawLog>(), rows);
    EXPECT_TRUE(service->lines.empty());
}

TEST(DeviceIdentity, TheImeiIsTheSameAtEveryLaunchOfOneInstallation) {
    platform::TestEnvironment env;
    const auto first = Device::imei();
    // The next launch: a new process state over the same data directory.
    Device::resetForTests();
    // Both classes hold process state. With both reset, the same id can only come back from what
    // the data directory keeps.
    DeviceState::resetForTests();
    EXPECT_EQ(Device::imei(), first);
    EXPECT_EQ(first, DeviceState::shared().identifierForVendor());
    // The length of a UUID written as text: 32 digits and 4 hyphens, with its letters in upper
    // case.
    EXPECT_EQ(first.size(), 36u);
    for (char c : first) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) << first;

    // Another installation (another data directory) has its own.
    platform::TestEnvironment other;
    // Device keeps its id for the process, so without this reset the first installation's id would
    // be returned again.
    Device::resetForTests();
    EXPECT_NE(Device::imei(), first);
}

TEST(DeviceIdentity, ImeiNameAndBattery) {
    platform::TestEnvironment env;
    const auto imei = Device::imei();
    EXPECT_EQ(imei.size(), 36u);
    EXPECT_EQ(Device::imei(), imei) << "kept for the process";
    // A value set from outside replaces the generated one and need not have its form or length.
    Device::setImei("SET-BY-SERVICE");
    EXPECT_EQ(Device::imei(), "SET-BY-SERVICE");

    auto& device = DeviceState::shared();
    device.setMachineIdentifier("iPhone10,3");
    device.setSystemVersion("16.4.1");
    EXPECT_EQ(Device::name(), "iPhone10,3_16.4.1");

    device.setBatteryLevel(-1.0f);
    // Unlike the battery text in a raw row, this is the bare fraction: no percentage, no rounding,
    // and -1 for an unknown level. 0.25 is exact as a float, so widening it to double changes
    // nothing.
    EXPECT_DOUBLE_EQ(Device::batteryLevel(), -1.0);
    device.setBatteryLevel(0.25f);
    EXPECT_DOUBLE_EQ(Device::batteryLevel(), 0.25);
    EXPECT_TRUE(device.isBatteryMonitoringEnabled());
}

}  // namespace
}  // namespace telemetry
