/*
 * Checks when a monitor posts its change notification and what it then answers about the route.
 * The observer appends to two vectors that grow in step, one entry each per report. Reports wait
 * for the main loop, so a test starts a monitor or sets the connection, calls runPending() and
 * only then reads the vectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/Reachability.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/foundation/Notification.h"

using platform::Reachability;

class ReachabilityTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::vector<const void*> senders;
    std::vector<bool> onMain;

    void observe() {
        platform::NotificationCenter::defaultCenter().addObserver(this, Reachability::changedNotification, [this](const auto& n) {
            senders.push_back(std::get<const void*>(n.sender));
            onMain.push_back(platform::RunLoop::isMainThread());
        });
    }
};

TEST_F(ReachabilityTest, ReportsTheCurrentRouteOnceAfterStartThenEachChangeOnTheMainThread) {
    observe();
    auto monitor = Reachability::forInternetConnection();
    ASSERT_TRUE(monitor->startNotifier());
    EXPECT_TRUE(senders.empty()) << "the first report comes at the main loop's next turn";
    loop.runPending();
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], monitor.get());
    EXPECT_TRUE(monitor->isReachableViaWiFi()) << "this machine counts as on Wi-Fi";

    // The join puts this change before the one below, so the second call sets a value already in
    // force. The report must still arrive on the main thread although a worker made the change.
    std::thread([] { Reachability::setConnection(Reachability::Connection::cellular); }).join();
    Reachability::setConnection(Reachability::Connection::cellular);  // no change, no report
    loop.runPending();
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
    EXPECT_TRUE(monitor->isReachable());
    EXPECT_TRUE(monitor->isReachableViaWWAN());
    EXPECT_FALSE(monitor->isReachableViaWiFi());
}

TEST_F(ReachabilityTest, AStoppedOrDestroyedMonitorReportsNothingMore) {
    observe();
    auto monitor = Reachability::forInternetConnection();
    monitor->startNotifier();
    monitor.reset();  // its first report is still queued
    loop.runPending();
    EXPECT_TRUE(senders.empty());

    auto stopped = Reachability::forInternetConnection();
    stopped->startNotifier();
    // This turn delivers the first report, so the count of 1 below is that report and the change
    // to none adds nothing.
    loop.runPending();
    stopped->stopNotifier();
    Reachability::setConnection(Reachability::Connection::none);
    loop.runPending();
    EXPECT_EQ(senders.size(), 1u);
    // Stopping ends the reports, not the answers: the route is still the current one.
    EXPECT_FALSE(stopped->isReachable());
}
