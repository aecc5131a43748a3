// Timer throughput of the main run loop on the manual clock: schedule N timers, fire them all.
#include <benchmark/benchmark.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

static void BM_ScheduleAndFireTimers(benchmark::State& state) {
    platform::Clock::installManual();
    auto& loop = platform::RunLoop::main();
    const int count = static_cast<int>(state.range(0));
    int fired = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) loop.scheduleTimer((i * 7919) % 1000 / 10.0, false, [&](platform::Timer&) { ++fired; });
        loop.advance(101);
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScheduleAndFireTimers)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
