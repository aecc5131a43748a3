// Relaunch by location events: the region follows the last fix, and each update reloads the tag
// list and brings the Bluetooth side up again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/location/LocationServices.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/location/SignificantLocationManager.h"
#include "tethering/service/TetheringService.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tools/defaults/UDWrapper.h"

namespace tethering {
namespace {

using platform::LocationManager;
using testing::NotificationRecorder;

// Accuracy and time are filled in alike for each fix, so the tests differ in the coordinates
// alone.
platform::Location fix(double latitude, double longitude) {
    platform::Location location;
    location.coordinate = {latitude, longitude};
    location.horizontalAccuracy = 65.0;
    location.timestamp = platform::Date::now();
    return location;
}

// Drives the location manager and the shared facade against simulated location services. Debug
// mode is switched on for each test because the notification texts read by shownTexts() appear
// only with it; the test of the switch turns it off again.
class SignificantLocation : public ::testing::Test {
protected:
    SignificantLocation() {
        // Set before a test first asks for the location manager, so that manager finds the
        // permission already granted.
        LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
        facade.isDebugMode = true;
    }

    std::vector<std::string> shownTexts() {
        std::vector<std::string> texts;
        for (const auto& n : platform::Application::sharedApplication().scheduledLocalNotifications())
            texts.push_back(n.alertBody);
        return texts;
    }

    // Finds the monitored region by its identifier and gives nullopt when there is none, so tests
    // check the result before reading its centre.
    std::optional<platform::CircularRegion> region() {
        for (const auto& r : LocationManager::monitoredRegions())
            if (r.identifier == "monitorRegion") return r;
        return std::nullopt;
    }

