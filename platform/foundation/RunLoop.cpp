#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/TimerPool.h"

namespace platform {

namespace {
// Starts fetching both cache lines of a timer's pool block.
void prefetchTimer(const Timer* timer) {
    __builtin_prefetch(timer);
    __builtin_prefetch(reinterpret_cast<const char*>(timer) + 64);
}
}  // namespace

// The loop's lock. It is held for a few instructions at a time, nearly always by the loop's own
// thread, and taken for every timer fired: a spin, yielding when it goes on, costs a fraction
// of a system mutex's lock and unlock there.
class SpinMutex {
public:
    void lock() noexcept {
        int spins = 0;
        while (locked_.exchange(true, std::memory_order_acquire)) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins > 64)
                    std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
                else
                    __builtin_ia32_pause();
#endif
            }
        }
    }
    bool try_lock() noexcept {
        return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

struct Timer::Loop {
    mutable SpinMutex mutex;
    std::condition_variable_any wake;
    std::deque<std::function<void()>> blocks;
    // The size of `blocks`, changed under the mutex and read without it: a loop turn that finds
    // none waiting takes no lock for them (it runs between every two timers).
    std::atomic<std::size_t> waiting{0};
    bool stopped = false;
    bool woken = false;
    std::atomic<bool> interrupted{false};
    // Where this loop's timers live; it outlives the loop while any of them does.
    TimerPool* pool = TimerPool::create();

    // Pending timers in a radix heap. Fire dates only move forward from the last one taken out
    // (a timer is due at the earliest when scheduled, and the loop takes the earliest first), so
    // each entry sits in the bucket named by the highest bit in which its date differs from that
    // last date; bucket 0 holds the entries of exactly that date. Taking the earliest empties
    // bucket 0 from the front; when it runs out, the lowest non-empty bucket is spread over the
    // lower ones around its earliest date. An entry is moved a few times in all, by sequential
    // passes, where a binary heap walks its depth through memory for every timer: the cost per
    // timer stays nearly flat from a handful of timers to a hundred thousand. Every pass keeps
    // the order of the entries it moves and equal dates always share a bucket, so timers of the
    // same date fire in the order they were scheduled. A timer with an entry is kept alive by
    // its `held_`; an invalidated timer's entry stays until a pass or a compaction drops it, so
    // invalidation never searches.
    struct Entry {
        uint64_t order;  // the fire date as an unsigned number of the same order
        Timer* timer;
    };
    static constexpr std::size_t bucketCount = 65;
    using Buckets = std::array<std::vector<Entry>, bucketCount>;
    Buckets buckets;
    std::size_t head = 0;   // bucket 0 is taken from this index on
    uint64_t occupied = 0;  // bit b - 1 set: bucket b (1 to 64) holds entries
    uint64_t last = 0;      // order of the last date taken out; every entry's order is at least this
    std::size_t entries = 0;  // entries held, including those of invalidated timers
    std::size_t live = 0;     // entries whose timer is still queued

    Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Entries hold their timers: a loop that goes away (a worker thread's) releases them.
    ~Loop() {
        forEachEntry(buckets, head, [](Entry& entry) {
            auto held = std::move(entry.timer->held_);
            entry.timer->queued_ = false;
        });
        pool->release();
    }

    // Doubles in the order of unsigned numbers: negatives flipped whole, positives above them.
    static uint64_t orderOf(double date) {
        uint64_t bits = 0;
        std::memcpy(&bits, &date, sizeof bits);
        return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
    }
    static std::size_t bucketOf(uint64_t order, uint64_t last) {
        return order == last ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(order ^ last));
    }

    void place(const Entry& entry) {
        const std::size_t bucket = bucketOf(entry.order, last);
        buckets[bucket].push_back(entry);
        if (bucket > 0) occupied |= uint64_t{1} << (bucket - 1);
    }

    // Every entry of `all`, bucket 0 from `from` on, in bucket order and in order within each.
    template <class Visit>
    static void forEachEntry(Buckets& all, std::size_t from, Visit visit) {
        for (std::size_t b = 0; b < bucketCount; ++b)
            for (std::size_t i = b == 0 ? from : 0; i < all[b].size(); ++i) visit(all[b][i]);
    }

    // An invalidated timer's entry goes; its callback is gone already, so nothing runs here.
    void drop(Entry& entry) {
        entry.timer->held_.reset();
        --entries;
    }

    void insert(std::shared_ptr<Timer> timer) {
        Timer* const queued = timer.get();
        queued->queued_ = true;
        // The entry's hold is the one handed in: a re-armed timer changes no count.
        queued->held_ = std::move(timer);
        // A date that is no number is due at once, as the earliest dates are.
        const uint64_t order = std::isnan(queued->fireDate_) ? last : orderOf(queued->fireDate_);
        if (order < last) rebase(order);
        place({order, queued});
        ++entries;
        ++live;
    }

    // A date before the last one taken out (the clock went back): every entry is placed again
    // around the new earliest date. Rare, and exact: the order of equal dates is kept.
    void rebase(uint64_t order) {
        auto old = std::move(buckets);
        const std::size_t oldHead = head;
        buckets = {};
        head = 0;
        occupied = 0;
        last = order;
        forEachEntry(old, oldHead, [&](const Entry& entry) { place(entry); });
    }

    // Brings the earliest live entries to the front of bucket 0; false when none is left.
    bool settle() {
        for (;;) {
            auto& zero = buckets[0];
            while (head < zero.size() && !zero[head].timer->queued_) drop(zero[head++]);
            if (head < zero.size()) return true;
            zero.clear();
            head = 0;
            if (occupied == 0) return false;
            const std::size_t b = static_cast<std::size_t>(__builtin_ctzll(occupied)) + 1;
            occupied &= ~(uint64_t{1} << (b - 1));
            auto& bucket = buckets[b];
            // Only the entries are read here, never the timers they point to (scattered in
            // memory): invalidated ones move along and are dropped at the front of bucket 0.
            uint64_t earliest = bucket.front().order;
            for (const Entry& entry : bucket) earliest = std::min(earliest, entry.order);
            // Every entry here shares the bits above b - 1 with the earliest: each moves to a
            // lower bucket, and never back into this one.
            last = earliest;
            for (const Entry& entry : bucket) place(entry);
            bucket.clear();
        }
    }

    // The earliest queued timer's fire date, after dropping invalidated entries before it.
    std::optional<double> firstDate() {
        if (!settle()) return std::nullopt;
        return buckets[0][head].timer->fireDate_;
    }

    // The earliest queued timer, taken out; call after firstDate() answered a date.
    std::shared_ptr<Timer> popFirst() {
        auto& zero = buckets[0];
        Timer* timer = zero[head++].timer;
        // Timers live scattered in memory: fetch the next ones to fire while this one runs.
        for (std::size_t i = head; i < zero.size() && i < head + 2; ++i) prefetchTimer(zero[i].timer);
        timer->queued_ = false;
        --live;
        --entries;
        return std::move(timer->held_);
    }

    // The earliest queued timer if it is due at or before `until`, taken out.
    std::shared_ptr<Timer> takeDue(double until) {
        const auto first = firstDate();
        if (!first || *first > until) return nullptr;
        return popFirst();
    }

    // A repeating timer that fired goes back in on its cadence, unless its callback (or another
    // thread) invalidated it meanwhile.
    // Answers the timer when it is not armed again, for the caller to release outside the lock
    // (its callback may hold what reaches back into the loop).
    [[nodiscard]] std::shared_ptr<Timer> rearm(std::shared_ptr<Timer> timer, double now) {
        if (!timer->valid_) return timer;
        // A zero interval would spin, so it steps a millisecond.
        const double step = timer->interval_ > 0 ? timer->interval_ : 0.001;
        timer->fireDate_ += step;
        // Intervals missed while the loop was held up (a suspension) are skipped, not fired in a
        // burst: the next date is the first one on the cadence after now.
        if (timer->fireDate_ <= now) timer->fireDate_ += (std::floor((now - timer->fireDate_) / step) + 1) * step;
        insert(std::move(timer));
        return nullptr;
    }

    // Takes a queued timer out without searching for it; answers its callback, to be destroyed
    // outside the lock (what it holds may reach back into the loop).
    Timer::Callback remove(Timer& timer) {
        if (!timer.queued_) return nullptr;
        timer.queued_ = false;
        --live;
        auto callback = std::move(timer.callback_);
        if (entries > 64 && entries > 2 * live) compact();
        return callback;
    }

    // Drops the entries of invalidated timers in one pass, keeping the order of the rest.
    void compact() {
        for (std::size_t b = 0; b < bucketCount; ++b) {
            auto& bucket = buckets[b];
            std::size_t kept = 0;
            for (std::size_t i = b == 0 ? head : 0; i < bucket.size(); ++i) {
                if (bucket[i].timer->queued_)
                    bucket[kept++] = bucket[i];
                else
                    drop(bucket[i]);
            }
            bucket.resize(kept);
            if (b > 0 && kept == 0) occupied &= ~(uint64_t{1} << (b - 1));
        }
        head = 0;
    }

    // Every timer out, invalidated; answers them, to be released outside the lock.
    std::vector<std::shared_ptr<Timer>> clear() {
        std::vector<std::shared_ptr<Timer>> all;
        all.reserve(entries);
        forEachEntry(buckets, head, [&](Entry& entry) {
            entry.timer->valid_ = false;
            entry.timer->queued_ = false;
            all.push_back(std::move(entry.timer->held_));
        });
        for (auto& bucket : buckets) bucket.clear();
        head = 0;
        occupied = 0;
        last = 0;
        entries = 0;
        live = 0;
        return all;
    }
};

namespace {
std::atomic<std::thread::id> mainThread{};
std::atomic<RunLoop*> mainLoop{nullptr};

// A failure in a callback is logged, never carried across a loop turn.
template <class Callable>
void runGuarded(Callable&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Console::logger("platform")->error("run loop: uncaught error in callback: {}", e.what());
    } catch (...) {
        Console::logger("platform")->error("run loop: uncaught error in callback");
    }
}
}  // namespace

