// The bound on the work of reassembling one file (the scan with and without
// the check is in bench_fat_scan).
//
// BM_HopelessSearch: a JPEG whose rest is nowhere on a volume of random free
// clusters: the search runs until its limit of arrangements, for a file of
// 16, 64 and 256 clusters.
//
//   bench_reassembly --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "validate/reassembly.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

namespace {

void BM_HopelessSearch(benchmark::State& state) {
    const uint32_t clusters = uint32_t(state.range(0));
    // Small clusters, so that the picture's first half fills more than one.
    constexpr uint64_t cb = 512;
    constexpr uint32_t volume = 70000;
    std::vector<uint8_t> noise(cb * 64);
    std::mt19937 rng(31);
    for (uint8_t& b : noise) b = uint8_t(rng());
    std::ifstream in(std::string(RETROVO_SOURCE_DIR) + "/tests/fixtures/fragments/restart.jpg", std::ios::binary);
    const std::vector<uint8_t> head{std::istreambuf_iterator<char>(in), {}};
    rtv::ClusterSpace space;
    space.ClusterBytes = cb;
    space.LastCluster = volume;
    space.Free = [](uint32_t) { return true; };
    space.Usable = [](uint32_t c) { return c % 7 != 0; }; // other deleted files' starts here and there
    // Clusters 2 on begin with a JPEG's first half; everything else is noise.
    const size_t half = head.size() / 2;
    space.Read = [&](uint32_t c, uint8_t* dest, size_t count) {
        for (size_t at = 0; at < count; at += cb, ++c) {
            std::copy_n(noise.data() + (c % 64) * cb, cb, dest + at);
            const size_t from = (c - 2) * cb;
            if (c >= 2 && from < half) std::copy_n(head.data() + from, std::min<size_t>(cb, half - from), dest + at);
        }
        return true;
    };
    int trials = 0;
    for (auto _ : state) {
        const rtv::ReassemblyResult r =
            rtv::checkAndReassemble(space, 2, int64_t(clusters * cb), "jpg", rtv::ReassemblyMode::Search);
        trials = r.Trials;
        benchmark::DoNotOptimize(r);
    }
    state.counters["trials"] = trials;
}
BENCHMARK(BM_HopelessSearch)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
#else
int main() { return 0; }
#endif
