/*
 * Blocks go into a deque under one mutex, and worker threads take them from the front and run them
 * outside the lock. The main queue has no workers: its blocks are handed to the main run loop,
 * which also holds the timers behind asyncAfter() for both kinds of queue. One condition variable
 * wakes workers for new blocks or shutdown, the other wakes drain() after a block ends. A
 * process-wide counter follows each worker-queue block from queuing until it has finished.
 */
#include "platform/foundation/DispatchQueue.h"

#include <atomic>
#include <future>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {
std::atomic<std::size_t> inFlight{0};
}  // namespace

std::size_t DispatchQueue::blocksInFlight() { return inFlight.load(); }

DispatchQueue::DispatchQueue(std::string label, unsigned workers) : label_(std::move(label)) {
    if (workers == 0) workers = 1;
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

DispatchQueue::DispatchQueue(MainTag) : label_("main"), isMain_(true) {}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue* queue = new DispatchQueue(MainTag{});
    return *queue;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue* queue = new DispatchQueue("global", 4);  // process lifetime
    return *queue;
}

void DispatchQueue::async(std::function<void()> block) {
    if (isMain_) {
        RunLoop::main().post(std::move(block));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
        ++inFlight;
    }
    wake_.notify_one();
}

void DispatchQueue::sync(const std::function<void()>& block) {
    if (isMain_ && RunLoop::isMainThread()) {
        block();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // The references stay valid because this frame waits for the block. A block on a one-worker
    // queue must not call sync() on that queue: its only worker would be the one waiting.
    async([&] {
        try {
            block();
            done.set_value();
        } catch (...) {
            // The error travels to the waiting caller, so the worker's own handlers do not log it.
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

// The timer keeps a plain pointer to this queue, which must therefore outlive the delay.
void DispatchQueue::asyncAfter(double seconds, std::function<void()> block) {
    // Scheduling is safe from any thread; the clock is read now, not when the main loop next turns.
    RunLoop::main().scheduleTimer(seconds, false, [this, block = std::move(block)](Timer&) { async(block); });
}

void DispatchQueue::drain() {
    if (isMain_) {
        RunLoop::main().runPending();
        return;
    }
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return blocks_.empty() && busy_ == 0; });
}

void DispatchQueue::work() {
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty()) return;  // stopping and nothing left
            block = std::move(blocks_.front());
            blocks_.pop_front();
            // Raised under the same lock as the pop, so drain() cannot see an empty deque while a
            // taken block is uncounted.
            ++busy_;
        }
        try {
            block();
        } catch (const std::exception& e) {
            Console::logger("platform")->error("queue {}: uncaught error: {}", label_, e.what());
        } catch (...) {
            Console::logger("platform")->error("queue {}: uncaught error", label_);
        }
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            --busy_;
            last = --inFlight == 0;
        }
        idle_.notify_all();
        // A main loop that waits for workers to finish hears it at once, even when the block
        // posted nothing back.
        if (last) RunLoop::wakeMain();
    }
}

}  // namespace platform
