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

// Pending timers are kept around the last date fired; a timer dated before it (the clock was
// set back, or a negative interval) must still fire by date, equal dates in scheduling order.
TEST_F(RunLoopTest, TimersDatedBeforeTheLastOneFiredKeepDateOrder) {
    std::vector<std::string> fired;
    auto record = [&](const char* name) { return [&fired, name](Timer&) { fired.emplace_back(name); }; };
    const double start = Clock::nowSeconds();
    loop.scheduleTimer(100, false, record("late"));
    loop.scheduleTimer(10, false, record("first"));
    loop.advance(10);
    ASSERT_EQ(fired, std::vector<std::string>{"first"});

    env.clock().set(start);  // back before the date just fired
    loop.scheduleTimer(5, false, record("b"));
    loop.scheduleTimer(1, false, record("a"));
    loop.scheduleTimer(5, false, record("b2"));
    loop.scheduleTimer(-3, false, record("overdue"));
    loop.scheduleTimer(50, false, record("middle"));
    loop.advance(100);
    const std::vector<std::string> expected{"first", "overdue", "a", "b", "b2", "middle", "late"};
    EXPECT_EQ(fired, expected);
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

// A repeating timer that stops itself and drops the last hold on itself in its callback: what the
// callback held goes after the loop's lock is let go, so its release may use the loop.
TEST_F(RunLoopTest, ARepeatingTimerReleasedByItsOwnCallbackMayReachTheLoopAsItGoes) {
    struct Reaches {
        RunLoop& loop;
        ~Reaches() { loop.scheduleTimer(100, false, [](Timer&) {}); }
    };
    for (const bool byTurns : {false, true}) {
        SCOPED_TRACE(byTurns ? "run pending" : "advance");
        auto reaches = std::make_shared<Reaches>(Reaches{loop});
        std::shared_ptr<Timer> held;
        int fired = 0;
        held = loop.scheduleTimer(1, true, [&fired, &held, reaches](Timer& timer) {
            ++fired;
            timer.invalidate();
            held.reset();
        });
        reaches.reset();
        if (byTurns) {
            env.clock().advance(1);
            loop.runPending();
        } else {
            loop.advance(1);
        }
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(held, nullptr);
    }
}

TEST_F(RunLoopTest, TimerInvalidatedByAnEarlierTimerNeverFires) {
    bool laterFired = false;
    auto later = loop.scheduleTimer(2, false, [&](Timer&) { laterFired = true; });
    loop.scheduleTimer(1, false, [&](Timer&) { later->invalidate(); });
    loop.advance(3);
    EXPECT_FALSE(laterFired);
    EXPECT_FALSE(later->isValid());
}

// A turn takes every timer due at its start together: one invalidated by a timer fired before it
// in that turn must still be skipped, a repeating one included, and what its callback holds let go.
TEST_F(RunLoopTest, ATurnSkipsTimersInvalidatedByAnEarlierTimerOfTheSameTurn) {
    std::vector<std::string> fired;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto later = loop.scheduleTimer(2, false, [&fired, held](Timer&) { fired.emplace_back("later"); });
    held.reset();
    auto repeating = loop.scheduleTimer(2, true, [&](Timer&) { fired.emplace_back("repeating"); });
    auto last = loop.scheduleTimer(3, false, [&](Timer&) { fired.emplace_back("last"); });
    loop.scheduleTimer(1, false, [&](Timer&) {
        fired.emplace_back("first");
        later->invalidate();
        repeating->invalidate();
        loop.scheduleTimer(0, false, [&](Timer&) { fired.emplace_back("scheduled now"); });
    });
    env.clock().advance(5);  // all four are due when the turn begins

    EXPECT_TRUE(loop.runPending());
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "last"}));
    EXPECT_FALSE(later->isValid());
    EXPECT_FALSE(repeating->isValid());
    EXPECT_TRUE(watch.expired()) << "the skipped timer's callback is let go";
    EXPECT_EQ(loop.timerCount(), 1u) << "only the timer scheduled during the turn is left";

    loop.runPending();
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "last", "scheduled now"})) << "it fires at the next turn";
    EXPECT_EQ(loop.timerCount(), 0u) << "the invalidated repeating timer was not armed again";
}

