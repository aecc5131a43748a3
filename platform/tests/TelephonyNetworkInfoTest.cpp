/*
 * Checks that the radio access technology and the carrier, both set through static functions, show
 * up in an instance that already exists, and that a radio change posts a notification. The steps
 * build on one another: the post count runs on from the worker's change to the two made on the
 * test's own thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/NotificationCenter.h"
#include "platform/telephony/TelephonyNetworkInfo.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/foundation/Notification.h"

using platform::TelephonyNetworkInfo;

TEST(TelephonyNetworkInfo, ARadioChangeIsPostedOnTheThreadThatMadeIt) {
    platform::TestEnvironment env;
    TelephonyNetworkInfo info;
    EXPECT_FALSE(info.currentRadioAccessTechnology().has_value()) << "this machine has no radio";
    EXPECT_FALSE(info.subscriberCellularProvider().has_value());

    std::thread::id postedOn;
    int posts = 0;
    // The lambda writes these locals by reference from the worker thread. The join() below orders
    // those writes before the reads, so no lock is needed.
    platform::NotificationCenter::defaultCenter().addObserver(nullptr, TelephonyNetworkInfo::radioAccessTechnologyDidChangeNotification,
                                                              [&](const auto&) {
                                                                  ++posts;
                                                                  postedOn = std::this_thread::get_id();
                                                              });
    std::thread worker([] { TelephonyNetworkInfo::setRadioAccessTechnology(TelephonyNetworkInfo::radioAccessTechnologyLTE); });
    // Taken before join(), because a joined std::thread reports the empty id.
    auto workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(postedOn, workerId);
    EXPECT_EQ(info.currentRadioAccessTechnology(), std::string(TelephonyNetworkInfo::radioAccessTechnologyLTE));

    TelephonyNetworkInfo::setRadioAccessTechnology(TelephonyNetworkInfo::radioAccessTechnologyLTE);
    EXPECT_EQ(posts, 1) << "the same technology again is no change";
    // From LTE to no value is a change too, so the count goes from 1 to 2.
    TelephonyNetworkInfo::setRadioAccessTechnology(std::nullopt);
    EXPECT_EQ(posts, 2);

    TelephonyNetworkInfo::setSubscriberCellularProvider(platform::Carrier{"Carrier", "228", ""});
    ASSERT_TRUE(info.subscriberCellularProvider().has_value());
    EXPECT_EQ(info.subscriberCellularProvider()->mobileNetworkCode, std::string());
}
