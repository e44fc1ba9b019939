// The result list at scale: categorizing ten million files, and rebuilding
// and sorting the list over five million.
#include "common/drive_info.h"
#include "common/records.h"
#include "scan/categorization.h"
#include "scan/filter.h"
#include "scan/result_list.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace rtv;

namespace {

const char* kExtensions[] = {".jpg", ".JPG", ".txt", ".docx", ".pdf", ".mp3", ".dll", ".htm",
                             ".png", ".xlsx", ".zip", ".tmp", ".log", ".sys", ".WKS", ".jpeg",
                             "", ".cfg", ".mp4", ".exe"};

// Names, folders, sizes, dates and ratings spread like a real volume's.
void makeFiles(int32_t count) {
    // Built once: every benchmark looks at the first `count` files.
    static int32_t built = 0;
    if (built >= count) {
        FoundCount = count;
        return;
    }
    built = count;
    ClearResults();
    DriveList.clear();
    DriveList.emplace_back().DriveLetter = 'C';
    std::mt19937_64 rng(42);
    char name[64], folder[64];
    std::vector<PackedString> folders(50 * 400);
    for (int32_t i = 0; i < count; ++i) {
        FileInfo* f = AddFoundFile();
        const uint64_t r = rng();
        const char* ext = kExtensions[r % std::size(kExtensions)];
        switch ((r >> 8) % 4) {
        case 0: std::snprintf(name, sizeof name, "IMG_%06u%s", unsigned(r >> 16) % 1000000, ext); break;
        case 1: std::snprintf(name, sizeof name, "Document %u%s", unsigned(r >> 20) % 100000, ext); break;
        case 2: std::snprintf(name, sizeof name, "%08x%s", unsigned(r >> 24), ext); break;
        default: std::snprintf(name, sizeof name, "report-%c%c%u%s", 'a' + int(r >> 30) % 26, 'A' + int(r >> 35) % 26, unsigned(r >> 40) % 1000, ext); break;
        }
        // Engines give the files of one folder one shared path text.
        const unsigned user = unsigned(r >> 44) % 50, dir = unsigned(r >> 50) % 400;
        PackedString& path = folders[user * 400 + dir];
        if (path.empty()) {
            std::snprintf(folder, sizeof folder, "C:\\Users\\user%u\\dir%u\\", user, dir);
            path = folder;
        }
        f->FileName = name;
        f->FolderPath = path;
        f->DriveLetter = 'C';
        f->DriveIndex = 0;
        f->FileSize = static_cast<int64_t>((r >> 13) % 50'000'000);
        f->Status = static_cast<int8_t>(static_cast<int>((r >> 3) % 105) - 4);
        f->Created = 36526.0 + double((r >> 7) % 9000000) / 1000.0;
        f->Modified = f->Created + 1.5;
        f->ParentNo = 5 + int32_t((r >> 27) % 2000);
        f->RecordNo = i;
        ++FoundCount;
    }
}

void shuffleFiles() {
    std::mt19937_64 rng(7);
    std::shuffle(FoundFiles.data(), FoundFiles.data() + FoundCount, rng);
}

void BM_CategorizeFiles(benchmark::State& state) {
    BuildFileTypeTables();
    makeFiles(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) CategorizeFiles();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RebuildList(benchmark::State& state) {
    makeFiles(static_cast<int32_t>(state.range(0)));
    clearFilter();
    // A view that lists everything, and one with a name filter on.
    FilterState.FilterName = state.range(1) != 0;
    FilterState.FilterNameText = "img_";
    for (auto _ : state) {
        RebuildList(0, '?', 0);
        benchmark::DoNotOptimize(ListState.ListedFiles.data());
    }
    state.counters["listed"] = static_cast<double>(ListState.ListedFiles.size());
    clearFilter();
}

void BM_SortResults(benchmark::State& state) {
    makeFiles(static_cast<int32_t>(state.range(0)));
    const int column = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        shuffleFiles();
        state.ResumeTiming();
        SortResults(column, 0);
    }
}

// For comparison: a comparison sort of the same records by size.
void BM_SortBySizeWithStdSort(benchmark::State& state) {
    makeFiles(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        shuffleFiles();
        state.ResumeTiming();
        std::sort(FoundFiles.data(), FoundFiles.data() + FoundCount,
                  [](const FileInfo* a, const FileInfo* b) { return a->FileSize > b->FileSize; });
    }
}

} // namespace

// The largest set first, so that the others reuse its records.
BENCHMARK(BM_CategorizeFiles)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_RebuildList)->Args({5'000'000, 0})->Args({5'000'000, 1})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
// Sorts of large lists run on several threads: wall time, and the CPU time
// of all of them.
BENCHMARK(BM_SortResults)
    ->ArgsProduct({{5'000'000}, {SortFileName, SortPath, SortStatus, SortSize, SortModified}})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK(BM_SortBySizeWithStdSort)->Arg(5'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

BENCHMARK_MAIN();
