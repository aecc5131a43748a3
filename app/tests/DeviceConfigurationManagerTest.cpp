/*
 * Checks that a telemetry post giving the reason for a device configuration change comes out at
 * the web UI's bridge as one event with the current state. The fixture gives a reporter a
 * recording bridge; a test sets a state flag on the communication service, posts a reason, then
 * reads what the bridge kept. The state comes from the service and not from the post, so it has to
 * be set before posting. The last two tests replace an end of this path: one uses the real plug-in
 * and command queue, the other lets a network change start it.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/managers/DeviceConfigurationManager.h"
#include "app/tests/TripManagerFixture.h"
#include "app/web/WebIntent.h"
#include "platform/foundation/Console.h"
#include "platform/network/Reachability.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"

namespace app {
namespace {

using nlohmann::json;

class ConfigurationReporter : public testing::TripManagerFixture {
protected:
    std::shared_ptr<DeviceConfigurationManager> reporter = DeviceConfigurationManager::make();
    std::shared_ptr<testing::EventBridgeDouble> webUI = std::make_shared<testing::EventBridgeDouble>();

    ConfigurationReporter() { reporter->setBridge(webUI); }

    // Sends the reason and nothing else, so a state in the resulting event can't have come from
    // the post.
    static void changed(const char* reason) {
        post(telemetry::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED, json{{telemetry::EXTRA_REASON, reason}});
    }
};

TEST_F(ConfigurationReporter, EachReasonBecomesTheStateItNames) {
    struct Case {
        const char* reason;
        std::function<void(bool)> hold;  // what the trip recorder holds
        const char* action;
        const char* key;
    };
    auto& uploader = *service.comunicationService;
    // The GPS row sets its flag on the shared instance, while the other rows go through the
    // fixture's service.
    const Case cases[] = {
        {"WIFI_REASON", [&](bool on) { uploader.wifi_state = on; }, "WIFI_STATE", "wifi_state"},
        {"CELLULAR_REASON", [&](bool on) { uploader.cellular_data_state = on; }, "CELLULAR_DATA_STATE", "cellular_state"},
        {"GPS_REASON", [](bool on) { telemetry::ComunicationService::sharedInstance().gps_state = on; }, "GPS_STATE", "gps_state"},
        {"BLUSTOOTH_REASON", [&](bool on) { uploader.blutooth_state = on; }, "BLUETOOTH_STATE", "bluetooth_state"},
        {"AIRPLANE_MODE_REASON", [&](bool on) { uploader.airplane_state = on; }, "AIRPLANE_MODE_STATE", "airplane_mode_state"},
    };
    for (const auto& c : cases) {
        // Both values are tried, so a state stuck at either one fails a round.
        for (bool on : {false, true}) {
            webUI->clear();
            c.hold(on);
            changed(c.reason);
            // Comparing the whole list also rules out a second event or an extra key: WIFI_REASON
            // with true must give exactly WIFI_STATE with wifi_state true.
            EXPECT_EQ(webUI->events(), (std::vector<json>{{{"Action", c.action}, {"extras", {{c.key, on}}}}})) << c.reason << " " << on;
        }
    }
}

TEST_F(ConfigurationReporter, OnlyTheExactReasonTextsRaiseAnEvent) {
    const json refused[] = {
        {{"reason", "BLUETOOTH_REASON"}},  // the real value keeps its typo
        {{"reason", "wifi_reason"}},
        {{"reason", ""}},
        {{"reason", 1}},
        json::object(),
        nullptr,
        json::array({"WIFI_REASON"}),
    };
    for (const auto& info : refused) {
        // A new capture for each post, so the NONE line has to come from this one and not from an
        // earlier round.
        platform::Console::Capture console;
        post(telemetry::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED, info);
        EXPECT_TRUE(console.contains("NONE")) << info.dump();
    }
    // The bridge is not cleared between rounds, so this one check covers all the refused posts.
    EXPECT_TRUE(webUI->events().empty());
}

TEST_F(ConfigurationReporter, ChangesArriveInTheirOrderWithTheStateHeldWhenReported) {
    service.comunicationService->wifi_state = true;
    service.comunicationService->cellular_data_state = false;
    // What the post itself carries is not the state.
    post(telemetry::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED, json{{"reason", "WIFI_REASON"}, {"wifi_state", false}});
    changed("CELLULAR_REASON");
    EXPECT_EQ(webUI->actions(), (std::vector<std::string>{"WIFI_STATE", "CELLULAR_DATA_STATE"}));
    // The service held true while the post said false, so true shows which of the two was read.
    EXPECT_EQ(webUI->events()[0]["extras"]["wifi_state"], true);
}

TEST_F(ConfigurationReporter, ChangesBeforeTheWebUIRegistersAreNeverReplayed) {
    platform::JsonLineOutput::shared().startCapture();
    auto queue = std::make_shared<platform::CommandQueue>(std::make_shared<platform::CommandDelegate>(), nullptr);
    queue->registerPlugin(WebIntent::serviceName, std::make_shared<WebIntent>());
    auto unconnected = DeviceConfigurationManager::make();  // as the shell's life-event handler keeps one

    // Posted while no listener is registered; the single captured line after the registration
    // shows that it was dropped and not queued.
    changed("GPS_REASON");
    queue->handleLine(R"({"callbackId": "listener", "service": "WebIntent", "action": "onNewIntent", "arguments": []})");
    loop.runPending();
    auto lines = platform::JsonLineOutput::shared().capturedLines();
    ASSERT_EQ(lines.size(), 1u) << "only the answer to the registration";

    telemetry::ComunicationService::sharedInstance().gps_state = false;
    changed("GPS_REASON");
    lines = platform::JsonLineOutput::shared().capturedLines();
    ASSERT_EQ(lines.size(), 2u) << "one event, from the shared reporter only";
    EXPECT_EQ(lines[1]["message"], (json{{"Action", "GPS_STATE"}, {"extras", {{"gps_state", false}}}}));
}

TEST_F(ConfigurationReporter, ANetworkChangeSeenByTheRecorderReachesTheWebUI) {
    // Reports of the monitoring's start may come first: wait for the state each change brings.
    const auto wifiReported = [this](bool on) {
        // Looks through all events and not just the last, since other reports may arrive around
        // the awaited one.
        for (const auto& event : webUI->events())
            if (event == json{{"Action", "WIFI_STATE"}, {"extras", {{"wifi_state", on}}}}) return true;
        return false;
    };
    // Starts from no connection, so that going to wifi below is a real change.
    platform::Reachability::setConnection(platform::Reachability::Connection::none);
    manager.start();  // the recorder watches the network from here on
    platform::Reachability::setConnection(platform::Reachability::Connection::wifi);
    EXPECT_TRUE(loop.runUntil([&] { return wifiReported(true); }, std::chrono::seconds(10)));

    // A false report from before the connection came up would otherwise end the second wait at
    // once.
    webUI->clear();
    platform::Reachability::setConnection(platform::Reachability::Connection::none);
    EXPECT_TRUE(loop.runUntil([&] { return wifiReported(false); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace app
