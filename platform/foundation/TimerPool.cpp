#include "platform/foundation/TimerPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {
// A loop with a timer or two costs little; a busy one doubles up to chunks of one huge page,
// so that timers scattered over many megabytes do not each cost a page-table walk.
constexpr std::size_t firstChunkBlocks = 16;
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t largestChunkBlocks = hugePage / TimerPool::blockSize;
constexpr std::size_t prefetchAhead = 4;
}  // namespace

TimerPool::~TimerPool() {
    for (const Chunk& chunk : chunks_) ::operator delete[](chunk.data, std::align_val_t{chunk.alignment});
}

void TimerPool::release() {
    bool last;
    {
        std::lock_guard guard(lock_);
        released_ = true;
        last = inUse_ == 0;
    }
    if (last) delete this;
}

void* TimerPool::allocate() {
    std::lock_guard guard(lock_);
    if (free_.empty()) grow();
    void* block = free_.back();
    free_.pop_back();
    ++inUse_;
    // Blocks come back in the order their timers fired, scattered over the pool: start fetching
    // the one a few schedules ahead, so it is in cache by the time it is written.
    if (free_.size() >= prefetchAhead) {
        const char* next = static_cast<const char*>(free_[free_.size() - prefetchAhead]);
        __builtin_prefetch(next, 1);
        __builtin_prefetch(next + 64, 1);
    }
    return block;
}

void TimerPool::deallocate(void* block) noexcept {
    bool last;
    {
        std::lock_guard guard(lock_);
        free_.push_back(block);
        --inUse_;
        last = released_ && inUse_ == 0;
    }
    if (last) delete this;
}

void TimerPool::grow() {
    const std::size_t blocks = std::min(largestChunkBlocks, std::max(firstChunkBlocks, total_));
    const std::size_t bytes = blocks * blockSize;
    const std::size_t alignment = bytes == hugePage ? hugePage : blockAlignment;
    free_.reserve(total_ + blocks);
    chunks_.reserve(chunks_.size() + 1);
    auto* chunk = new (std::align_val_t{alignment}) std::byte[bytes];
    chunks_.push_back({chunk, alignment});
    if (alignment == hugePage) madvise(chunk, bytes, MADV_HUGEPAGE);  // advice only: ignore a refusal
    // Pushed from the end, so that blocks are handed out in address order.
    for (std::size_t i = blocks; i-- > 0;) free_.push_back(chunk + i * blockSize);
    total_ += blocks;
}

}  // namespace platform
