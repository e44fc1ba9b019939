// Reads a whole 1 GiB image through TBuffer (large ReadBytes requests over
// the engines' 64-sector window) and through the raw reader (RawRead), and
// compares both with `cat` of the same file, page cache warm. Prints the
// median of each and the ratios; the readers should reach at least half of
// cat's speed.
//
//   bench_sector_readers [FILE] [RUNS]   FILE defaults to /tmp/retrovo-bench-1g.img,
//                                         made (1 GiB of data) when missing.
#include "common/byte_view.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/tbuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace rtv;

namespace {

constexpr int64_t ImageBytes = int64_t(1) << 30;
constexpr uint32_t Request = 1 << 20;

bool makeImage(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size == ImageBytes) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> block(Request);
    for (int64_t at = 0; at < ImageBytes; at += Request) {
        for (size_t i = 0; i < block.size(); i += 8) putLe(&block[i], uint64_t(at + int64_t(i)) * 0x9E3779B97F4A7C15ull, 8);
        if (at == 0) {
            // A boot sector whose count covers the file: 8 sectors per
            // cluster, a FAT32 32-bit count.
            std::fill(block.begin(), block.begin() + 512, 0);
            block[0x0D] = 8;
            putLe(&block[0x20], uint64_t(ImageBytes / 512), 4);
            block[0x42] = 0x29;
        }
        out.write(reinterpret_cast<const char*>(block.data()), long(block.size()));
    }
    return bool(out);
}

double seconds(const std::function<int64_t()>& run, int64_t& bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/retrovo-bench-1g.img";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!makeImage(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const std::string cat = "cat '" + path + "' > /dev/null";
    if (std::system(cat.c_str()) != 0) return 1; // warms the page cache

    DriveList.assign(1, DriveInfo{});
    DriveList[0].VolumeName = path;
    CurrentDrive = 0;
    std::vector<uint8_t> buffer(Request);

    struct Way {
        const char* name;
        std::function<int64_t()> run;
        std::vector<double> times;
    };
    std::vector<Way> ways = {
        {"cat", [&] { return std::system(cat.c_str()) == 0 ? ImageBytes : 0; }, {}},
        {"TBuffer::ReadBytes (1 MiB requests, 64-sector window)",
         [&] {
             auto buf = TBuffer::CreateForDrive("?", true, 64);
             int64_t total = 0;
             for (int64_t at = 0; at < ImageBytes; at += Request) total += int64_t(buf->ReadBytes(Request, buffer.data(), at).delivered);
             return total;
         },
         {}},
        {"RawRead (1 MiB requests)",
         [&] {
             if (!OpenRawDevice(path)) return int64_t(0);
             int64_t total = 0;
             for (int64_t at = 0; at < ImageBytes; at += Request)
                 total += int64_t(RawRead(buffer.data(), Request, at).delivered);
             CloseRawDevice();
             return total;
         },
         {}},
    };
    // Interleaved, so that a busy moment of the machine hits every way alike.
    for (int r = 0; r < runs; ++r)
        for (auto& w : ways) {
            int64_t bytes = 0;
            const double s = seconds(w.run, bytes);
            if (bytes != ImageBytes) {
                std::fprintf(stderr, "%s read %lld bytes, not %lld\n", w.name, (long long)bytes, (long long)ImageBytes);
                return 1;
            }
            w.times.push_back(s);
        }
    const double catMedian = median(ways[0].times);
    std::printf("1 GiB, %d runs each, medians:\n", runs);
    for (const auto& w : ways) {
        const double m = median(w.times);
        std::printf("  %-55s %7.3f s  %7.0f MiB/s  ratio to cat %.2f\n", w.name, m, 1024.0 / m, catMedian / m);
    }
    return 0;
}