Timer::Timer(Token, std::weak_ptr<Loop> loop, double interval, bool repeats, Callback callback)
    : loop_(std::move(loop)), interval_(interval), repeats_(repeats), callback_(std::move(callback)) {}

void Timer::invalidate() {
    auto loop = loop_.lock();
    if (!loop) {
        valid_ = false;
        return;
    }
    Callback released;
    std::lock_guard lock(loop->mutex);
    if (!valid_) return;
    valid_ = false;
    released = loop->remove(*this);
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
        auto* made = new RunLoop();  // process lifetime: worker threads may still post to it at exit
        mainLoop = made;
        return made;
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
    auto timer = std::allocate_shared<Timer>(TimerPool::Allocator<Timer>(loop_->pool), Timer::Token{}, loop_, interval,
                                             repeats, std::move(callback));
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
        loop_->waiting.store(loop_->blocks.size(), std::memory_order_release);
    }
    loop_->wake.notify_all();
}

bool RunLoop::drainBlocks(std::chrono::steady_clock::time_point until) {
    bool ran = false;
    const bool bounded = until != std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (loop_->waiting.load(std::memory_order_acquire) == 0) break;
        if (loop_->interrupted.load(std::memory_order_acquire)) break;
        // Blocks that keep coming (each one posting the next) must not hold a bounded wait past its end.
        if (ran && bounded && std::chrono::steady_clock::now() >= until) break;
        auto block = takeBlock();
        if (!block) break;
        runGuarded(*block);
        ran = true;
    }
    return ran;
}

