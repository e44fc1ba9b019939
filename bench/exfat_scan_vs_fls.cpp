// The exFAT scan (directory walk with deleted folders, layouts and ratings)
// against The Sleuth Kit's `fls -r -d` on the same volume; see
// bench/exfat_scan_vs_fls.sh, which makes the volume and runs this.
//
//     exfat_scan_vs_fls IMAGE [RUNS]
#include "exfat/exfat_scan.h"
#include "platform/device.h"
#include "scan_vs_fls.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace rtv;

int main(int argc, char** argv) {
    return bench::compareWithFls(argc, argv, "retrovo exFAT scan (with layouts and ratings)",
                                 [](const std::string& image, long& found) {
        const auto t0 = std::chrono::steady_clock::now();
        auto volume = ExfatVolume::open(platform::openDevice(image), image);
        found = -1;
        if (volume) {
            found = 0;
            for (const ExfatFound& f : scanExfat(*volume).Files) found += !f.Present;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
}
