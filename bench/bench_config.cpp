// Costs of the configuration calls that the engines make per file: the local
// time of a stored date and a message lookup.
#include "config/messages.h"
#include "config/settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_UtcToLocal(benchmark::State& state) {
    // A date per call spread over 20 years, as a scan meets them.
    double t = 38000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rtv::UtcToLocal(t));
        t += 0.7337;
        if (t > 45300.0) t = 38000.0;
    }
}
BENCHMARK(BM_UtcToLocal);

void BM_LoadMessageWithArgument(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(rtv::LoadMessage(35, "12"));
}
BENCHMARK(BM_LoadMessageWithArgument);

} // namespace

int main(int argc, char** argv) {
    // A zone with daylight saving, so the rule lookup does real work.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
