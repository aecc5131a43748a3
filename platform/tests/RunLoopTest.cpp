#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

using platform::Clock;
using platform::RunLoop;
using platform::Timer;

class RunLoopTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    RunLoop& loop = RunLoop::main();
};

TEST_F(RunLoopTest, FiresDueTimersInOrderWithTheClockAtTheirFireDate) {
    std::vector<std::pair<std::string, double>> fired;
    double start = Clock::nowSeconds();
    loop.scheduleTimer(3, false, [&](Timer&) { fired.emplace_back("three", Clock::nowSeconds() - start); });
    loop.scheduleTimer(1, false, [&](Timer&) { fired.emplace_back("one", Clock::nowSeconds() - start); });
    loop.scheduleTimer(2, true, [&](Timer&) { fired.emplace_back("every two", Clock::nowSeconds() - start); });

    loop.advance(5);

    std::vector<std::pair<std::string, double>> expected = {
        {"one", 1}, {"every two", 2}, {"three", 3}, {"every two", 4}};
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(Clock::nowSeconds() - start, 5);
}

TEST_F(RunLoopTest, TimerNotYetDueDoesNotFire) {
    int count = 0;
    loop.scheduleTimer(10, false, [&](Timer&) { ++count; });
    loop.advance(9.999);
    EXPECT_EQ(count, 0);
    loop.advance(0.001);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(RunLoopTest, ARepeatingTimerThatFellBehindFiresOnceAndKeepsItsCadence) {
    std::vector<double> fired;
    const double start = Clock::nowSeconds();
    loop.scheduleTimer(5, true, [&](Timer&) { fired.push_back(Clock::nowSeconds() - start); });
    // A suspension: a minute passes while the loop runs nothing.
    env.clock().advance(62);
    loop.runPending();
    EXPECT_EQ(fired, std::vector<double>{62}) << "one fire for the missed intervals, not twelve";
    loop.advance(2);
    EXPECT_EQ(fired.size(), 1u) << "the next date stays on the cadence: 65, not 67";
    loop.advance(1);
    EXPECT_EQ(fired, (std::vector<double>{62, 65}));
}

TEST_F(RunLoopTest, RepeatingTimerInvalidatedFromInsideItselfStops) {
    int count = 0;
    loop.scheduleTimer(1, true, [&](Timer& t) {
        if (++count == 3) t.invalidate();
    });
    loop.advance(10);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(RunLoopTest, TimerInvalidatedByAnEarlierTimerNeverFires) {
    bool laterFired = false;
    auto later = loop.scheduleTimer(2, false, [&](Timer&) { laterFired = true; });
    loop.scheduleTimer(1, false, [&](Timer&) { later->invalidate(); });
    loop.advance(3);
    EXPECT_FALSE(laterFired);
    EXPECT_FALSE(later->isValid());
}

TEST_F(RunLoopTest, TimerScheduledFromATimerFiresInTheSameAdvanceWhenDue) {
    std::vector<int> order;
    loop.scheduleTimer(1, false, [&](Timer&) {
        order.push_back(1);
        loop.scheduleTimer(1, false, [&](Timer&) { order.push_back(2); });
    });
    loop.advance(2.5);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(RunLoopTest, AThrowingTimerDoesNotStopTheLoop) {
    int after = 0;
    loop.scheduleTimer(1, false, [](Timer&) { throw std::runtime_error("boom"); });
    loop.scheduleTimer(2, false, [&](Timer&) { ++after; });
    loop.advance(3);
    EXPECT_EQ(after, 1);
}

TEST_F(RunLoopTest, RunUntilSeesWorkPostedFromAnotherThread) {
    std::atomic<bool> done{false};
    platform::DispatchQueue queue("worker");
    queue.async([&] { RunLoop::main().post([&] { done = true; }); });
    EXPECT_TRUE(loop.runUntil([&] { return done.load(); }, std::chrono::seconds(2)));
}

TEST_F(RunLoopTest, RunUntilGivesUpAtTheRealDeadline) {
    EXPECT_FALSE(loop.runUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST_F(RunLoopTest, SerialQueueRunsBlocksInOrderOnOneThread) {
    platform::DispatchQueue queue("serial");
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    queue.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(RunLoopTest, AsyncAfterRunsOnTheQueueWhenTheClockPassesTheDelay) {
    platform::DispatchQueue queue("delayed");
    std::atomic<int> ran{0};
    queue.asyncAfter(5, [&] { ++ran; });
    loop.advance(4);
    queue.drain();
    EXPECT_EQ(ran.load(), 0);
    loop.advance(1);
    EXPECT_TRUE(loop.runUntil([&] { return ran.load() == 1; }, std::chrono::seconds(2)));
}

TEST_F(RunLoopTest, MainQueueBlocksRunOnTheMainLoop) {
    bool ran = false;
    platform::DispatchQueue::main().async([&] { ran = true; });
    EXPECT_FALSE(ran);
    loop.runPending();
    EXPECT_TRUE(ran);
}
