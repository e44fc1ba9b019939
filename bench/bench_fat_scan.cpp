// The FAT scan against The Sleuth Kit's `fls -r -d` on a 1 GiB FAT32 volume
// with 30,000 deleted files. The volume is made by make_fat32_bench_image.sh
// when missing (RETROVO_BENCH_FAT32 names another one). And the cost of the
// content check and reassembly on a volume with fragmented files
// (make_fragments_bench_image.sh; RETROVO_BENCH_FRAGMENTS).
//
//   bench_fat_scan --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "common/drive_info.h"
#include "common/records.h"
#include "scan/engines.h"
#include "validate/content_check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

namespace {

// A benchmark volume: the one `variable` names, or `file` in /tmp made by
// `script` when missing.
std::string benchVolume(const char* variable, const std::string& file, const std::string& script) {
    if (const char* p = std::getenv(variable)) return p;
    const std::string path = "/tmp/" + file;
    if (!std::filesystem::exists(path)) {
        const std::string maker = std::string(RETROVO_SOURCE_DIR) + "/bench/" + script;
        if (std::system(("'" + maker + "' '" + path + "'").c_str()) != 0) return {};
    }
    return path;
}

std::string imagePath() {
    return benchVolume("RETROVO_BENCH_FAT32", "retrovo-bench-fat32.img", "make_fat32_bench_image.sh");
}

// The FAT scan of `path` as the only drive, timed; FoundCount after it.
void scanFat32(benchmark::State& state, const std::string& path) {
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

void BM_ScanFat(benchmark::State& state) { scanFat32(state, imagePath()); }
BENCHMARK(BM_ScanFat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 1 GiB, 1,000 deleted files of which 50 are fragmented, scanned without
// (0) and with (1) the content check and reassembly. The target: with it,
// within twice the plain scan.
void BM_ScanFragments(benchmark::State& state) {
    rtv::ContentCheckEnabled = state.range(0) != 0;
    scanFat32(state, benchVolume("RETROVO_BENCH_FRAGMENTS", "retrovo-bench-fragments.img",
                                 "make_fragments_bench_image.sh"));
    rtv::ContentCheckEnabled = true;
    int64_t reassembled = 0, invalid = 0;
    for (int32_t i = 0; i < rtv::FoundCount; ++i) {
        const rtv::FileInfo& f = *rtv::FoundFiles[size_t(i)];
        reassembled += (f.ContentCheck & rtv::ContentReassembled) != 0;
        invalid += (f.ContentCheck & rtv::ContentValidityMask) == rtv::ContentInvalid;
    }
    state.counters["reassembled"] = double(reassembled);
    state.counters["invalid"] = double(invalid);
}
BENCHMARK(BM_ScanFragments)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
