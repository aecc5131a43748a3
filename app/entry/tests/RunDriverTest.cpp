// When a run on the manual clock moves time, waits, ends, or gives up waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "app/entry/CommandInput.h"
#include "app/entry/RunDriver.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/GpxPoint.h"
#include "platform/location/GpxReplay.h"
#include "platform/application/Application.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/Database.h"
#include "tools/tests/HeldStore.h"

namespace app {
namespace {

class RunDriverTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::RunLoop& loop = platform::RunLoop::main();
    const double start = env.clock().seconds();
};

// Termination's wait runs an answer that arrived even when its worker stopped counting just
// before the wait looked, and blocks that keep coming (a link posting its next exchange from each
// one) do not hold the wait past its deadline.
TEST_F(RunDriverTest, TheWaitAfterTerminationRunsEveryAnswerThatArrivedAndEndsAtItsDeadline) {
    using std::chrono::steady_clock;
    bool applied = false;
    bool answered = false;
    const bool settled = RunDriver::awaitTermination(steady_clock::now() + std::chrono::seconds(60), [&]() -> std::size_t {
        if (!answered) {
            answered = true;
            loop.post([&] { applied = true; });
        }
        return 0;
    });
    EXPECT_TRUE(settled);
    EXPECT_TRUE(applied) << "the answer posted as its worker stopped counting";

    // The exchanges go on far longer than the wait may last; the bound only ends a wait that went wrong.
    const auto linkEnds = steady_clock::now() + std::chrono::seconds(60);
    std::function<void()> exchange = [&] {
        if (steady_clock::now() < linkEnds) loop.post(exchange);
    };
    loop.post(exchange);
    EXPECT_FALSE(RunDriver::awaitTermination(steady_clock::now() + std::chrono::milliseconds(50), [] { return std::size_t{0}; }));
    EXPECT_LT(steady_clock::now(), linkEnds) << "the wait ended while the exchanges still came";
    loop.reset();

    // Termination's own write waits out the whole time for a held store; the answer that arrived
    // behind it still runs, once the deadline has passed.
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(20);
    applied = false;
    loop.post([&] {
        while (steady_clock::now() <= deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bool followed = false;
    loop.post([&] {
        applied = true;
        loop.post([&] { followed = true; });
    });
    EXPECT_FALSE(RunDriver::awaitTermination(deadline, [] { return std::size_t{0}; }));
    EXPECT_TRUE(applied) << "the answer queued behind the held write";
    EXPECT_FALSE(followed) << "past the deadline only what had arrived runs, once";
    EXPECT_EQ(loop.blocksWaiting(), 1u);
    loop.reset();
}

// A stop ends a write that waits for a store another program holds, however long its busy wait.
TEST_F(RunDriverTest, AStopEndsAWriteWaitingForAStoreAnotherProgramHolds) {
    tools::Database::setBusyTimeoutForTests(10 * 60 * 1000);
    tools::Database db(tools::Database::defaultPath());
    db.execute("CREATE TABLE waits (x INTEGER)");
    tools::testing::HeldStore held(db.path());
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        try {
            db.execute("INSERT INTO waits VALUES (1)");
        } catch (const std::exception&) {
        }
        ended = true;
    });
    RunDriver driver({}, nullptr);
    driver.stop();
    // The bound only ends a wait that went wrong; the store is held all along it.
    for (const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !ended && std::chrono::steady_clock::now() < bound;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended) << "the write gave up while the store was still held";
    held.release();
    writer.join();
}

// Termination's own writes wait no longer than termination's wait for a store another program
// holds, on a run that ended by itself too.
TEST_F(RunDriverTest, TerminationsOwnWriteWaitsNoLongerThanTerminationForAHeldStore) {
    tools::Database::setBusyTimeoutForTests(10 * 60 * 1000);
    tools::Database db(tools::Database::defaultPath());
    db.execute("CREATE TABLE lastWords (x INTEGER)");
    struct Terminating : platform::ApplicationDelegate {
        tools::Database& db;
        std::optional<bool> refused;
        explicit Terminating(tools::Database& database) : db(database) {}
        void applicationWillTerminate() override {
            try {
                db.execute("INSERT INTO lastWords VALUES (1)");
                refused = false;
            } catch (const std::exception&) {
                refused = true;
            }
        }
    };
    auto delegate = std::make_shared<Terminating>(db);
    platform::Application::sharedApplication().setDelegate(delegate);
    tools::testing::HeldStore held(db.path());
    // Lets go only if the write waits far longer than termination may: it would then go through.
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return ended; })) held.release();
    });
    RunDriver::terminate();
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    done.notify_all();
    watchdog.join();
    ASSERT_TRUE(delegate->refused.has_value());
    EXPECT_TRUE(*delegate->refused) << "refused while the store was still held";
    platform::Application::sharedApplication().setDelegate(nullptr);
}

TEST_F(RunDriverTest, ARunWithNothingLeftEndsWithoutMovingTime) {
    bool fired = false;
    loop.scheduleTimer(5.0, false, [&](platform::Timer&) { fired = true; });
    RunDriver driver({}, nullptr);
    EXPECT_EQ(driver.run(), RunDriver::Outcome::finished);
    EXPECT_EQ(env.clock().seconds(), start);
    EXPECT_FALSE(fired);
}

TEST_F(RunDriverTest, WhatTheRunWaitsForMovesTimeTimerByTimerUntilItComes) {
    int ticks = 0;
    loop.scheduleTimer(10.0, true, [&](platform::Timer&) { ++ticks; });
    RunDriver::Sources sources;
    sources.tagDone = [&] { return ticks >= 3; };
    RunDriver driver(sources, nullptr);
    EXPECT_EQ(driver.run(), RunDriver::Outcome::finished);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(env.clock().seconds(), start + 30.0) << "each jump to the next timer, no further";
}

