// The facade's settings, start checks and the daily debug log.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/service/TetheringService.h"

namespace tethering {
namespace {

// Members are built in declaration order, so the environment and the console capture exist before
// sharedInstance() is called. The facade is a reference to a shared object, so a value set through
// it stays until something sets it again.
class Facade : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    TetheringService& facade = TetheringService::sharedInstance();

    // Collects the alert bodies in the order the application returns them, so that a test can
    // compare texts and order in one step.
    std::vector<std::string> shownTexts() {
        std::vector<std::string> texts;
        for (const auto& n : platform::Application::sharedApplication().scheduledLocalNotifications())
            texts.push_back(n.alertBody);
        return texts;
    }
};

TEST_F(Facade, DeviceListUpdateChecksTheUserIdFirstThenTheCollector) {
    struct Case {
        const char* what;
        std::optional<std::string> user;
        std::optional<std::string> collector;
        std::optional<TetheringService::InitialisationError> error;
    };
    // With both values missing the user id error wins, which fixes the order of the checks. The
    // last row separates absent from empty: an optional holding "" has a value, so no error is
    // expected.
    const Case cases[] = {
        {"both missing", std::nullopt, std::nullopt, TetheringService::InitialisationError::MISSING_USER_ID},
        {"collector missing", "u", std::nullopt, TetheringService::InitialisationError::MISSING_COLLECTOR_URL},
        {"user missing", std::nullopt, "https://c", TetheringService::InitialisationError::MISSING_USER_ID},
        {"empty texts count as present", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        facade.user_id = c.user;
        facade.collector = c.collector;
        facade.devices = std::vector<std::string>{"AA:AA"};
        // The rows share one facade. Without this reset, a device taken over in one row would
        // still be counted in the next.
        facade.deviceDetectionManager.monitoredDevices.clear();
        try {
            facade.onDeviceListUpdated();
            EXPECT_FALSE(c.error) << c.what;
            EXPECT_EQ(facade.deviceDetectionManager.monitoredDevices.size(), 1u) << c.what;
        } catch (const TetheringService::InitialisationError& e) {
            // ASSERT rather than EXPECT, because the next lines dereference c.error and must not
            // run when the row expects no error.
            ASSERT_TRUE(c.error) << c.what;
            EXPECT_EQ(e, *c.error) << c.what;
            EXPECT_STREQ(e.what(), c.error->what()) << c.what;
            // The device list was set before the call, so an empty result shows that the checks
            // run before anything is handed to detection.
            EXPECT_TRUE(facade.deviceDetectionManager.monitoredDevices.empty()) << c.what << ": nothing changed";
        }
    }
    EXPECT_STREQ(TetheringService::InitialisationError::MISSING_COLLECTOR_URL.what(), "MISSING_COLLECTOR_URL");
    EXPECT_EQ(TetheringService::InitialisationError::MISSING_COLLECTOR_URL.code(), 1);
    // what() gives the member's name letter for letter, including this spelling.
    EXPECT_STREQ(TetheringService::TetheringServiceError::UnkownDevice.what(), "UnkownDevice");
    EXPECT_TRUE(shownTexts().empty()) << "outside debug mode no text reaches the user";
}

TEST_F(Facade, AbsentDevicesLeaveDetectionAsItWasAndAnEmptyListIsHandedOver) {
    facade.setUserId("u");
    facade.collector = "https://c";
    // Braces around a single string make a JSON array with one element, so this registers one
    // monitored device.
    facade.deviceDetectionManager.onMonitoredListUpdated(nlohmann::json{"AA:AA"});
    facade.devices.reset();
    EXPECT_NO_THROW(facade.onDeviceListUpdated());
    facade.devices = std::vector<std::string>{};
    EXPECT_NO_THROW(facade.onDeviceListUpdated());
    // The device registered at the start survives both calls: an absent list changes nothing, and
    // an empty list adds nothing and removes nothing.
    EXPECT_EQ(facade.deviceDetectionManager.monitoredDevices.size(), 1u) << "nothing is removed";
    EXPECT_EQ(facade.deviceDetectionManager.user_id, std::optional<std::string>("u"));
}

TEST_F(Facade, DebugModeShowsTheTextsAsLocalNotifications) {
    facade.isDebugMode = true;
    // Needs a facade without a user id at this point. The call throws, yet its text appears in the
    // final list, so the notification is scheduled before the exception leaves the method.
    EXPECT_THROW(facade.onDeviceListUpdated(), TetheringService::InitialisationError);
    facade.setUserId("u");
    facade.collector = "https://c";
    facade.onDeviceListUpdated();
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"USER_ID IS NIL", "TETHERING_SERVICE UPDATE DEVICE LIST"}));
}