    // Declared first so the platform is set up before the console capture and before the shared
    // facade is reached below.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    TetheringService& facade = TetheringService::sharedInstance();
};

// Follows one event all the way: the location service delivers a fix, the region moves to it, the
// stored tag list is loaded, and a central manager and a session are made.
TEST_F(SignificantLocation, SignificantChangeRelaunchesTheTagSide) {
    // Needed for the Bluetooth part. Without a user the update stops after the tag list.
    facade.setUserId("user-1");
    facade.collector = "https://collector.example";
    tools::UDWrapper::setArray("J6_MAC_LIST", nlohmann::json{"12:34:56:78", "AA:BB:CC:DD"});
    NotificationRecorder posts({J6Service::ACTION_POWER_ON});

    facade.startSignificantLocation();
    auto& manager = SignificantLocationManager::sharedInstance();
    ASSERT_TRUE(manager.locationManager);
    EXPECT_TRUE(manager.locationManager->isMonitoringSignificantLocationChanges());
    EXPECT_EQ(manager.locationManager->activityType(), LocationManager::ActivityType::automotiveNavigation);
    EXPECT_EQ(LocationManager::alwaysAuthorizationRequests(), 1);

    platform::LocationServices::shared().deliverSignificantChange(fix(45.5, -73.25));
    // Runs what the update left on the main loop, so the checks below see its results.
    loop.runPending();

    // Called without an argument, the method returns the stored latitude; the longitude works the
    // same way.
    EXPECT_EQ(facade.setLastLatitudeValue(), 45.5);
    EXPECT_EQ(facade.setLastLongitudeValue(), -73.25);
    auto monitored = region();
    ASSERT_TRUE(monitored);
    EXPECT_EQ(monitored->center, (platform::Coordinate{45.5, -73.25}));
    EXPECT_EQ(monitored->radius, 100.0);
    ASSERT_TRUE(facade.devices);
    EXPECT_EQ(*facade.devices, (std::vector<std::string>{"12:34:56:78", "AA:BB:CC:DD"}));
    EXPECT_EQ(facade.deviceDetectionManager.monitoredDevices.size(), 2u);
    EXPECT_EQ(posts.names(), (std::vector<std::string>{J6Service::ACTION_POWER_ON}))
        << "the new central manager reports the radio";
    EXPECT_TRUE(facade.mJ6Service);

    const auto texts = shownTexts();
    ASSERT_GE(texts.size(), 2u);
    // The facade's accuracy is not changed in this test, so 1000.0 is the value it starts with.
    EXPECT_EQ(texts[0], "TETHERING SIGNIFICANT DESIREDACCURACY 1000.0");
    // Compares the beginning of the text, up to the coordinates, and leaves the rest of the
    // location's description open.
    EXPECT_EQ(texts[1].rfind("TETHERING SIGNIFICANT LOCATION UPDATE Optional(<+45.50000000,-73.25000000>", 0), 0u)
        << texts[1];
    EXPECT_TRUE(console.contains("----> tethering locationManager(manager:didUpdateLocations)"));
    EXPECT_TRUE(console.contains("Here is the telemetry radius 100.0"));
    EXPECT_TRUE(console.contains("Here are the coordinates la45.5,lo-73.25"));
}

// Calls the delegate method directly with two fixes at once. The facade, the region and the
// console must show 3.0 and 4.0, and the first fix must leave no trace.
TEST_F(SignificantLocation, OnlyTheLastFixOfAnUpdateCounts) {
    facade.setUserId("user-1");
    facade.collector = "https://collector.example";
    auto& manager = SignificantLocationManager::sharedInstance();
    manager.locationManagerDidUpdateLocations(*manager.locationManager, {fix(1.0, 2.0), fix(3.0, 4.0)});

    EXPECT_EQ(facade.setLastLatitudeValue(), 3.0);
    EXPECT_EQ(facade.setLastLongitudeValue(), 4.0);
    ASSERT_TRUE(region());
    EXPECT_EQ(region()->center, (platform::Coordinate{3.0, 4.0}));
    EXPECT_FALSE(facade.devices) << "no stored list gives no list";
    EXPECT_TRUE(console.contains("Here are the coordinates la3.0,lo4.0"));
    EXPECT_FALSE(console.contains("la1.0"));
    // A user is set here, so the start of the service does not report the error that the next test
    // expects.
    EXPECT_FALSE(console.contains("Error to starting Tethering service in significant location"));
}

// The fix, the region and the tag list are handled before the service start fails for want of a
// user. They must therefore be in place even though no session exists and no tag is being watched.
TEST_F(SignificantLocation, WithoutUserTheFixAndListAreKeptButBluetoothStaysDown) {
    tools::UDWrapper::setArray("J6_MAC_LIST", nlohmann::json{"12:34:56:78"});
    NotificationRecorder posts({J6Service::ACTION_POWER_ON});
    auto& manager = SignificantLocationManager::sharedInstance();
    manager.locationManagerDidUpdateLocations(*manager.locationManager, {fix(10.0, 20.0)});
    // Run before the checks for absence, so that nothing still waiting on the loop could arrive
    // after them.
    loop.runPending();

    EXPECT_EQ(facade.setLastLatitudeValue(), 10.0);
    ASSERT_TRUE(region());
    EXPECT_EQ(region()->center, (platform::Coordinate{10.0, 20.0}));
    ASSERT_TRUE(facade.devices);
    EXPECT_EQ(*facade.devices, (std::vector<std::string>{"12:34:56:78"}));
    EXPECT_TRUE(console.contains("Error to starting Tethering service in significant location"));
    EXPECT_TRUE(posts.posts.empty());
    EXPECT_FALSE(facade.mJ6Service) << "no central manager and no session were made";
    EXPECT_TRUE(facade.deviceDetectionManager.monitoredDevices.empty());
}

// With no fix stored yet, latitude and longitude count as 0.0, and a region of radius 100 is still
// set up there.
TEST_F(SignificantLocation, RegionFixBeforeAnyUpdateIsAroundTheOriginAndLogged) {
    // Switched on before the call, since the region line is looked for in the log files.
    facade.setIsLogger(true);
    facade.keepMonitoringRegionFix();
    auto monitored = region();
    ASSERT_TRUE(monitored);
    EXPECT_EQ(monitored->center, (platform::Coordinate{0.0, 0.0}));
    EXPECT_EQ(monitored->radius, 100.0);

    std::string logged;
    // The test does not know the log file's name, so it joins the contents of all files in the
    // folder and searches the whole.
    for (const auto& entry : std::filesystem::directory_iterator(facade.getLoggerPath())) {
        std::ifstream in(entry.path());
        logged.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(logged.find("REGION IS FIRED WITH COORDINATES la0.0,lo0.0"), std::string::npos) << logged;
}

// Restart is called with no start before it and must still leave monitoring on; the stop
// afterwards turns it off.
TEST_F(SignificantLocation, RestartStartsMonitoringAlsoWhenItWasOff) {
    facade.restartSignificantLocation();
    EXPECT_TRUE(SignificantLocationManager::sharedInstance().locationManager->isMonitoringSignificantLocationChanges());
    SignificantLocationManager::sharedInstance().stopMonitoringLocation();
    EXPECT_FALSE(SignificantLocationManager::sharedInstance().locationManager->isMonitoringSignificantLocationChanges());
}

// The location manager takes its accuracy from the facade when the shared instance is first asked
// for. The second assignment comes after that and has no effect, so 100.0 remains, also in the
// text shown later.
TEST_F(SignificantLocation, AccuracyIsTakenOnceAtCreation) {
    facade.significant_desiredAccuracy = LocationManager::accuracyHundredMeters;
    auto& manager = SignificantLocationManager::sharedInstance();
    facade.significant_desiredAccuracy = LocationManager::accuracyThreeKilometers;
    EXPECT_EQ(manager.locationManager->desiredAccuracy(), 100.0);
    EXPECT_EQ(manager.locationManager->distanceFilter(), LocationManager::distanceFilterNone);

    manager.locationManagerDidUpdateLocations(*manager.locationManager, {fix(1.0, 1.0)});
    const auto texts = shownTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "TETHERING SIGNIFICANT DESIREDACCURACY 100.0");
}

// The switch governs the notifications shown to the user, while the console line is written either
// way.
TEST_F(SignificantLocation, DebugSwitchOffShowsNothingButConsoleStillWrites) {
    facade.isDebugMode = false;
    auto& manager = SignificantLocationManager::sharedInstance();
    manager.locationManagerDidUpdateLocations(*manager.locationManager, {fix(1.0, 1.0)});
    EXPECT_TRUE(shownTexts().empty());
    EXPECT_TRUE(console.contains("----> tethering locationManager(manager:didUpdateLocations)"));
}

}  // namespace
}  // namespace tethering