std::optional<std::function<void()>> RunLoop::takeBlock() {
    std::lock_guard lock(loop_->mutex);
    if (loop_->blocks.empty()) return std::nullopt;
    std::optional<std::function<void()>> block{std::move(loop_->blocks.front())};
    loop_->blocks.pop_front();
    loop_->waiting.store(loop_->blocks.size(), std::memory_order_release);
    return block;
}

// Runs a timer taken out of the pending ones, with the manual clock at its date; answers whether
// it is to be armed again (a repeating one). A one-shot timer is done with here.
bool RunLoop::runTimer(Timer& timer) {
    {
        auto& clock = Clock::shared();
        if (clock.isManual() && clock.seconds() < timer.fireDate_) static_cast<ManualClock&>(clock).set(timer.fireDate_);
    }
    runGuarded([&] { timer.callback_(timer); });
    if (timer.repeats_) return true;
    // Out of the pending timers already: nothing else to undo, so no lock.
    timer.valid_ = false;
    return false;
}

bool RunLoop::runPending() { return runPendingBy(std::chrono::steady_clock::time_point::max()); }

bool RunLoop::runPendingBy(std::chrono::steady_clock::time_point until) {
    bool ran = drainBlocks(until);
    const double now = Clock::nowSeconds();
    // Only timers due when the turn began, taken out together under one lock: a timer scheduled or
    // re-armed for "now" waits for the next turn.
    std::vector<std::shared_ptr<Timer>> due;
    {
        std::lock_guard lock(loop_->mutex);
        while (auto timer = loop_->takeDue(now)) due.push_back(std::move(timer));
    }
    for (auto& timer : due) {
        // Taken out, it is no longer found by an invalidation: one that a timer fired before it
        // in this turn invalidated (or another thread did) is skipped here.
        if (!timer->valid_) {
            Timer::Callback released = std::move(timer->callback_);
            continue;
        }
        if (runTimer(*timer)) {
            // Read before the lock: the callback may have installed another clock.
            const double fired = Clock::nowSeconds();
            std::lock_guard lock(loop_->mutex);
            timer = loop_->rearm(std::move(timer), fired);
        }
        ran = true;
        drainBlocks(until);
    }
    loop_->interrupted = false;
    return ran;
}

