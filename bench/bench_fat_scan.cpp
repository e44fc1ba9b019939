// The FAT scan against The Sleuth Kit's `fls -r -d` on a 1 GiB FAT32 volume
// with 30,000 deleted files. The volume is made by make_fat32_bench_image.sh
// when missing (RETROVO_BENCH_FAT32 names another one).
//
//   bench_fat_scan --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "common/drive_info.h"
#include "common/records.h"
#include "scan/engines.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

namespace {

std::string imagePath() {
    if (const char* p = std::getenv("RETROVO_BENCH_FAT32")) return p;
    const std::string path = "/tmp/retrovo-bench-fat32.img";
    if (!std::filesystem::exists(path)) {
        const std::string script = std::string(RETROVO_SOURCE_DIR) + "/bench/make_fat32_bench_image.sh";
        if (std::system(("'" + script + "' '" + path + "'").c_str()) != 0) return {};
    }
    return path;
}

void BM_ScanFat(benchmark::State& state) {
    const std::string path = imagePath();
    if (path.empty()) {
        state.SkipWithError("no benchmark volume");
        return;
    }
    int64_t found = 0;
    for (auto _ : state) {
        rtv::ClearResults();
        rtv::DriveList.clear();
        rtv::DriveInfo d;
        d.VolumeName = path;
        d.FsKind = rtv::FsFat32;
        d.VolumeSize = static_cast<int64_t>(std::filesystem::file_size(path));
        d.SectorSize = 512;
        d.Index = 0;
        rtv::DriveList.push_back(std::move(d));
        rtv::CurrentDrive = 0;
        if (rtv::ScanFat(nullptr) != 1) state.SkipWithError("scan failed");
        found = rtv::FoundCount;
    }
    state.counters["files"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanFat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FlsPeer(benchmark::State& state) {
    const std::string path = imagePath();
    if (path.empty() || std::system("command -v fls > /dev/null") != 0) {
        state.SkipWithError("no fls or no volume");
        return;
    }
    for (auto _ : state)
        if (std::system(("fls -r -d '" + path + "' > /dev/null").c_str()) != 0) state.SkipWithError("fls failed");
}
BENCHMARK(BM_FlsPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
#else
int main() {
    std::fprintf(stderr, "bench_fat_scan: built without Google Benchmark\n");
    return 0;
}
#endif
