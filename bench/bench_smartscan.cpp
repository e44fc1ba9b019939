// The signature scan on the 1 GiB image of bench/make_smartscan_image.py
// (about a thousand files of the formats between random and zero filler),
// against PhotoRec on the same image and against `cat`. The image is made on
// first use in the temporary folder (RETROVO_BENCH_SMART names another one).
//
//   bench_smartscan --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// BM_SmartScan is the whole scan procedure as the command line runs it (no
// window waits, so no pause per block); BM_SmartBlockLoop the block loop
// alone; BM_Cat reads the image with cat; BM_PhotoRec runs `photorec /d
// DIR/rec /cmd IMG wholespace,search`. bench/smartscan_vs_photorec.py
// compares what each brings back, format by format.
#include "common/drive_info.h"
#include "common/records.h"
#include "config/settings.h"
#include "scan/engines.h"
#include "smartscan/disk_stream.h"
#include "smartscan/smart_filters.h"
#include "smartscan/smart_scan.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t ImageSize = int64_t(1) << 30;

std::string imagePath() {
    if (const char* p = std::getenv("RETROVO_BENCH_SMART")) return p;
    const std::string path = (fs::temp_directory_path() / "retrovo-bench-smart.img").string();
    if (fs::exists(path) && static_cast<int64_t>(fs::file_size(path)) == ImageSize) return path;
    const std::string cmd = "python3 '" + std::string(RETROVO_SOURCE_DIR) + "/bench/make_smartscan_image.py' '" +
                            path + "' --size " + std::to_string(ImageSize);
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

void useImage(const std::string& path) {
    rtv::ClearResults();
    rtv::DriveList.clear();
    rtv::DriveInfo d;
    d.VolumeName = path;
    d.VolumeSize = static_cast<int64_t>(fs::file_size(path));
    d.EndOffset = d.VolumeSize;
    d.SectorSize = 512;
    d.ClusterSize = 4096;
    d.Index = 0;
    rtv::DriveList.push_back(std::move(d));
    rtv::CurrentDrive = 0;
}

void BM_SmartScan(benchmark::State& state) {
    const std::string path = imagePath();
    if (path.empty()) return state.SkipWithError("no benchmark image");
    rtv::Settings.SmartScanMask = rtv::SmartMaskAll;
    for (auto _ : state) {
        useImage(path);
        if (rtv::ScanSmart(nullptr) != 1) state.SkipWithError("scan failed");
    }
    state.counters["files"] = rtv::FoundCount;
    state.SetBytesProcessed(state.iterations() * ImageSize);
}
BENCHMARK(BM_SmartScan)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SmartBlockLoop(benchmark::State& state) {
    const std::string path = imagePath();
    if (path.empty()) return state.SkipWithError("no benchmark image");
    rtv::ApplySmartScanMask(rtv::SmartMaskAll);
    for (auto _ : state) {
        useImage(path);
        rtv::TCurrentDiskStream stream(rtv::platform::openDevice(path));
        rtv::SmartRegion region;
        region.Size = stream.Size();
        region.ClusterSize = 4096;
        rtv::smartScanBlocks(stream, nullptr, region);
    }
    state.counters["files"] = rtv::FoundCount;
    state.SetBytesProcessed(state.iterations() * ImageSize);
}
BENCHMARK(BM_SmartBlockLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Cat(benchmark::State& state) {
    const std::string path = imagePath();
    if (path.empty()) return state.SkipWithError("no benchmark image");
    const std::string cmd = "cat '" + path + "' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
    state.SetBytesProcessed(state.iterations() * ImageSize);
}
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PhotoRec(benchmark::State& state) {
    const std::string path = imagePath();
    if (path.empty() || std::system("command -v photorec > /dev/null") != 0)
        return state.SkipWithError("no photorec or no image");
    const fs::path dir = fs::temp_directory_path() / "retrovo-bench-photorec";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        state.ResumeTiming();
        const std::string cmd = "cd '" + dir.string() + "' && photorec /log /d '" + dir.string() + "/rec' /cmd '" +
                                path + "' wholespace,search > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("photorec failed");
    }
    int64_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().parent_path().filename().string().rfind("rec", 0) == 0) ++files;
    state.counters["files"] = static_cast<double>(files);
    state.SetBytesProcessed(state.iterations() * ImageSize);
}
BENCHMARK(BM_PhotoRec)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

#else
int main() {
    std::fprintf(stderr, "bench_smartscan needs Google Benchmark (libbenchmark-dev)\n");
    return 0;
}
#endif
