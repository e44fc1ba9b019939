// The DeepScan's surface scan against `cat` of the same image: both read a
// 2 GiB image from the page cache, so the ratio shows what the recognisers
// cost on top of reading. The image is written on first use: pseudo-random
// bytes (every FAT slot and record position must be looked at) with the
// NTFS volume of tests/fixtures/deepscan/lost-ntfs.img repeated every 256 MiB
// so records and entries are found along the way.
//
//     deepscan_vs_cat [IMAGE] [RUNS]      (default /tmp/rtv-deepscan-bench.img, 5)
#include "common/drive_info.h"
#include "common/records.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "scan/engines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace rtv;
using Clock = std::chrono::steady_clock;

namespace {

// 2 GiB is 2 shifted left by 30, or 2,147,483,648 bytes. main rewrites the image whenever the
// file's size is not exactly this.
constexpr int64_t ImageBytes = int64_t(2) << 30;

// Takes a copy so the caller's timings keep their order. An even count averages the middle two, so
// {1, 2, 3, 4} gives 2.5. main makes at least one run, so the vector is never empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Decompresses the fixture through `xz -dc`. Returns false when the pipe cannot open or xz exits
// non-zero, before anything is written.
bool makeImage(const std::string& path) {
    std::vector<uint8_t> volume;
    {
        const std::string xz = std::string(RETROVO_SOURCE_DIR) + "/tests/fixtures/deepscan/lost-ntfs.img.xz";
        FILE* p = popen(("xz -dc '" + xz + "'").c_str(), "r");
        if (!p) return false;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) volume.insert(volume.end(), buf, buf + n);
        if (pclose(p) != 0) return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    // The chunks are 1 MiB, so `at` stays a whole number of MiB and lands on every 256 MiB
    // boundary.
    for (int64_t at = 0; at < ImageBytes; at += int64_t(chunk.size())) {
        // At each 256 MiB boundary, the first 24 MiB of the volume are written instead of random
        // bytes. `at` is set back one chunk so the loop's step lands just past them: at 0 it
        // becomes 23 MiB, then 24 MiB.
        if (at % (256 << 20) == 0 && volume.size() >= (24u << 20)) {
            out.write(reinterpret_cast<const char*>(volume.data()), 24 << 20);
            at += (24 << 20) - int64_t(chunk.size());
            continue;
        }
        // Each 8 bytes take one shift-xor step of `x`. `x` carries over from chunk to chunk, so no
        // chunk repeats the one before.
        for (size_t i = 0; i < chunk.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(chunk.data() + i, &x, 8);
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
    }
    // False if any write on the stream failed.
    return bool(out);
}

double timeCat(const std::string& image) {
    const auto t0 = Clock::now();
    // A non-zero exit status from the shell gives -1.
    if (std::system(("cat '" + image + "' > /dev/null").c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Clears the global results and makes the image the only drive, index 0, spanning all of it. Only
// DeepScanDrive itself is timed, and `found` gets FoundCount after it.
double timeDeepScan(const std::string& image, int32_t tuning, int32_t& found) {
    ClearResults();
    DriveList.clear();
    DriveInfo d;
    d.DevicePath = image;
    d.DriveLetter = '?';
    d.StartOffset = 0;
    d.EndOffset = ImageBytes;
    d.VolumeSize = d.DiskLength = ImageBytes;
    d.Index = 0;
    DriveList.push_back(std::move(d));
    CurrentDrive = 0;
    Settings.DeepScanTuning = tuning;
    const auto t0 = Clock::now();
    DeepScanDrive(nullptr, DeepModeRaw);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    found = FoundCount;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const std::string image = argc > 1 ? argv[1] : "/tmp/rtv-deepscan-bench.img";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::error_code ec;
    // With an error code, a missing file reports the all-ones size, which never matches, so the
    // image is written.
    if (std::filesystem::file_size(image, ec) != uint64_t(ImageBytes)) {
        std::printf("writing %s ...\n", image.c_str());
        if (!makeImage(image)) {
            std::fprintf(stderr, "cannot write %s\n", image.c_str());
            return 1;
        }
    }
    // Untimed warm-up, so the timed reads and scans come from memory.
    timeCat(image); // into the page cache
    std::vector<double> cat, full, tuned;
    int32_t foundFull = 0, foundTuned = 0;
    // Rounds interleave the three measurements. The found counts keep the last round's values.
    for (int i = 0; i < runs; ++i) {
        cat.push_back(timeCat(image));
        full.push_back(timeDeepScan(image, 0, foundFull));
        tuned.push_back(timeDeepScan(image, 7, foundTuned));
    }
    // 2048 MiB here, so MiB/s is 2048 divided by the median seconds. A ratio below 1 means the
    // DeepScan is slower than cat.
    const double mib = double(ImageBytes) / (1 << 20);
    std::printf("cat:                       median %.3f s  %.0f MiB/s\n", median(cat), mib / median(cat));
    std::printf("DeepScan, every block:     median %.3f s  %.0f MiB/s  (%d files)  speed ratio to cat %.2f\n",
                median(full), mib / median(full), foundFull, median(cat) / median(full));
    std::printf("DeepScan, tuning 7 (skip): median %.3f s  %.0f MiB/s  (%d files)  speed ratio to cat %.2f\n",
                median(tuned), mib / median(tuned), foundTuned, median(cat) / median(tuned));
    return 0;
}
