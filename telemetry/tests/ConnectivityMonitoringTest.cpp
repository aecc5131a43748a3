/*
 * Checks how the upload service follows the network, airplane mode, Bluetooth, GPS and background
 * refresh, and when it sends waiting trips. Most tests set a simulated device state, wait for the
 * configuration-issue posts and compare their reasons and the service's flags. monitoringStarted()
 * brings in a fresh uploader and waits for its first reports, so the starting state has to be set
 * before that call, and posts cleared after it if only a later change is to be seen. The GPS and
 * background refresh tests call the shared service directly, and two tests report a radio change
 * from a second thread.
 */
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/device/DeviceState.h"
#include "platform/location/LocationManager.h"
#include "platform/network/Reachability.h"
#include "platform/telephony/TelephonyNetworkInfo.h"
#include "telemetry/tests/UploadFixture.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

using platform::Reachability;
using platform::TelephonyNetworkInfo;
using sim::ScriptedResponse;
using testing::UploadFixture;

constexpr const char* airplane = RecordingService::REASON_AIRPLANE_MODE_STATE;
constexpr const char* wifi = RecordingService::REASON_WIFI_STATE;
constexpr const char* cellular = RecordingService::REASON_CELLULAR_STATE;
constexpr const char* gps = RecordingService::REASON_GPS_STATE;
constexpr const char* bluetooth = RecordingService::REASON_BLUETOOTH_STATE;

class ConnectivityMonitoring : public UploadFixture {
protected:
    // Every upload is accepted unless a test says otherwise, so a trip that is sent is also
    // deleted from storage.
    ConnectivityMonitoring() { server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})")); }

    // Reasons of the configuration-issue posts, in order; Bluetooth only when asked.
    std::vector<std::string> reasons(bool withBluetooth = false) const {
        // Without Bluetooth the reasons come in an order the tests can compare exactly. The
        // Bluetooth report is only counted, so its place among the others is left open.
        std::vector<std::string> found;
        for (const auto& note : postedNamed(RecordingService::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED)) {
            // A post without a reason gives an empty string, which stays in the list and makes an
            // exact comparison fail.
            auto reason = note.userInfo.value(RecordingService::EXTRA_REASON, std::string());
            if (withBluetooth || reason != bluetooth) found.push_back(reason);
        }
        return found;
    }

    // GPS is the last reason when monitoring starts or the connection changes, so it marks the end
    // of such a round. A radio change posts no GPS reason and cannot be awaited this way.
    bool reasonsEndWithGps() const {
        auto found = reasons();
        return !found.empty() && found.back() == gps;
    }

    // A fresh uploader with monitoring started, once its first reachability and Bluetooth reports
    // and any upload they started are over.
    void monitoringStarted() {
        // The old uploader is destroyed first: assignment alone would build the new one while the
        // old one still listened and posted.
        uploader.reset();
        uploader = std::make_unique<ComunicationService>();
        posted.clear();
        uploader->deviceNetworkMonitoring();
        // Five reasons are the four of the first round and one for Bluetooth. The empty transmit
        // index shows that no upload is still running, so request counts are final afterwards.
        ASSERT_TRUE(loop.runUntil(
            [&] { return reasonsEndWithGps() && reasons(true).size() >= 5 && uploader->TransmitIndex().empty(); },
            std::chrono::seconds(10)));
    }
};

TEST_F(ConnectivityMonitoring, StartingOnWifiReportsEveryConditionAndSendsWaitingTrips) {
    // The trip has to be waiting before monitoring starts, because the first report of a
    // connection is what sends it.
    const auto id = finishedTrip(true);
    Reachability::setConnection(Reachability::Connection::wifi);
    monitoringStarted();

    EXPECT_EQ(reasons(), (std::vector<std::string>{airplane, wifi, cellular, gps}));
    EXPECT_EQ(reasons(true).size(), 5u) << "and one Bluetooth report";
    EXPECT_TRUE(uploader->wifi_state);
    EXPECT_FALSE(uploader->cellular_data_state);
    EXPECT_FALSE(uploader->airplane_state);
    EXPECT_TRUE(uploader->blutooth_state) << "the radio is on";
    EXPECT_EQ(server.requestCount(), 1u) << "the unsent-trip queue ran";
    EXPECT_FALSE(Trip::find(id));
}

