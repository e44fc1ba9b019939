// retrovo-cli drives: the drive list, with the volumes and unallocated
// stretches of any disk images named on the command line.
#include "cli/commands.h"
#include "cli/file_json.h"
#include "common/display_names.h"
#include "common/drive_discovery.h"

#include <cstdio>
#include <string>

namespace rtv::cli {

namespace {

// Printed as is when wantsHelp reports a help request. The argument loop in runDrives accepts only
// --json, a lone -- that ends the options, and image paths.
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

// Builds one ordered_json object per DriveList entry, so the keys come out in the order they are
// set here rather than sorted.
void printJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DriveInfo& d : DriveList) {
        nlohmann::ordered_json o;
        o["index"] = d.Index;
        o["display_name"] = driveDisplayName(d);
        o["kind"] = driveKindName(d);
        o["file_system"] = fsKindName(d.FsKind);
        o["fs_kind"] = d.FsKind;
        o["offset"] = d.DiskOffset;
        o["size"] = d.VolumeSize;
        o["free"] = d.FreeSize;
        o["cluster_size"] = d.ClusterSize;
        o["device"] = d.deviceName();
        o["parent"] = d.Parent;
        // The container key is left out entirely when empty, rather than written as an empty
        // string.
        if (!d.Container.empty()) o["container"] = d.Container;
        o["disk_number"] = d.DiskNumber;
        o["drive_type"] = d.DriveType;
        o["start_offset"] = d.StartOffset;
        o["end_offset"] = d.EndOffset;
        list.push_back(std::move(o));
    }
    // One drive per line, as before.
    std::string out = "[";
    // Joins the objects by hand so that each drive gets its own line. An empty list gives "[]\n";
    // two drives give "[\n {...},\n {...}\n]\n".
    for (size_t i = 0; i < list.size(); ++i) {
        out += i ? ",\n " : "\n ";
        out += jsonLine(list[i]);
    }
    out += list.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
}

// The device column: the disk or image a volume inside an image is read
// from, not the window the program opens onto it.
std::string deviceColumn(const DriveInfo& d) {
    // Only a name made of Parent, then '@', then at least one more character is shortened. For
    // example, Parent "d.img" with name "d.img@x" shows "d.img", while "d.img" alone or "e.img@x"
    // is shown unchanged.
    const std::string& name = d.deviceName();
    // The size test comes first, so name[d.Parent.size()] is only read when that index is inside
    // the name.
    if (!d.Parent.empty() && name.size() > d.Parent.size() && name.starts_with(d.Parent) && name[d.Parent.size()] == '@')
        return d.Parent;
    return name;
}

// The header's unnamed 10-wide column holds byteSizeText of the size, next to the raw byte count.
// The casts to long long match %lld whatever the fields' own types are.
void printTable() {
    std::printf("%-5s %-32s %-11s %-8s %14s %14s %10s  %s\n", "INDEX", "NAME", "KIND", "FS", "OFFSET", "SIZE",
                "", "DEVICE");
    for (const DriveInfo& d : DriveList) {
        std::printf("%-5d %-32s %-11s %-8s %14lld %14lld %10s  %s\n", d.Index, driveDisplayName(d).c_str(),
                    driveKindName(d), fsKindName(d.FsKind), static_cast<long long>(d.DiskOffset),
                    static_cast<long long>(d.VolumeSize), byteSizeText(d.VolumeSize).c_str(),
                    deviceColumn(d).c_str());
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
            // After a lone --, every argument is an image path, even one that starts with '-' or
            // is "--json".
            optionsEnded = true;
        } else if (!optionsEnded && a == "--json") {
            json = true;
        } else if (!optionsEnded && !a.empty() && a[0] == '-') {
            // A lone "-" also lands here, since it is non-empty and starts with '-'. An empty
            // argument goes to the image list instead.
            return usageError("drives: unknown option '" + a + "' (see retrovo-cli drives --help)");
        } else {
            // Images are kept in command-line order and added in that order below.
            images.push_back(a);
        }
    }
    // The first image that AddDriveImage refuses ends the command with its reason, before any
    // listing is printed.
    for (const auto& path : images) {
        const std::string why = AddDriveImage(path);
        if (!why.empty()) return usageError("drives: cannot read image '" + path + "': " + why);
    }
    // Runs only after every named image was accepted; both printers then walk DriveList.
    EnumerateDrives();
    if (json)
        printJson();
    else
        printTable();
    return ExitOk;
}

} // namespace rtv::cli