TEST_F(Facade, TheUploadEndpointIsTheBetaBackEndsDeviceLogPath) {
    EXPECT_EQ(facade.url(), "http://127.0.0.1:8080/2.0/j6");
    EXPECT_EQ(facade.appToken(), "00000000-0000-0000-0000-000000000000");
}

// Adds access to the log folder. day() returns a marker text for a missing file, so a failed
// comparison names the file instead of stopping on an empty optional.
class DebugLog : public Facade {
protected:
    std::filesystem::path folder() { return platform::FileManager::documentsDirectory() / "Logs"; }
    std::string day(const std::string& name) {
        return platform::FileManager::read(folder() / name).value_or("<no file " + name + ">");
    }
};

TEST_F(DebugLog, OffByDefaultAndNoFolderIsMade) {
    // Several writes, so that a folder made late, on the second or third call, would be noticed
    // too.
    for (int i = 0; i < 3; ++i) facade.writeInFile("line");
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_FALSE(facade.deleteLogs()) << "no folder to remove";
}

TEST_F(DebugLog, LinesGoToOneFilePerDayInCallOrder) {
    // File names and line stamps both come from the clock, so the zone is fixed before the first
    // write.
    platform::Clock::setTimeZone("UTC");
    // 1699920000 is midnight UTC; the added 47107 seconds give 13:05:07, which the log shows as
    // 1:05:07 PM.
    env.clock().set(1699920000.0 + 13 * 3600 + 5 * 60 + 7);  // 2023-11-14 13:05:07 UTC
    facade.setIsLogger(true);
    facade.writeInFile("first");
    EXPECT_TRUE(console.contains("File is created now it should log"));
    // The text holds a two-byte UTF-8 character and a line break. Both must reach the file
    // unchanged, with one stamp per call and not one per line.
    facade.writeInFile("zweite Zeile \xC3\xBC\nmit Umbruch");
    EXPECT_EQ(day("14.November.2023.txt"), "[2023-11-14 1:05:07 PM] first\n[2023-11-14 1:05:07 PM] zweite Zeile \xC3\xBC\nmit Umbruch\n");
    // Masking with perms::all leaves only the permission bits, which must be exactly read and
    // write for the owner.
    EXPECT_EQ(std::filesystem::status(folder() / "14.November.2023.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Cleared so that the message looked for below can only come from the next write.
    console.clear();
    // Exactly one day later: the time in the stamp stays 1:05:07 PM while the file name moves from
    // the 14th to the 15th.
    env.clock().advance(86400.0);
    facade.writeInFile("next day");
    EXPECT_TRUE(console.contains("File exists")) << "the folder exists already and says so";
    EXPECT_EQ(day("15.November.2023.txt"), "[2023-11-15 1:05:07 PM] next day\n");

    EXPECT_TRUE(facade.deleteLogs());
    EXPECT_FALSE(std::filesystem::exists(folder()));
    // Logging stays on after the removal, so this write makes the folder again. The file holds
    // only the new line, as the earlier one went with the folder.
    facade.writeInFile("after removal");
    EXPECT_EQ(day("15.November.2023.txt"), "[2023-11-15 1:05:07 PM] after removal\n");
}

}  // namespace
}  // namespace tethering