// Paced, the clock takes the same steps, each no sooner than the pace allows: a slower machine
// only makes the run last longer.
TEST_F(RunDriverTest, APacedRunTakesTheSameStepsNoSoonerThanRealTimeAllows) {
    std::vector<double> fired;
    loop.scheduleTimer(10.0, true, [&](platform::Timer&) { fired.push_back(env.clock().seconds() - start); });
    RunDriver::Sources sources;
    sources.tagDone = [&] { return fired.size() >= 3; };
    sources.pace = 300.0;
    RunDriver driver(sources, nullptr);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.run(), RunDriver::Outcome::finished);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(fired, (std::vector<double>{10.0, 20.0, 30.0})) << "set to each fire date";
    EXPECT_EQ(env.clock().seconds(), start + 30.0);
    EXPECT_GE(took, std::chrono::milliseconds(100)) << "30 s of clock at 300 times real time";
}

TEST_F(RunDriverTest, WithNothingScheduledThatCouldBringItTheRunGivesUpOnceItsTimeIsOut) {
    RunDriver::Sources sources;
    sources.tagDone = [] { return false; };
    RunDriver driver(sources, nullptr);
    EXPECT_EQ(driver.run(), RunDriver::Outcome::gaveUp);
    EXPECT_GT(env.clock().seconds(), start + RunDriver::settleLimit);
    EXPECT_NE(driver.leftOver().find("tag"), std::string::npos) << driver.leftOver();
}

// Work on a worker that never ends (a back end that takes a request and never answers) holds the
// manual clock still: the run gives up all the same once its real-time wait runs out.
TEST_F(RunDriverTest, WorkThatNeverEndsHoldsTheClockButTheRunGivesUpInRealTime) {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    bool ended = false;
    platform::DispatchQueue worker("test.held");
    worker.async([&] {
        std::unique_lock lock(mutex);
        // The bound only ends the wait: a run that never gives up fails below, not here.
        wake.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        ended = true;
    });
    RunDriver::Sources sources;
    sources.tagDone = [] { return false; };
    sources.realSettleLimit = std::chrono::milliseconds(200);
    RunDriver driver(sources, nullptr);
    const auto outcome = driver.run();
    bool endedWhileHeld = false;
    {
        std::lock_guard lock(mutex);
        endedWhileHeld = !ended;
        released = true;
    }
    wake.notify_all();
    worker.drain();
    EXPECT_TRUE(endedWhileHeld) << "the run waited for the work to end";
    EXPECT_EQ(outcome, RunDriver::Outcome::gaveUp);
    EXPECT_EQ(env.clock().seconds(), start) << "the clock never moved";
    EXPECT_NE(driver.leftOver().find("tag"), std::string::npos) << driver.leftOver();
}

// The real-time wait counts from the end of the input and the replay, as the clock's wait does: a
// replay that lasts longer in real time than the wait may last (its pace holds it back) still
// ends as a run whose outbox is empty ends.
TEST_F(RunDriverTest, TheRealTimeWaitCountsFromTheEndOfTheReplayNotFromTheStartOfTheRun) {
    auto point = [](double longitude, double seconds) {
        platform::GpxPoint p;
        p.coordinate = platform::Coordinate{0.0, longitude};
        p.time = seconds;
        return p;
    };
    platform::GpxReplay::Options options;
    options.parkedSeconds = 0.0;
    platform::GpxReplay replay({point(0.0, 1700000000.0), point(0.001, 1700000060.0)}, options);
    RunDriver::Sources sources;
    sources.replay = &replay;
    // 60 s of trace at 100 times real time: the replay lasts at least 0.6 s of real time.
    sources.pace = 100.0;
    sources.realSettleLimit = std::chrono::milliseconds(300);
    RunDriver driver(sources, nullptr);
    replay.start();
    const auto began = std::chrono::steady_clock::now();
    const auto outcome = driver.run();
    ASSERT_GT(std::chrono::steady_clock::now() - began, sources.realSettleLimit) << "the replay outlasted the wait";
    EXPECT_TRUE(replay.isFinished());
    EXPECT_EQ(outcome, RunDriver::Outcome::finished) << driver.leftOver();
}

TEST_F(RunDriverTest, WhileOnlyTheCommandInputIsLeftTimeStandsStill) {
    bool fired = false;
    loop.scheduleTimer(5.0, false, [&](platform::Timer&) { fired = true; });
    const auto fifo = env.dataDirectory() / "commands.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    CommandInput input(fifo.string());
    std::string received;
    input.start([&](const std::string& line) { received = line; });
    RunDriver::Sources sources;
    sources.input = &input;
    RunDriver driver(sources, nullptr);
    // The web UI speaks once, later, then goes: when is of no matter to what is checked.
    std::thread webUI([writer] {
        const std::string line = "{\"late\": true}\n";
        if (::write(writer, line.data(), line.size()) < 0) return;
        ::close(writer);
    });
    const auto outcome = driver.run();
    webUI.join();
    EXPECT_EQ(outcome, RunDriver::Outcome::finished);
    EXPECT_EQ(received, "{\"late\": true}");
    EXPECT_EQ(env.clock().seconds(), start);
    EXPECT_FALSE(fired);
}

TEST_F(RunDriverTest, StopEndsTheRunAtTheNextTurn) {
    RunDriver::Sources sources;
    sources.tagDone = [] { return false; };
    RunDriver driver(sources, nullptr);
    loop.scheduleTimer(60.0, false, [&](platform::Timer&) { driver.stop(); });
    EXPECT_EQ(driver.run(), RunDriver::Outcome::stopped);
    EXPECT_EQ(env.clock().seconds(), start + 60.0);
}

}  // namespace
}  // namespace app
