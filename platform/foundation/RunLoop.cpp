#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"

namespace platform {

struct Timer::Loop {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::map<std::pair<double, uint64_t>, std::shared_ptr<Timer>> timers;
    std::deque<std::function<void()>> blocks;
    uint64_t nextKey = 1;
    bool stopped = false;

    void insert(const std::shared_ptr<Timer>& timer) {
        timer->key_ = nextKey++;
        timers.emplace(std::make_pair(timer->fireDate_, timer->key_), timer);
    }
};

namespace {
std::atomic<std::thread::id> mainThread{};

// A failure in a callback is logged, never carried across a loop turn.
void runGuarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Console::logger("platform")->error("run loop: uncaught error in callback: {}", e.what());
    } catch (...) {
        Console::logger("platform")->error("run loop: uncaught error in callback");
    }
}
}  // namespace

Timer::Timer(std::weak_ptr<Loop> loop, double interval, bool repeats, Callback callback)
    : loop_(std::move(loop)), interval_(interval), repeats_(repeats), callback_(std::move(callback)) {}

void Timer::invalidate() {
    auto loop = loop_.lock();
    if (!loop) {
        valid_ = false;
        return;
    }
    std::lock_guard lock(loop->mutex);
    if (!valid_) return;
    valid_ = false;
    loop->timers.erase({fireDate_, key_});
}

bool Timer::isValid() const {
    auto loop = loop_.lock();
    if (!loop) return false;
    std::lock_guard lock(loop->mutex);
    return valid_;
}

double Timer::fireDate() const {
    auto loop = loop_.lock();
    if (!loop) return fireDate_;
    std::lock_guard lock(loop->mutex);
    return fireDate_;
}

RunLoop::RunLoop() : loop_(std::make_shared<Timer::Loop>()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
    static RunLoop* loop = [] {
        std::thread::id none{};
        mainThread.compare_exchange_strong(none, std::this_thread::get_id());
        return new RunLoop();  // process lifetime: worker threads may still post to it at exit
    }();
    return *loop;
}

bool RunLoop::isMainThread() {
    main();
    return mainThread.load() == std::this_thread::get_id();
}

RunLoop& RunLoop::current() {
    if (isMainThread()) return main();
    thread_local RunLoop loop;
    return loop;
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(double interval, bool repeats, Timer::Callback callback) {
    std::shared_ptr<Timer> timer(new Timer(loop_, interval, repeats, std::move(callback)));
    timer->fireDate_ = Clock::nowSeconds() + interval;
    {
        std::lock_guard lock(loop_->mutex);
        loop_->insert(timer);
    }
    loop_->wake.notify_all();
    return timer;
}

void RunLoop::post(std::function<void()> block) {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->blocks.push_back(std::move(block));
    }
    loop_->wake.notify_all();
}

bool RunLoop::drainBlocks() {
    bool ran = false;
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(loop_->mutex);
            if (loop_->blocks.empty()) break;
            block = std::move(loop_->blocks.front());
            loop_->blocks.pop_front();
        }
        runGuarded(block);
        ran = true;
    }
    return ran;
}

// Fires the earliest timer due at or before `until`, if any.
bool RunLoop::fireNextDue(double until) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(loop_->mutex);
        if (loop_->timers.empty()) return false;
        auto first = loop_->timers.begin();
        if (first->first.first > until) return false;
        timer = first->second;
        loop_->timers.erase(first);
    }
    auto& clock = Clock::shared();
    if (clock.isManual() && clock.seconds() < timer->fireDate_)
        static_cast<ManualClock&>(clock).set(timer->fireDate_);
    runGuarded([&] { timer->callback_(*timer); });
    std::lock_guard lock(loop_->mutex);
    if (timer->valid_ && timer->repeats_) {
        // A repeating timer keeps its cadence; a zero interval would spin, so it steps a millisecond.
        double step = timer->interval_ > 0 ? timer->interval_ : 0.001;
        timer->fireDate_ += step;
        // Intervals missed while the loop was held up (a suspension) are skipped, not fired in a
        // burst: the next date is the first one on the cadence after now.
        const double now = Clock::nowSeconds();
        if (timer->fireDate_ <= now) timer->fireDate_ += (std::floor((now - timer->fireDate_) / step) + 1) * step;
        loop_->insert(timer);
    } else {
        timer->valid_ = false;
    }
    return true;
}

bool RunLoop::runPending() {
    bool ran = drainBlocks();
    double now = Clock::nowSeconds();
    // Only timers due when the turn began: a timer re-armed for "now" waits for the next turn.
    while (fireNextDue(now)) {
        ran = true;
        drainBlocks();
    }
    return ran;
}

void RunLoop::advance(double seconds) {
    auto& clock = Clock::shared();
    double target = clock.seconds() + seconds;
    drainBlocks();
    while (fireNextDue(target)) drainBlocks();
    if (clock.isManual() && clock.seconds() < target) static_cast<ManualClock&>(clock).set(target);
    drainBlocks();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds realDeadline) {
    auto deadline = std::chrono::steady_clock::now() + realDeadline;
    for (;;) {
        runPending();
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(loop_->mutex);
        auto wait = std::chrono::milliseconds(5);
        if (loop_->blocks.empty()) loop_->wake.wait_for(lock, wait);
    }
}

void RunLoop::run() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopped = false;
    }
    for (;;) {
        runPending();
        std::unique_lock lock(loop_->mutex);
        if (loop_->stopped) return;
        if (!loop_->blocks.empty()) continue;
        double wait = 0.05;
        if (!loop_->timers.empty() && !Clock::shared().isManual())
            wait = std::max(0.0, std::min(wait, loop_->timers.begin()->first.first - Clock::nowSeconds()));
        loop_->wake.wait_for(lock, std::chrono::duration<double>(wait));
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopped = true;
    }
    loop_->wake.notify_all();
}

std::size_t RunLoop::timerCount() const {
    std::lock_guard lock(loop_->mutex);
    return loop_->timers.size();
}

void RunLoop::reset() {
    std::map<std::pair<double, uint64_t>, std::shared_ptr<Timer>> timers;
    std::deque<std::function<void()>> blocks;
    {
        std::lock_guard lock(loop_->mutex);
        for (auto& [key, timer] : loop_->timers) timer->valid_ = false;
        timers.swap(loop_->timers);
        blocks.swap(loop_->blocks);
        loop_->stopped = false;
    }
}

}  // namespace platform