void RunLoop::advance(double seconds) {
    auto& clock = Clock::shared();
    double target = clock.seconds() + seconds;
    drainBlocks();
    std::shared_ptr<Timer> next;
    {
        std::lock_guard lock(loop_->mutex);
        next = loop_->takeDue(target);
    }
    while (next) {
        auto timer = std::move(next);
        const bool repeats = runTimer(*timer);
        // Read before the lock: the callback may have installed another clock.
        const double fired = repeats ? Clock::nowSeconds() : 0.0;
        bool blocksWaiting = false;
        {
            // One lock arms the fired timer again and takes the next one, in that order, as one
            // at a time would; blocks that wait run first, as after every timer.
            std::lock_guard lock(loop_->mutex);
            if (repeats) timer = loop_->rearm(std::move(timer), fired);
            blocksWaiting = !loop_->blocks.empty();
            if (!blocksWaiting) next = loop_->takeDue(target);
        }
        if (blocksWaiting) {
            drainBlocks();
            std::lock_guard lock(loop_->mutex);
            next = loop_->takeDue(target);
        }
    }
    if (clock.isManual() && clock.seconds() < target) static_cast<ManualClock&>(clock).set(target);
    drainBlocks();
    loop_->interrupted = false;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds realDeadline) {
    auto deadline = std::chrono::steady_clock::now() + realDeadline;
    for (;;) {
        runPendingBy(deadline);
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
        const auto first = loop_->firstDate();
        if (first && !Clock::shared().isManual())
            wait = std::max(0.0, std::min(wait, *first - Clock::nowSeconds()));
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

std::size_t RunLoop::runBlocksWaiting() {
    const std::size_t waiting = loop_->waiting.load(std::memory_order_acquire);
    std::size_t ran = 0;
    for (; ran < waiting; ++ran) {
        auto block = takeBlock();
        if (!block) break;
        runGuarded(*block);
    }
    return ran;
}

std::size_t RunLoop::blocksWaiting() const { return loop_->waiting.load(std::memory_order_acquire); }

std::size_t RunLoop::timerCount() const {
    std::lock_guard lock(loop_->mutex);
    return loop_->live;
}

std::optional<double> RunLoop::nextFireDate() {
    std::lock_guard lock(loop_->mutex);
    return loop_->firstDate();
}

bool RunLoop::waitForBlocks(std::chrono::milliseconds realBound) {
    std::unique_lock lock(loop_->mutex);
    loop_->wake.wait_for(lock, realBound, [this] { return !loop_->blocks.empty() || loop_->woken; });
    const bool woken = std::exchange(loop_->woken, false);
    return !loop_->blocks.empty() || woken;
}

void RunLoop::wake() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->woken = true;
    }
    loop_->wake.notify_all();
}

void RunLoop::wakeMain() {
    if (auto* loop = mainLoop.load()) loop->wake();
}

bool RunLoop::mainInterrupted() {
    auto* loop = mainLoop.load();
    return loop && loop->loop_->interrupted.load(std::memory_order_acquire);
}

void RunLoop::interrupt() {
    loop_->interrupted = true;
    loop_->wake.notify_all();
}

void RunLoop::reset() {
    std::vector<std::shared_ptr<Timer>> timers;
    std::deque<std::function<void()>> blocks;
    {
        std::lock_guard lock(loop_->mutex);
        timers = loop_->clear();
        blocks.swap(loop_->blocks);
        loop_->waiting.store(0, std::memory_order_release);
        loop_->stopped = false;
        loop_->woken = false;
    }
    loop_->interrupted = false;
}

}  // namespace platform
