/*
 * Checks how a central manager reports the radio state to its delegate. Reports are queued and
 * reach the delegate when the main run loop runs, so the tests change the state first and look at
 * the recorder afterwards. A manager destroyed in between must stay silent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

using platform::CentralManager;
using platform::ManagerState;

namespace {
struct CentralRecorder : platform::CentralManagerDelegate {
    std::vector<ManagerState> states;
    void centralManagerDidUpdateState(CentralManager& central) override { states.push_back(central.state()); }
};

TEST(CentralManager, ReportsTheRadioStateOnItsQueueAtFirstAndAtEachChange) {
    platform::TestEnvironment env;
    auto& loop = platform::RunLoop::main();
    CentralRecorder recorder;
    CentralManager central(&recorder, nullptr, CentralManager::Options{false});
    EXPECT_EQ(central.state(), ManagerState::unknown);
    EXPECT_TRUE(recorder.states.empty()) << "the first report comes on the main queue, later";
    loop.runPending();

    // All four calls come before the loop runs. The repeated poweredOff adds no report, and each
    // report keeps the state of its own change; reading the state at delivery would give poweredOn
    // three times.
    CentralManager::setRadioState(ManagerState::poweredOff);
    CentralManager::setRadioState(ManagerState::poweredOff);
    CentralManager::setRadioState(ManagerState::unauthorized);
    CentralManager::setRadioState(ManagerState::poweredOn);
    loop.runPending();
    EXPECT_EQ(recorder.states, (std::vector<ManagerState>{ManagerState::poweredOn, ManagerState::poweredOff, ManagerState::unauthorized,
                                                          ManagerState::poweredOn}))
        << "powered on here by default; each change reported once, in order, with the state of its moment";
}

TEST(CentralManager, AManagerGoneBeforeItsReportRunsCallsNobody) {
    platform::TestEnvironment env;
    CentralRecorder recorder;
    {
        // The inner scope destroys the manager with reports still queued, while the recorder
        // outlives it and would show a late call.
        CentralManager central(&recorder, nullptr, CentralManager::Options{});
        CentralManager::setRadioState(ManagerState::poweredOff);
    }
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(recorder.states.empty());
}

}  // namespace
