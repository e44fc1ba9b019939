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
#include "scan_vs_fls.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace rtv;
using Clock = std::chrono::steady_clock;

namespace {

double timeOurScan(const std::string& image, long& found) {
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

} // namespace

int main(int argc, char** argv) {
    return bench::compareWithFls(argc, argv, "retrovo NtfsScan (with overwrite analysis)", timeOurScan);
}
