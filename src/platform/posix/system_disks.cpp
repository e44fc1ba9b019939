// The system's disks on Linux: /sys/block for disks and partitions (sizes and
// offsets in 512-byte units, whatever the sector size), the mount table for
// mount points, statvfs for free space.
#include "platform/disks.h"

#include "platform/posix/fuse_drivers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace rtv::platform {

namespace {

// Trailing newlines and spaces are trimmed, so "8:1\n" reads as "8:1".
bool readText(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return true;
}

// Refuses empty, non-numeric or negative text. Characters after the digits are ignored.
bool readNumber(const std::string& path, int64_t& out) {
    std::string text;
    if (!readText(path, text) || text.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0) return false;
    out = v;
    return true;
}

bool readDevNumbers(const std::string& path, unsigned& major, unsigned& minor) {
    std::string text;
    if (!readText(path, text)) return false;
    // sysfs "dev" files hold "major:minor", e.g. "8:1".
    return std::sscanf(text.c_str(), "%u:%u", &major, &minor) == 2;
}

// Sorting by name gives disks and partitions a stable order. A missing folder gives an empty list.
std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct MountFacts {
    std::string MountPoint;
    std::string FsType;
};

// SpaceKnown is set only when statvfs succeeds. f_frsize is preferred because it is the unit that
// f_blocks and f_bfree count in. f_bfree includes blocks reserved for root.
void fillSpace(SystemVolume& v) {
    if (v.MountPoint.empty()) return;
    struct statvfs st {};
    if (::statvfs(v.MountPoint.c_str(), &st) != 0) return;
    v.SpaceKnown = true;
    v.BlockSize = static_cast<uint32_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
    v.TotalBlocks = st.f_blocks;
    v.FreeBlocks = st.f_bfree;
}

} // namespace

// First maps device numbers to mounts, then walks each disk in SysBlock. Its partitions are the
// subfolders that have start and size files. A disk without partitions gets WholeDisk instead.
std::vector<SystemDisk> listSystemDisks(const SystemPaths& paths) {
    // Mount points by device number: the first mount of the whole file
    // system wins (bind mounts of subtrees come later or have another root).
    std::map<std::pair<unsigned, unsigned>, MountFacts> mounts;
    std::string table;
    if (readText(paths.MountInfo, table)) {
        const auto entries = parseMountInfo(table);
        // One list of held files per mount-table entry, indexed by i alongside entries.
        const auto held = posix::fuseDriverFiles(entries, paths.Proc);
        for (size_t i = 0; i < entries.size(); ++i) {
            const MountEntry& m = entries[i];
            // Mounts of a subtree are skipped, so a bind mount cannot claim the device.
            if (m.Root != "/") continue;
            mounts.try_emplace({m.Major, m.Minor}, MountFacts{m.MountPoint, m.FsType});
            // A FUSE mount (ntfs-3g, fusefat) has a device number of its own;
            // its source names the block device it serves.
            struct stat st {};
            if (m.FsType.rfind("fuse", 0) == 0 && !m.Source.empty() && m.Source[0] == '/' &&
                ::stat(m.Source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                mounts.try_emplace({major(st.st_rdev), minor(st.st_rdev)}, MountFacts{m.MountPoint, m.FsType});
            // One whose source says nothing (fusefat's default): by the
            // devices its driver holds.
            for (const auto& f : held[i])
                if (f.Block) mounts.try_emplace({major(f.Rdev), minor(f.Rdev)}, MountFacts{m.MountPoint, m.FsType});
        }
    }
    // Reads the folder's "dev" file. An unmounted volume keeps an empty mount point and no space
    // figures.
    auto mountOf = [&](const std::string& sysDir, SystemVolume& v) {
        unsigned major = 0, minor = 0;
        if (!readDevNumbers(sysDir + "/dev", major, minor)) return;
        auto it = mounts.find({major, minor});
        if (it == mounts.end()) return;
        v.MountPoint = it->second.MountPoint;
        v.FsType = it->second.FsType;
        fillSpace(v);
    };

    std::vector<SystemDisk> disks;
    for (const std::string& name : listDir(paths.SysBlock)) {
        // RAM disks, compressed RAM, optical drives and floppies are skipped by name.
        if (startsWith(name, "ram") || startsWith(name, "zram") || startsWith(name, "sr") ||
            startsWith(name, "fd"))
            continue;
        const std::string dir = paths.SysBlock + "/" + name;
        int64_t sectors = 0;
        // Size is in 512-byte units. A zero size, such as a reader with no medium, skips the disk.
        if (!readNumber(dir + "/size", sectors) || sectors == 0) continue;
        SystemDisk disk;
        disk.Name = name;
        disk.DevicePath = paths.Dev + "/" + name;
        disk.Size = sectors * 512;
        int64_t flag = 0;
        // Removable only when the flag is exactly 1.
        disk.Removable = readNumber(dir + "/removable", flag) && flag == 1;
        int64_t lbs = 0;
        // SectorSize keeps its default unless logical_block_size is positive.
        if (readNumber(dir + "/queue/logical_block_size", lbs) && lbs > 0)
            disk.SectorSize = static_cast<uint32_t>(lbs);

        for (const std::string& sub : listDir(dir)) {
            const std::string pdir = dir + "/" + sub;
            int64_t start = 0, length = 0, number = 0;
            // Entries without both start and size, such as queue or holders, are not partitions.
            if (!readNumber(pdir + "/start", start) || !readNumber(pdir + "/size", length)) continue;
            // An extended partition's container shows as one or two sectors:
            // it holds no file system of its own.
            if (length <= 2) continue;
            SystemVolume v;
            // Number is 0 when the partition file is missing.
            v.Number = readNumber(pdir + "/partition", number) ? static_cast<int>(number) : 0;
            v.DevicePath = paths.Dev + "/" + sub;
            // A start of 2048 gives an offset of 1048576 bytes.
            v.Offset = start * 512;
            v.Length = length * 512;
            mountOf(pdir, v);
            disk.Partitions.push_back(std::move(v));
        }
        // Sorted by offset, because by name sda10 would come before sda2.
        std::sort(disk.Partitions.begin(), disk.Partitions.end(),
                  [](const SystemVolume& a, const SystemVolume& b) { return a.Offset < b.Offset; });
        // The whole-disk volume is made only when no partitions were found. Its offset keeps the
        // default.
        if (disk.Partitions.empty()) {
            SystemVolume whole;
            whole.DevicePath = disk.DevicePath;
            whole.Length = disk.Size;
            mountOf(dir, whole);
            disk.WholeDisk = std::move(whole);
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

} // namespace rtv::platform
