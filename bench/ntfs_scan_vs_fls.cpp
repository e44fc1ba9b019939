// Full NTFS MFT scan (record walk, folder paths, first rating and the
// overwrite analysis) against The Sleuth Kit's `fls -r -d` on the same
// volume. The volume comes from
//     tests/fixtures/ntfs/make_ntfs_images.py bench IMAGE
// (1 GiB, 50,000 files in 500 folders, every other file deleted); see
// bench/ntfs_scan_vs_fls.sh, which makes it and runs this.
//
//     ntfs_scan_vs_fls IMAGE [RUNS]
#include "common/drive_info.h"
#include "common/records.h"
#include "scan/engines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace rtv;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double timeOurScan(const std::string& image, int32_t& found) {
    ClearResults();
    DriveList.clear();
    DriveInfo d;
    d.VolumeName = image;
    d.FsKind = FsNtfs;
    d.Index = 0;
    DriveList.push_back(std::move(d));
    CurrentDrive = 0;
    const auto t0 = Clock::now();
    const int32_t result = NtfsScan(nullptr);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    found = result == 1 ? FoundCount : -1;
    return s;
}

double timeFls(const std::string& image, long& lines) {
    const std::string cmd = "fls -r -d '" + image + "'";
    const auto t0 = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    lines = 0;
    if (!p) return -1;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    const int status = pclose(p);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return status == 0 ? s : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<double> ours, theirs;
    int32_t found = 0;
    long listed = 0;
    // One warm-up each, so both read from the page cache.
    timeOurScan(image, found);
    timeFls(image, listed);
    for (int i = 0; i < runs; ++i) {
        ours.push_back(timeOurScan(image, found));
        theirs.push_back(timeFls(image, listed));
        if (found < 0 || theirs.back() < 0) {
            std::fprintf(stderr, "a scan failed (ours found %d, fls exit non-zero: %d)\n", found,
                         theirs.back() < 0);
            return 1;
        }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("runs: %d\n", runs);
    std::printf("retrovo NtfsScan (with overwrite analysis): median %.3f s, %d deleted files listed\n", a, found);
    std::printf("fls -r -d:                                  median %.3f s, %ld lines\n", b, listed);
    std::printf("ratio fls / ours: %.2f (above 1: ours is faster)\n", b / a);
    return 0;
}