TEST_F(RunLoopTest, InvalidatingManyTimersLeavesTheOthersFiringInOrder) {
    std::vector<int> fired;
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<int> expected;
    for (int i = 0; i < 300; ++i) {
        const double interval = (i * 37) % 50;  // many equal dates: those keep their scheduling order
        timers.push_back(loop.scheduleTimer(interval, false, [&fired, i](Timer&) { fired.push_back(i); }));
    }
    for (int i = 0; i < 300; ++i)
        if (i % 7 != 0) timers[static_cast<std::size_t>(i)]->invalidate();
    for (int date = 0; date < 50; ++date)
        for (int i = 0; i < 300; i += 7)
            if ((i * 37) % 50 == date) expected.push_back(i);
    EXPECT_EQ(loop.timerCount(), expected.size());
    loop.advance(60);
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(RunLoopTest, InvalidatingAPendingTimerReleasesWhatItsCallbackHolds) {
    auto resource = std::make_shared<int>(1);
    std::weak_ptr<int> watch = resource;
    auto timer = loop.scheduleTimer(10, false, [resource](Timer&) {});
    resource.reset();
    ASSERT_FALSE(watch.expired());
    timer->invalidate();
    EXPECT_TRUE(watch.expired()) << "not only once the timer's date has passed";
    loop.advance(20);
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

// advance() takes the next timer under the lock that arms the fired one again; blocks a timer posted
// must still run before that, so what they schedule or invalidate counts.
TEST_F(RunLoopTest, BlocksPostedByATimerRunBeforeAdvanceTakesTheNextTimer) {
    std::vector<std::string> fired;
    std::shared_ptr<Timer> second;
    loop.scheduleTimer(1, true, [&](Timer&) {
        fired.emplace_back("every second");
        if (fired.size() > 1) return;
        loop.post([&] {
            loop.scheduleTimer(0, false, [&](Timer&) { fired.emplace_back("scheduled by a block"); });
            second->invalidate();
        });
    });
    second = loop.scheduleTimer(1.5, false, [&](Timer&) { fired.emplace_back("invalidated by a block"); });
    loop.advance(2.5);
    EXPECT_EQ(fired, (std::vector<std::string>{"every second", "scheduled by a block", "every second"}));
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

// A loop that waits for a worker hears its end at once even when the worker posts nothing back:
// the wait below would otherwise last its whole bound and answer false.
TEST_F(RunLoopTest, AWorkerThatPostsNothingStillEndsAWaitForBlocks) {
    platform::DispatchQueue queue("silent");
    queue.async([] {});
    queue.drain();
    EXPECT_TRUE(loop.waitForBlocks(std::chrono::seconds(60)));
}

TEST_F(RunLoopTest, AnInterruptEndsTheTurnBeforeTheNextBlockAndTheRestRunsAtTheNext) {
    std::vector<int> ran;
    loop.post([&] {
        ran.push_back(1);
        loop.interrupt();
    });
    loop.post([&] { ran.push_back(2); });
    loop.post([&] { ran.push_back(3); });
    loop.runPending();
    EXPECT_EQ(ran, std::vector<int>{1});
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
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

// Enough timers for many heap levels and several pool chunks, with callbacks that schedule and
// invalidate others while the clock moves: each fires once, at its own date, in order of date and,
// for equal dates, in the order they were scheduled.
TEST_F(RunLoopTest, ManyTimersFireInOrderWhileCallbacksScheduleAndInvalidateOthers) {
    struct Fire {
        double at;
        std::size_t id;
    };
    std::vector<Fire> fired;
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<double> dates;
    std::vector<bool> invalidated;
    std::function<void(double)> schedule = [&](double delay) {
        const std::size_t id = timers.size();
        dates.push_back(Clock::nowSeconds() + delay);
        invalidated.push_back(false);
        timers.push_back(loop.scheduleTimer(delay, false, [&, id](Timer&) {
            fired.push_back({Clock::nowSeconds(), id});
            if (id % 5 == 0) schedule(static_cast<double>(id * 13 % 7));  // may be due now: fires in this advance
            if (id % 11 == 0 && id + 1 < timers.size() && timers[id + 1]->isValid()) {
                timers[id + 1]->invalidate();
                invalidated[id + 1] = true;
            }
        }));
    };
    const std::size_t count = 20000;
    for (std::size_t i = 0; i < count; ++i) schedule(static_cast<double>(i * 7919 % 300) / 4.0);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 3 == 0) continue;  // two in three go before anything fires: their entries are dropped in bulk
        timers[i]->invalidate();
        invalidated[i] = true;
    }
    const double end = Clock::nowSeconds() + 60;
    loop.advance(60);

    std::vector<int> fires(timers.size(), 0);
    for (std::size_t k = 0; k < fired.size(); ++k) {
        const Fire& f = fired[k];
        ++fires[f.id];
        EXPECT_EQ(f.at, dates[f.id]) << "timer " << f.id << " runs with the clock at its date";
        if (k > 0) {
            const Fire& before = fired[k - 1];
            ASSERT_TRUE(before.at < f.at || (before.at == f.at && before.id < f.id))
                << "timer " << f.id << " fired after " << before.id;
        }
    }
    std::size_t waiting = 0;
    for (std::size_t id = 0; id < timers.size(); ++id) {
        const bool due = dates[id] <= end && !invalidated[id];
        if (!due && !invalidated[id]) ++waiting;
        EXPECT_EQ(fires[id], due ? 1 : 0) << "timer " << id;
    }
    EXPECT_EQ(loop.timerCount(), waiting);
}

// A worker thread's loop goes away with its thread; timers it made may still be held elsewhere
// and released later, each from where the pool that holds them must still be alive.
TEST_F(RunLoopTest, TimersOfAWorkerLoopOutliveTheLoopAndItsThread) {
    auto resource = std::make_shared<int>(1);
    std::weak_ptr<int> watch = resource;
    std::shared_ptr<Timer> pending;
    std::shared_ptr<Timer> done;
    std::thread worker([&] {
        auto& own = RunLoop::current();
        pending = own.scheduleTimer(10, true, [resource](Timer&) {});
        done = own.scheduleTimer(1, false, [](Timer&) {});
        own.advance(2);
    });
    worker.join();
    resource.reset();

    EXPECT_FALSE(pending->isValid()) << "its loop is gone";
    EXPECT_FALSE(done->isValid());
    pending->invalidate();
    done.reset();
    pending.reset();
    EXPECT_TRUE(watch.expired());
}