// Airplane mode is inferred only when three things meet: no connection, no radio technology, and a
// carrier with a network code that is not empty. Each later case takes one of the last two away.
TEST_F(ConnectivityMonitoring, LosingTheNetworkInfersAirplaneModeFromRadioAndCarrier) {
    struct Case {
        const char* what;
        std::optional<std::string> technology;
        std::optional<platform::Carrier> carrier;
        bool airplaneMode;
    };
    const platform::Carrier withCode{"Carrier", "222", "01"};
    const platform::Carrier emptyCode{"Carrier", "222", ""};
    const platform::Carrier noCode{"Carrier", "222", std::nullopt};
    const Case cases[] = {
        {"no radio, a carrier with a network code", std::nullopt, withCode, true},
        {"no radio, no carrier", std::nullopt, std::nullopt, false},
        {"no radio, an empty network code", std::nullopt, emptyCode, false},
        {"no radio, no network code", std::nullopt, noCode, false},
        {"a radio technology still reported", TelephonyNetworkInfo::radioAccessTechnologyLTE, withCode, false},
    };
    for (const auto& c : cases) {
        // The previous case left the device without a network. Going back to Wi-Fi makes the loss
        // below a real change.
        Reachability::setConnection(Reachability::Connection::wifi);
        TelephonyNetworkInfo::setRadioAccessTechnology(c.technology);
        TelephonyNetworkInfo::setSubscriberCellularProvider(c.carrier);
        monitoringStarted();
        // A failed ASSERT inside monitoringStarted() leaves only that function, so the test has to
        // stop itself.
        if (HasFatalFailure()) return;
        posted.clear();

        Reachability::setConnection(Reachability::Connection::none);
        ASSERT_TRUE(loop.runUntil([&] { return reasonsEndWithGps(); }, std::chrono::seconds(5))) << c.what;

        // On a loss airplane mode is reported after Wi-Fi and cellular, whereas at a start with a
        // connection it comes first.
        EXPECT_EQ(reasons(), (std::vector<std::string>{wifi, cellular, airplane, gps})) << c.what;
        EXPECT_EQ(uploader->airplane_state, c.airplaneMode) << c.what;
        EXPECT_FALSE(uploader->wifi_state) << c.what;
        EXPECT_FALSE(uploader->cellular_data_state) << c.what;
    }
}

TEST_F(ConnectivityMonitoring, OnCellularOnlyTheQueueRunsUnlessUploadsAreWifiOnly) {
    struct Case {
        const char* what;
        std::optional<bool> wifiOnly;
        size_t requests;
    };
    // A missing setting behaves like false, so only an explicit true holds the trip back.
    const Case cases[] = {
        {"Wi-Fi only off", false, 1},
        {"no Wi-Fi setting", std::nullopt, 1},
        {"Wi-Fi only", true, 0},
    };
    for (const auto& c : cases) {
        // The server counts requests over the whole test, so each case starts from zero.
        server.clearRequests();
        ConfigurationProfile::sharedInstance().useWifiOnly = c.wifiOnly;
        const auto id = finishedTrip(true);
        Reachability::setConnection(Reachability::Connection::cellular);
        monitoringStarted();
        if (HasFatalFailure()) return;

        EXPECT_EQ(reasons(), (std::vector<std::string>{airplane, wifi, cellular, gps})) << c.what;
        EXPECT_FALSE(uploader->wifi_state) << c.what;
        EXPECT_TRUE(uploader->cellular_data_state) << c.what;
        EXPECT_EQ(server.requestCount(), c.requests) << c.what;
        // A trip held back by the Wi-Fi only setting is still stored; left there, it would be
        // waiting in any case added after it.
        Record::remove(id, Trip::recordClass());
    }
}

TEST_F(ConnectivityMonitoring, ARadioChangeIsHandledOnTheThreadThatReportsIt) {
    TelephonyNetworkInfo::setSubscriberCellularProvider(platform::Carrier{"Carrier", "222", "01"});
    Reachability::setConnection(Reachability::Connection::none);
    monitoringStarted();
    // The flag must be true beforehand, or the change to false could not be seen.
    ASSERT_TRUE(uploader->airplane_state) << "no radio, no network, a carrier";
    posted.clear();

    std::thread radio([] { TelephonyNetworkInfo::setRadioAccessTechnology(TelephonyNetworkInfo::radioAccessTechnologyLTE); });
    // The loop is not run after the change, so these posts can only have been made on the radio
    // thread. Joining it first also makes its writes visible here.
    radio.join();

    EXPECT_EQ(reasons(), (std::vector<std::string>{wifi, cellular, airplane}));
    EXPECT_FALSE(uploader->airplane_state);
}

// The radio thread is held inside the handler while this thread destroys the uploader. Destruction
// must not return until the handler has finished, because the handler still uses the uploader.
TEST_F(ConnectivityMonitoring, DestroyingTheUploaderWaitsForARadioChangeBeingHandled) {
    TelephonyNetworkInfo::setSubscriberCellularProvider(platform::Carrier{"Carrier", "222", "01"});
    Reachability::setConnection(Reachability::Connection::none);
    monitoringStarted();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Kept only as an address to pick out this uploader's posts; it is not dereferenced.
    const void* sender = uploader.get();
    std::atomic<bool> entered{false}, handled{false};
    // Polls without running the loop, and gives up after 10 seconds so that a lost step does not
    // hang the test.
    auto within = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return done();
    };
    // Runs inside the uploader's radio handler, on the radio thread: holds it there until the
    // uploader's destruction waits for it; its last post marks the handler as done.
    int probe = 0;
    // The address of probe serves as the observer's identity, its value is unused. The handler
    // posts Wi-Fi, cellular and then airplane, so the first marks its beginning and the last its
    // end.
    center.addObserver(&probe, RecordingService::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED,
                       [&](const platform::Notification& note) {
                           const auto reason = note.userInfo.value(RecordingService::EXTRA_REASON, std::string());
                           if (reason == wifi && !entered) {
                               entered = true;
                               // A waiting removal means the destruction below has reached the
                               // point where it waits for this callback.
                               within([&] { return center.waitingRemovals() > 0; });
                           } else if (reason == airplane && entered) {
                               handled = true;
                           }
                       },
                       sender);

    std::thread radio([] { TelephonyNetworkInfo::setRadioAccessTechnology(TelephonyNetworkInfo::radioAccessTechnologyLTE); });
    // Without this wait the uploader could be gone before the radio change reached it, and nothing
    // would be tested.
    ASSERT_TRUE(within([&] { return entered.load(); }));
    uploader.reset();
    // Must be checked before the join: once the thread has ended, handled would be true even if
    // destruction had not waited.
    EXPECT_TRUE(handled) << "the uploader was gone while its radio handler still ran";
    radio.join();
    // The callback refers to locals of this test, so it has to go before they do.
    center.removeObserver(&probe);
}

