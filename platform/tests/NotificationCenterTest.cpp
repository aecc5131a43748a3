/*
 * Checks which observers a post reaches, when a payload is built, and what removal guarantees
 * while handlers run. Observers are registered under an owner's address or under null; an owner's
 * registrations go together, a single one by the token addObserver() returns. Handlers run inside
 * post(), on the posting thread, so a removal can meet a running handler: from another thread it
 * waits for it, from within the handler it must not. The last test runs in a child process because
 * it has to see what happens at exit.
 */
#include <atomic>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

using platform::Notification;
using platform::NotificationCenter;

// The centre is shared by the whole process, and several tests leave handlers registered that
// capture their locals. Registrations must therefore not outlive a test, and the tests that expect
// observerCount() to be 0 rely on that too.
class NotificationCenterTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    NotificationCenter& center = NotificationCenter::defaultCenter();
};

TEST_F(NotificationCenterTest, DeliversByNameAndSender) {
    int a = 0, b = 0;
    std::vector<std::string> senders;
    // Only the address matters, as the identity to remove by; the value is not used.
    int owner = 0;
    center.addObserver(&owner, "A", [&](const Notification&) { ++a; });
    center.addObserver(&owner, "B", [&](const Notification& n) {
        ++b;
        senders.push_back(std::get<std::string>(n.sender));
    }, std::string("tag"));

    center.post("A");
    center.post("B", std::string("tag"));
    center.post("B", std::string("other"));
    // A post without a sender does not match an observer that asked for one, so of the three posts
    // of B only the tagged one counts.
    center.post("B");

    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(senders, std::vector<std::string>{"tag"});
}

TEST_F(NotificationCenterTest, CarriesUserInfo) {
    nlohmann::json seen;
    center.addObserver(nullptr, "N", [&](const Notification& n) { seen = n.userInfo; });
    center.post("N", {}, {{"data", 42}});
    EXPECT_EQ(seen["data"], 42);
}

TEST_F(NotificationCenterTest, ALazyPayloadIsBuiltOnlyForAHandlerThatReadsIt) {
    int built = 0;
    // Counts its own runs, which shows whether and how often the centre built the payload.
    auto make = [&] {
        ++built;
        return nlohmann::json{{"data", 42}};
    };
    int ignored = 0;
    // Adds 1 only if the payload is null, so ignored == 1 shows that the handler was called and
    // got no payload.
    center.addObserver(nullptr, "N", [&](const Notification& n) { ignored += n.userInfo.is_null(); }, {},
                       NotificationCenter::UserInfoUse::ignores);
    center.postLazily("N", {}, make);
    center.postLazily("Other", {}, make);
    EXPECT_EQ(built, 0);
    EXPECT_EQ(ignored, 1);

    std::vector<nlohmann::json> seen;
    center.addObserver(nullptr, "N", [&](const Notification& n) { seen.push_back(n.userInfo); });
    center.addObserver(nullptr, "N", [&](const Notification& n) { seen.push_back(n.userInfo); });
    // Three observers of N are registered by now, one ignoring the payload and two reading it;
    // built goes from 0 to 1, not to 2.
    center.postLazily("N", {}, make);
    EXPECT_EQ(built, 1) << "once for all the handlers that read it";
    EXPECT_EQ(seen, (std::vector<nlohmann::json>(2, nlohmann::json{{"data", 42}})));
}

TEST_F(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalledAgain) {
    int first = 0, second = 0;
    int firstOwner = 0, secondOwner = 0;
    center.addObserver(&firstOwner, "N", [&](const Notification&) {
        ++first;
        // The second observer is registered later, so it is removed while the post that would
        // reach it is still under way.
        center.removeObserver(&secondOwner);
        center.removeObserver(&firstOwner);
    });
    center.addObserver(&secondOwner, "N", [&](const Notification&) { ++second; });

    center.post("N");
    center.post("N");

    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(NotificationCenterTest, RemovingAnObserverDropsAllItsRegistrations) {
    int owner = 0, calls = 0;
    center.addObserver(&owner, "A", [&](const Notification&) { ++calls; });
    center.addObserver(&owner, "B", [&](const Notification&) { ++calls; });
    // Has no owner, so removing the owner leaves it in place and it alone answers the next post of
    // A.
    auto kept = center.addObserver(nullptr, "A", [&](const Notification&) { ++calls; });
    center.removeObserver(&owner);
    center.post("A");
    center.post("B");
    EXPECT_EQ(calls, 1);
    center.removeRegistration(kept);
    center.post("A");
    EXPECT_EQ(calls, 1);
}

TEST_F(NotificationCenterTest, AThrowingObserverDoesNotStopDelivery) {
    int later = 0;
    // Registered first, so the other handler is reached only if delivery goes on after the
    // exception.
    center.addObserver(nullptr, "N", [](const Notification&) { throw std::runtime_error("observer failed"); });
    center.addObserver(nullptr, "N", [&](const Notification&) { ++later; });
    EXPECT_NO_THROW(center.post("N"));
    EXPECT_EQ(later, 1);
}

// Spins until `done` holds or a real deadline passes.
template <class Predicate>
bool within(Predicate done) {
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(NotificationCenterTest, RemovalWaitsForAHandlerRunningOnAnotherThread) {
    int owner = 0;
    std::atomic<bool> entered{false}, finished{false};
    center.addObserver(&owner, "radio", [&](const Notification&) {
        entered = true;
        // Goes on only once the removal waits for it (bounded, for a removal that does not wait).
        within([&] { return center.waitingRemovals() > 0; });
        finished = true;
    });
    std::thread poster([&] { center.post("radio"); });
    // The handler must be running before the removal starts; a removal that came first would leave
    // it uncalled and finished false.
    ASSERT_TRUE(within([&] { return entered.load(); }));

    center.removeObserver(&owner);
    EXPECT_TRUE(finished) << "the removal returned while the handler still ran";
    poster.join();
    EXPECT_EQ(center.waitingRemovals(), 0u);
}

// Waiting here for the running handler would deadlock, since the handler itself makes the removal.
// The second post then finds no observer, so calls stays at 1.
TEST_F(NotificationCenterTest, AHandlerMayRemoveItselfWithoutWaitingForItself) {
    int owner = 0;
    int calls = 0;
    center.addObserver(&owner, "once", [&](const Notification&) {
        ++calls;
        center.removeObserver(&owner);
    });
    std::thread poster([&] {
        center.post("once");
        center.post("once");
    });
    // The join also makes the plain int calls, written on the other thread, readable here.
    poster.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(center.observerCount(), 0u);
}

// Singletons of the libraries remove their observers in their own destructors, and those run at
// exit, in an order across libraries nobody chooses: the default centre must still be there then.
// Seen through a handler's capture, which only a destroyed centre would release at exit.
TEST(NotificationCenterAtExit, TheDefaultCentreIsStillThereWhenExitHandlersRun) {
    struct Released {
        // Turns a release at exit into exit code 3, where the test expects 0. _Exit() ends the
        // process at once, so no later handler can change the code.
        ~Released() { std::_Exit(3); }
    };
    // The local pointer goes out of scope before exit() is called, so the copy inside the handler
    // is by then the only owner of the object.
    EXPECT_EXIT(
        {
            static int observer = 0;
            {
                auto capture = std::make_shared<Released>();
                NotificationCenter::defaultCenter().addObserver(&observer, "kept", [capture](const Notification&) {});
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
