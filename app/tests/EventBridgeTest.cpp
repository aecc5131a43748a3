/*
 * Checks that a manager without a bridge drops its events for good: a bridge set afterwards
 * receives the second of two equal events and not the first.
 */
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/EventBridgeDouble.h"
#include "app/web/EventBridge.h"

namespace app {
namespace {

class ReportingManager : public BridgedManager {
public:
    void raise(const char* action) { reportToBridge(nlohmann::json{{"Action", action}}); }
};

TEST(EventBridge, AManagerReportsOnlyOnceItsBridgeIsSet) {
    ReportingManager manager;
    manager.raise("ACTION_TRIP_STOP");  // no bridge yet: dropped, nothing thrown

    auto bridge = std::make_shared<testing::EventBridgeDouble>();
    manager.setBridge(bridge);
    manager.raise("ACTION_TRIP_STOP");
    EXPECT_EQ(bridge->actions(), (std::vector<std::string>{"ACTION_TRIP_STOP"}));
    // The manager hands back the very bridge it was given.
    EXPECT_EQ(manager.bridge(), bridge);
}

}  // namespace
}  // namespace app
