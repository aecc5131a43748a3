// Timer throughput of the main run loop on the manual clock: schedule N timers with a spread of
// fire dates, fire them all. Beside it, a raw binary heap of (date, sequence, callback) is filled
// and drained the same way, so the figures show what the loop adds to the bare ordering and
// whether its cost per timer stays flat as N grows. The raw case runs on its own: sharing an
// iteration would change the memory allocator's state and the caches our timers meet. Compare
// medians of a run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace {

double fireDelay(int i) { return (i * 7919) % 1000 / 10.0; }

struct RawTimer {
    double date;
    uint64_t sequence;
    std::function<void()> callback;
};

struct Later {
    bool operator()(const RawTimer& a, const RawTimer& b) const {
        return a.date != b.date ? a.date > b.date : a.sequence > b.sequence;
    }
};

}  // namespace

static void BM_ScheduleAndFireTimers(benchmark::State& state) {
    platform::Clock::installManual();
    auto& loop = platform::RunLoop::main();
    const int count = static_cast<int>(state.range(0));
    int fired = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) loop.scheduleTimer(fireDelay(i), false, [&](platform::Timer&) { ++fired; });
        loop.advance(101);
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScheduleAndFireTimers)->Arg(1000)->Arg(100000);

// The same work on a bare heap: schedule `count` timers from `now`, then fire each due one in order.
static void BM_RawHeapTimers(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<RawTimer> heap;
    heap.reserve(static_cast<std::size_t>(count));
    int fired = 0;
    double now = 1700000000.0;
    uint64_t sequence = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            heap.push_back({now + fireDelay(i), sequence++, [&fired] { ++fired; }});
            std::push_heap(heap.begin(), heap.end(), Later{});
        }
        const double until = now + 101;
        while (!heap.empty() && heap.front().date <= until) {
            std::pop_heap(heap.begin(), heap.end(), Later{});
            auto callback = std::move(heap.back().callback);
            heap.pop_back();
            callback();
        }
        now = until;
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RawHeapTimers)->Arg(1000)->Arg(100000);

// As above, with every other timer invalidated before the clock moves: invalidation must neither
// search the pending timers nor leave their entries to slow the firing of the rest.
static void BM_ScheduleInvalidateAndFireTimers(benchmark::State& state) {
    platform::Clock::installManual();
    auto& loop = platform::RunLoop::main();
    const int count = static_cast<int>(state.range(0));
    int fired = 0;
    std::vector<std::shared_ptr<platform::Timer>> timers;
    timers.reserve(static_cast<std::size_t>(count));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            timers.push_back(loop.scheduleTimer(fireDelay(i), false, [&](platform::Timer&) { ++fired; }));
        for (int i = 0; i < count; i += 2) timers[static_cast<std::size_t>(i)]->invalidate();
        loop.advance(101);
        timers.clear();
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScheduleInvalidateAndFireTimers)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
