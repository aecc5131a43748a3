#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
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

struct Timer::Loop {
    // Storage that starts on a cache line, for the arrays of the pending-timer heap. A member,
    // not a file-local type: the loop's fields may not have a type of internal linkage.
    template <class T>
    struct LineAligned {
        using value_type = T;
        static constexpr std::align_val_t line{64};
        LineAligned() = default;
        template <class U>
        LineAligned(const LineAligned<U>&) {}
        T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), line)); }
        void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, line); }
        template <class U>
        bool operator==(const LineAligned<U>&) const { return true; }
    };

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    uint64_t nextKey = 1;
    bool stopped = false;
    // Where this loop's timers live; it outlives the loop while any of them does.
    TimerPool* pool = TimerPool::create();

    // Pending timers as a 4-ary heap, the earliest fire date on top and of equal dates the one
    // scheduled first: adding and firing cost O(log n). The keys sit in an array of their own,
    // so walking the heap touches few cache lines even with a hundred thousand timers; the
    // timers sit at the same positions in a second array. The top sits at index `top` (the
    // slots before it stay unused), so that the four children of any entry share one cache
    // line of keys. A timer with an entry is kept alive by its `held_`. An invalidated timer's
    // entry stays until it reaches the top or a compaction drops it, so invalidation never
    // searches.
    struct Key {
        double fireDate;
        uint64_t key;
        bool operator<(const Key& other) const {
            return fireDate != other.fireDate ? fireDate < other.fireDate : key < other.key;
        }
    };
    static constexpr std::size_t arity = 4;
    static constexpr std::size_t top = arity - 1;
    static_assert(arity * sizeof(Key) == 64, "a group of children fills one cache line");
    static constexpr std::size_t prefetchAbove = 2048;  // entries: smaller heaps stay in the first-level cache
    std::vector<Key, LineAligned<Key>> keys = std::vector<Key, LineAligned<Key>>(top);
    std::vector<Timer*, LineAligned<Timer*>> entries = std::vector<Timer*, LineAligned<Timer*>>(top);
    std::size_t live = 0;  // entries whose timer is still queued

    static std::size_t firstChild(std::size_t i) { return arity * (i - top) + 1 + top; }
    static std::size_t parent(std::size_t i) { return (i - top - 1) / arity + top; }
    bool empty() const { return keys.size() == top; }
    std::size_t size() const { return keys.size() - top; }

    Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Entries hold their timers: a loop that goes away (a worker thread's) releases them.
    ~Loop() {
        for (std::size_t i = top; i < entries.size(); ++i) {
            auto held = std::move(entries[i]->held_);
            entries[i]->queued_ = false;
        }
        pool->release();
    }

    void place(std::size_t i, const Key& key, Timer* timer) {
        keys[i] = key;
        entries[i] = timer;
    }

    void siftUp(std::size_t i) {
        const Key key = keys[i];
        Timer* timer = entries[i];
        while (i > top) {
            const std::size_t up = parent(i);
            if (!(key < keys[up])) break;
            place(i, keys[up], entries[up]);
            i = up;
        }
        place(i, key, timer);
    }

    void siftDown(std::size_t i) {
        const std::size_t n = keys.size();
        const Key key = keys[i];
        Timer* timer = entries[i];
        for (;;) {
            const std::size_t first = firstChild(i);
            if (first >= n) break;
            // The lower levels of a large heap are out of cache: fetch the grandchildren while
            // the children are compared, so the walk waits for memory at most every other level.
            if (n > prefetchAbove) {
                const std::size_t grand = firstChild(first);
                for (std::size_t g = grand; g < n && g < grand + arity * arity; g += arity) __builtin_prefetch(&keys[g]);
                for (std::size_t g = grand; g < n && g < grand + arity * arity; g += 2 * arity)
                    __builtin_prefetch(&entries[g]);
            }
            const std::size_t end = std::min(first + arity, n);
            std::size_t best = first;
            for (std::size_t child = first + 1; child < end; ++child)
                if (keys[child] < keys[best]) best = child;
            if (!(keys[best] < key)) break;
            place(i, keys[best], entries[best]);
            i = best;
        }
        place(i, key, timer);
    }

    void insert(const std::shared_ptr<Timer>& timer) {
        timer->key_ = nextKey++;
        timer->queued_ = true;
        timer->held_ = timer;
        keys.push_back({timer->fireDate_, timer->key_});
        entries.push_back(timer.get());
        siftUp(keys.size() - 1);
        ++live;
    }

    // Takes the top entry out of the heap; answers its timer.
    std::shared_ptr<Timer> popFront() {
        auto timer = std::move(entries[top]->held_);
        const Key lastKey = keys.back();
        Timer* lastTimer = entries.back();
        keys.pop_back();
        entries.pop_back();
        if (!empty()) {
            place(top, lastKey, lastTimer);
            siftDown(top);
            // Timers live scattered in memory: fetch the next one to fire, and the candidates
            // for the one after it (the next one's children), a whole firing ahead.
            prefetchTimer(entries[top]);
            const std::size_t first = firstChild(top);
            for (std::size_t child = first; child < entries.size() && child < first + arity; ++child)
                prefetchTimer(entries[child]);
        }
        return timer;
    }

    // The earliest queued timer's fire date, after dropping invalidated entries from the top.
    std::optional<double> firstDate() {
        while (!empty() && !entries[top]->queued_) popFront();
        if (empty()) return std::nullopt;
        return keys[top].fireDate;
    }

    // The earliest queued timer, taken out; call after firstDate() answered a date.
    std::shared_ptr<Timer> popFirst() {
        auto timer = popFront();
        timer->queued_ = false;
        --live;
        return timer;
    }

    // Takes a queued timer out without searching for it; answers its callback, to be destroyed
    // outside the lock (what it holds may reach back into the loop).
    Timer::Callback remove(Timer& timer) {
        if (!timer.queued_) return nullptr;
        timer.queued_ = false;
        --live;
        auto callback = std::move(timer.callback_);
        if (size() > 64 && size() > 2 * live) compact();
        return callback;
    }

    // Drops the entries of invalidated timers in one pass and rebuilds the heap.
    void compact() {
        std::size_t kept = top;
        for (std::size_t i = top; i < keys.size(); ++i) {
            if (entries[i]->queued_) {
                place(kept++, keys[i], entries[i]);
            } else {
                entries[i]->held_.reset();  // its callback is gone already: nothing runs here
            }
        }
        keys.resize(kept);
        entries.resize(kept);
        if (kept <= top + 1) return;
        for (std::size_t i = parent(kept - 1) + 1; i-- > top;) siftDown(i);
    }

    // Every timer out, invalidated; answers them, to be released outside the lock.
    std::vector<std::shared_ptr<Timer>> clear() {
        std::vector<std::shared_ptr<Timer>> all;
        all.reserve(size());
        for (std::size_t i = top; i < entries.size(); ++i) {
            Timer* timer = entries[i];
            timer->valid_ = false;
            timer->queued_ = false;
            all.push_back(std::move(timer->held_));
        }
        keys.resize(top);
        entries.resize(top);
        live = 0;
        return all;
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
        const auto first = loop_->firstDate();
        if (!first || *first > until) return false;
        timer = loop_->popFirst();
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

std::size_t RunLoop::timerCount() const {
    std::lock_guard lock(loop_->mutex);
    return loop_->live;
}

void RunLoop::reset() {
    std::vector<std::shared_ptr<Timer>> timers;
    std::deque<std::function<void()>> blocks;
    {
        std::lock_guard lock(loop_->mutex);
        timers = loop_->clear();
        blocks.swap(loop_->blocks);
        loop_->stopped = false;
    }
}

}  // namespace platform
