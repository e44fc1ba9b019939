// The signature scan on a 1 GiB image of random data holding about a
// thousand files of the 19 formats (the samples of the tests, placed at
// sector boundaries), against PhotoRec on the same image and against `cat`.
// The image is made on first use (RETROVO_BENCH_SMART names another one).
//
//   bench_smartscan --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// BM_SmartScan is the whole scan procedure with its 1 ms pause per block;
// BM_SmartBlockLoop the block loop alone without the pause; BM_Cat reads the
// image with cat; BM_PhotoRec runs `photorec /d DIR/rec /cmd IMG
// wholespace,search`.
#include "common/drive_info.h"
#include "common/records.h"
#include "config/settings.h"
#include "scan/engines.h"
#include "smartscan/disk_stream.h"
#include "smartscan/smart_filters.h"
#include "smartscan/smart_scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t ImageSize = int64_t(1) << 30;

std::vector<std::vector<uint8_t>> loadSamples() {
    const fs::path dir = fs::temp_directory_path() / "retrovo-bench-smart-samples";
    fs::create_directories(dir);
    const std::string cmd = "tar -xJf '" + std::string(RETROVO_SOURCE_DIR) +
                            "/tests/fixtures/smartscan/samples.tar.xz' -C '" + dir.string() + "'";
    std::vector<std::vector<uint8_t>> out;
    if (std::system(cmd.c_str()) != 0) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() == "ANSWERS") continue;
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

std::string imagePath() {
    if (const char* p = std::getenv("RETROVO_BENCH_SMART")) return p;
    const std::string path = "/tmp/retrovo-bench-smart.img";
    if (fs::exists(path) && static_cast<int64_t>(fs::file_size(path)) == ImageSize) return path;
    const auto samples = loadSamples();
    if (samples.empty()) return {};
    // 1,024 slots of 1 MiB: random data, one sample at a random sector of
    // the slot's first half, zeros up to the next sector and 4 KiB more.
    std::mt19937_64 rng(2024);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> slot(1 << 20);
    for (int i = 0; i < 1024; ++i) {
        for (size_t j = 0; j < slot.size(); j += 8) {
            const uint64_t v = rng();
            std::memcpy(slot.data() + j, &v, 8);
        }
        const auto& s = samples[static_cast<size_t>(i) % samples.size()];
        const size_t at = (rng() % 512) * 512;
        if (at + s.size() + 4096 + 512 <= slot.size()) {
            std::copy(s.begin(), s.end(), slot.begin() + static_cast<long>(at));
            const size_t end = (at + s.size() + 511) / 512 * 512 + 4096;
            std::fill(slot.begin() + static_cast<long>(at + s.size()), slot.begin() + static_cast<long>(end), 0);
        }
        out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
    }
    return out ? path : std::string();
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
        region.Pause = false;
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
