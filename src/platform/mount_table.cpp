// The Linux mount table (/proc/self/mountinfo) as text: kept apart from the
// disk listing so that it can be read and tested on any system.
#include "platform/disks.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace rtv::platform {

namespace {

// The mount table escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && i + 4 <= s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 7) continue;
        MountEntry e;
        if (std::sscanf(f[2].c_str(), "%u:%u", &e.Major, &e.Minor) != 2) continue;
        e.Root = unescapeMountField(f[3]);
        e.MountPoint = unescapeMountField(f[4]);
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 1 < f.size()) e.FsType = f[dash + 1];
        if (dash + 2 < f.size()) e.Source = unescapeMountField(f[dash + 2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace rtv::platform