TEST_F(ConnectivityMonitoring, BluetoothPowerFollowsTheRadioAndEveryReportPosts) {
    using State = platform::ManagerState;
    struct Case {
        const char* what;
        State state;
        bool flag;
        size_t posts;
    };
    // The order matters: a state that is only logged keeps the flag of the case before, true after
    // switching on and false after switching off.
    const Case cases[] = {
        {"switched off", State::poweredOff, false, 1},
        {"switched on", State::poweredOn, true, 1},
        {"unauthorised is only logged", State::unauthorized, true, 0},
        {"off again", State::poweredOff, false, 1},
        {"resetting is only logged", State::resetting, false, 0},
    };
    monitoringStarted();
    for (const auto& c : cases) {
        posted.clear();
        service->clearLines();
        platform::CentralManager::setRadioState(c.state);
        // Zero posts would satisfy the count at once, so those cases also wait for the log line
        // that shows the state was handled. The lines were cleared above, so it cannot stem from
        // an earlier case.
        ASSERT_TRUE(loop.runUntil(
            [&] { return reasons(true).size() == c.posts && (c.posts > 0 || service->logged("unable to check bluetooth state")); },
            std::chrono::seconds(5)))
            << c.what;
        EXPECT_EQ(uploader->blutooth_state, c.flag) << c.what;
        for (const auto& reason : reasons(true)) EXPECT_EQ(reason, bluetooth) << c.what;
    }
}

TEST_F(ConnectivityMonitoring, GpsCountsOnlyWithServicesOnAndAuthorisation) {
    using Status = platform::LocationManager::AuthorizationStatus;
    struct Case {
        const char* what;
        bool servicesEnabled;
        Status status;
        bool flag;
    };
    const Case cases[] = {
        {"always", true, Status::authorizedAlways, true},
        {"when in use", true, Status::authorizedWhenInUse, true},
        {"denied", true, Status::denied, false},
        {"not determined", true, Status::notDetermined, false},
        {"restricted", true, Status::restricted, false},
        {"services off", false, Status::authorizedAlways, false},
    };
    auto& shared = ComunicationService::sharedInstance();
    for (const auto& c : cases) {
        posted.clear();
        platform::LocationManager::setLocationServicesEnabledForTests(c.servicesEnabled);
        platform::LocationManager::setAuthorizationStatusForTests(c.status);
        shared.gpsValueChanged();
        EXPECT_EQ(shared.gps_state, c.flag) << c.what;
        // One post comes from every call, even when the flag keeps its value, as from denied to
        // not determined.
        EXPECT_EQ(reasons(), std::vector<std::string>{gps}) << c.what;
    }
}

TEST_F(ConnectivityMonitoring, BackgroundRefreshSetsItsFlagWithoutANotification) {
    using Refresh = platform::DeviceState::BackgroundRefreshStatus;
    struct Case {
        const char* what;
        Refresh status;
        bool notFound;
    };
    const Case cases[] = {
        {"restricted", Refresh::restricted, true},
        {"denied", Refresh::denied, true},
        {"available", Refresh::available, false},
    };
    auto& shared = ComunicationService::sharedInstance();
    for (const auto& c : cases) {
        posted.clear();
        platform::DeviceState::shared().setBackgroundRefreshStatus(c.status);
        // Set to the opposite of the expected result, so that the check must leave it alone and
        // the monitoring call must write it.
        shared.settings_state = !c.notFound;
        EXPECT_EQ(shared.isBackgroungRefreshSettingNotFound(), c.notFound) << c.what;
        EXPECT_EQ(shared.settings_state, !c.notFound) << c.what << ": the check changes no flag";
        shared.deviceSettingsMonitoring();
        // The flag is true when background refresh is restricted or denied, so true stands for the
        // problem and not for a good setting.
        EXPECT_EQ(shared.settings_state, c.notFound) << c.what;
        EXPECT_TRUE(posted.empty()) << c.what;
    }
    // This line fits the last case, where refresh is available and neither condition holds.
    EXPECT_TRUE(service->logged("deviceSettingsMonitoring - UIBackgroundRefreshStatus.denied = false, "
                                "UIBackgroundRefreshStatus.restricted = false"));
}

}  // namespace
}  // namespace telemetry
