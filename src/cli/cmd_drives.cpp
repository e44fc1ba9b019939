// retrovo-cli drives: the drive list, with the volumes and unallocated
// stretches of any disk images named on the command line.
#include "cli/commands.h"
#include "common/drive_discovery.h"
#include "common/json.h"

#include <cstdio>
#include <string>

namespace rtv::cli {

namespace {

const char* kDrivesHelp =
    "usage: retrovo-cli drives [IMAGE...] [--json]\n"
    "\n"
    "Lists every place a scan can read: the system's volumes (mounted ones by\n"
    "mount point, then those without one), the unallocated stretches of its\n"
    "disks, then each disk IMAGE with the volumes of its partition table (MBR\n"
    "or GPT; an image without one is a single volume) and its unallocated\n"
    "stretches. Images are only read, never written.\n"
    "\n"
    "Columns: index, name, kind (volume, unassigned, unallocated), file system,\n"
    "byte offset on its disk, size in bytes, and the device the entry reads.\n"
    "\n"
    "options:\n"
    "  --json     one JSON array of objects (index, display_name, kind,\n"
    "             file_system, offset, size, ...)\n"
    "  --help     this text\n";

std::string humanSize(int64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return buf;
}

void printJson() {
    std::string out = "[";
    for (size_t i = 0; i < DriveList.size(); ++i) {
        const DriveInfo& d = DriveList[i];
        JsonObject o;
        o.field("index", d.Index)
            .field("display_name", d.DisplayName)
            .field("kind", driveKindName(d))
            .field("file_system", fsKindName(d.FsKind))
            .field("fs_kind", d.FsKind)
            .field("offset", d.DiskOffset)
            .field("size", d.VolumeSize)
            .field("free", d.FreeSize)
            .field("cluster_size", d.ClusterSize)
            .field("device", d.deviceName())
            .field("parent", d.Parent)
            .field("disk_number", d.DiskNumber)
            .field("drive_type", d.DriveType)
            .field("start_offset", d.StartOffset)
            .field("end_offset", d.EndOffset);
        out += i ? ",\n " : "\n ";
        out += o.str();
    }
    out += DriveList.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
}

void printTable() {
    std::printf("%-5s %-24s %-11s %-8s %14s %14s %10s  %s\n", "INDEX", "NAME", "KIND", "FS", "OFFSET", "SIZE",
                "", "DEVICE");
    for (const DriveInfo& d : DriveList) {
        std::printf("%-5d %-24s %-11s %-8s %14lld %14lld %10s  %s\n", d.Index, d.DisplayName.c_str(),
                    driveKindName(d), fsKindName(d.FsKind), static_cast<long long>(d.DiskOffset),
                    static_cast<long long>(d.VolumeSize), humanSize(d.VolumeSize).c_str(),
                    d.deviceName().c_str());
    }
}

} // namespace

int runDrives(const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kDrivesHelp, stdout);
        return ExitOk;
    }
    bool json = false;
    std::vector<std::string> images;
    bool optionsEnded = false;
    for (const auto& a : args) {
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a == "--json") {
            json = true;
        } else if (!optionsEnded && !a.empty() && a[0] == '-') {
            return usageError("drives: unknown option '" + a + "' (see retrovo-cli drives --help)");
        } else {
            images.push_back(a);
        }
    }
    for (const auto& path : images) {
        const std::string why = AddDriveImage(path);
        if (!why.empty()) return usageError("drives: cannot read image '" + path + "': " + why);
    }
    EnumerateDrives();
    if (json)
        printJson();
    else
        printTable();
    return ExitOk;
}

} // namespace rtv::cli
