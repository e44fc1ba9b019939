// Times one of our scans against The Sleuth Kit's `fls -r -d` on the same
// image: a warm-up each (both then read from the page cache), then RUNS
// rounds of both, and the medians and their ratio printed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace rtv::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double timeFls(const std::string& image, long& lines) {
    const std::string cmd = "fls -r -d '" + image + "'";
    const auto t0 = std::chrono::steady_clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    lines = 0;
    if (!p) return -1;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    const int status = pclose(p);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return status == 0 ? s : -1;
}

// main's body for `PROGRAM IMAGE [RUNS]` (7 runs unless told): `ours` scans
// the image, sets how many deleted files it listed (negative when it failed)
// and returns the seconds it took. Returns main's status.
inline int compareWithFls(int argc, char** argv, const char* ourName,
                          const std::function<double(const std::string& image, long& found)>& scan) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    auto ours = [&](long& found) { return scan(image, found); };
    std::vector<double> a, b;
    long found = 0, listed = 0;
    ours(found);
    timeFls(image, listed);
    for (int i = 0; i < runs; ++i) {
        a.push_back(ours(found));
        b.push_back(timeFls(image, listed));
        if (found < 0 || b.back() < 0) {
            std::fprintf(stderr, "a scan failed (ours found %ld, fls exit non-zero: %d)\n", found, b.back() < 0);
            return 1;
        }
    }
    const double ma = median(a), mb = median(b);
    std::printf("runs: %d\n", runs);
    std::printf("%s: median %.3f s, %ld deleted files listed\n", ourName, ma, found);
    std::printf("fls -r -d: median %.3f s, %ld lines\n", mb, listed);
    std::printf("ratio fls / ours: %.2f (above 1: ours is faster)\n", mb / ma);
    return 0;
}

} // namespace rtv::bench
