// Timer throughput of the main run loop on the manual clock: schedule N timers with a spread of
// fire dates, fire them all. Beside it, in the same run, a raw std::priority_queue of (date,
// sequence, callback) is filled and drained the same way, so the figures show what the loop adds
// to the bare ordering and whether its cost per timer stays flat as N grows. Repeat the run
// (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true) and compare medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace {

using Steady = std::chrono::steady_clock;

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

// The same work on a bare heap: schedule `count` timers from `now`, then fire each due one in order.
double rawRun(int count, double& now, int& fired) {
    const auto began = Steady::now();
    std::priority_queue<RawTimer, std::vector<RawTimer>, Later> queue;
    uint64_t sequence = 0;
    for (int i = 0; i < count; ++i) queue.push({now + fireDelay(i), sequence++, [&fired] { ++fired; }});
    const double until = now + 101;
    while (!queue.empty() && queue.top().date <= until) {
        auto callback = std::move(const_cast<RawTimer&>(queue.top()).callback);
        queue.pop();
        callback();
    }
    now = until;
    return std::chrono::duration<double>(Steady::now() - began).count();
}

}  // namespace

static void BM_ScheduleAndFireTimers(benchmark::State& state) {
    platform::Clock::installManual();
    auto& loop = platform::RunLoop::main();
    const int count = static_cast<int>(state.range(0));
    int fired = 0;
    int rawFired = 0;
    double rawNow = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        const auto began = Steady::now();
        for (int i = 0; i < count; ++i) loop.scheduleTimer(fireDelay(i), false, [&](platform::Timer&) { ++fired; });
        loop.advance(101);
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - began).count());
        rawSeconds += rawRun(count, rawNow, rawFired);
    }
    benchmark::DoNotOptimize(fired);
    benchmark::DoNotOptimize(rawFired);
    state.SetItemsProcessed(state.iterations() * count);
    const double timers = static_cast<double>(state.iterations()) * count;
    state.counters["raw_queue_timers_per_s"] = rawSeconds > 0 ? timers / rawSeconds : 0;
}
BENCHMARK(BM_ScheduleAndFireTimers)->Arg(1000)->Arg(100000)->UseManualTime();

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
