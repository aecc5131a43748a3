#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace platform {

// Fixed-size blocks for the timers of one run loop, so that scheduling and releasing a timer
// does not get dearer as the pending timers grow to many thousands. Free blocks are kept as a stack
// of addresses, not a list threaded through the blocks: taking one never waits on a cold block.
// The pool goes away once its loop has let go of it and its last block is back, since a timer
// may outlive its loop and the loop's thread. Blocks may come back on any thread.
class TimerPool {
public:
    static constexpr std::size_t blockSize = 128;  // two cache lines
    static constexpr std::size_t blockAlignment = 64;

    // Blocks for allocate_shared: the timer and its counts in one block.
    template <class T>
    class Allocator {
    public:
        using value_type = T;

        explicit Allocator(TimerPool* pool) : pool_(pool) {}
        template <class U>
        Allocator(const Allocator<U>& other) : pool_(other.pool()) {}

        T* allocate(std::size_t n) {
            static_assert(sizeof(T) <= blockSize && alignof(T) <= blockAlignment, "a timer fits one block");
            if (n != 1) throw std::bad_alloc();
            return static_cast<T*>(pool_->allocate());
        }
        void deallocate(T* p, std::size_t) noexcept { pool_->deallocate(p); }

        TimerPool* pool() const { return pool_; }
        template <class U>
        bool operator==(const Allocator<U>& other) const { return pool_ == other.pool(); }

    private:
        TimerPool* pool_;
    };

    // A pool owned by the caller until it calls release().
    static TimerPool* create() { return new TimerPool(); }
    // The owner lets go: the pool is freed now or when its last block comes back.
    void release();

    void* allocate();
    void deallocate(void* block) noexcept;

private:
    TimerPool() = default;
    ~TimerPool();
    void grow();

    struct Chunk {
        std::byte* data;
        std::size_t alignment;
    };

    // Held for a few instructions, almost always by the loop's own thread: cheaper than a mutex.
    class SpinLock {
    public:
        void lock() noexcept {
            while (flag_.test_and_set(std::memory_order_acquire))
                while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
        void unlock() noexcept { flag_.clear(std::memory_order_release); }

    private:
        std::atomic_flag flag_;  // clear from the start
    };

    SpinLock lock_;
    std::vector<Chunk> chunks_;
    std::vector<void*> free_;  // capacity kept at the total block count: giving back never allocates
    std::size_t total_ = 0;
    std::size_t inUse_ = 0;
    bool released_ = false;
};

}  // namespace platform
