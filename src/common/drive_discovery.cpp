#include "common/drive_discovery.h"

#include "common/byte_view.h"
#include "common/careful_read.h"
#include "common/status.h"
#include "common/file_system.h"
#include "common/fs_kind.h"
#include "common/partition_table.h"
#include "image/image.h"
#include "platform/device.h"

#include <algorithm>
#include <map>
#include <cctype>

namespace rtv {

std::vector<std::string> DriveImages;
DiscoverySources DriveSources;

namespace {

void sortByStart(RegionMap& map) {
    std::stable_sort(map.begin(), map.end(), [](const Region& a, const Region& b) { return a.Start < b.Start; });
}

int64_t regionEnd(const Region& r) {
    const auto e = checkedAdd<int64_t>(r.Start, r.Length);
    return e ? *e : INT64_MAX;
}

} // namespace

void MarkRegion(RegionMap& map, bool used, int64_t start, int64_t length) {
    if (length <= 0 || start < 0) return;
    sortByStart(map);
    size_t r = map.size();
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i].Start <= start && start < regionEnd(map[i])) {
            r = i;
            break;
        }
    if (r == map.size()) {
        map.push_back({start, length, used});
        return;
    }
    if (map[r].Used) return;
    const int64_t end = checkedAdd<int64_t>(start, length).value_or(INT64_MAX);
    if (map[r].Start == start) {
        if (length < map[r].Length) map.push_back({end, map[r].Length - length, map[r].Used});
        map[r] = {start, length, used};
        return;
    }
    const int64_t rEnd = regionEnd(map[r]);
    const bool rUsed = map[r].Used;
    if (end < rEnd) map.push_back({end, rEnd - end, rUsed});
    map[r].Length = start - map[r].Start;
    map.push_back({start, length, used});
}

std::vector<Stretch> unallocatedStretches(RegionMap map, int64_t diskSize) {
    sortByStart(map);
    // What the volumes cover, merged. A hostile or damaged table can make
    // regions overlap; no listed stretch may include a volume's bytes.
    std::vector<Stretch> used;
    for (const Region& r : map) {
        if (!r.Used) continue;
        const int64_t e = regionEnd(r);
        if (!used.empty() && r.Start <= used.back().End)
            used.back().End = std::max(used.back().End, e);
        else
            used.push_back({r.Start, e});
    }
    std::vector<Stretch> out;
    int64_t listedUpTo = 0; // overlapping free regions are listed once
    for (const Region& r : map) {
        if (r.Used || r.Length <= MinUnallocatedBytes) continue;
        int64_t s = std::max(r.Start, listedUpTo);
        const int64_t e = std::min(regionEnd(r), diskSize);
        // Cut out the used stretches, keep the pieces that are long enough.
        for (const Stretch& u : used) {
            if (s >= e) break;
            if (u.End <= s || u.Start >= e) continue;
            if (u.Start > s && u.Start - s > MinUnallocatedBytes)
                out.push_back({s, u.Start});
            s = std::max(s, u.End);
        }
        if (s < e && e - s > MinUnallocatedBytes) out.push_back({s, e});
        listedUpTo = std::max(listedUpTo, e);
    }
    for (Stretch& st : out)
        if (st.Start == 0) st.Start = FirstTrackEnd;
    return out;
}

namespace {

struct DiskBuild {
    uint32_t Number = 0;
    int64_t Size = 0;
    std::string DevicePath;
    platform::DevicePtr Device; // the disk or image, whole
    std::string Container;      // of an image: its container type, empty for raw
    bool HasMap = false;
    RegionMap Map;
};

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What file system the entry's device holds, from its boot sector.
void identify(DriveInfo& d) {
    const IdentifiedVolume id = identifyVolume(*d.Device);
    d.FsKind = id.kind();
    d.FsName = id.name;
    if (id.geometry) d.Geometry = *id.geometry;
    d.GeometryProbed = true;
}

// The cluster size the boot sector gives, else one 512-byte cluster per sector.
int32_t clusterSizeOf(const DriveInfo& d) {
    return d.Geometry.ClusterSize > 0 && d.Geometry.ClusterSize <= INT32_MAX ? int32_t(d.Geometry.ClusterSize) : 512;
}

DriveInfo volumeEntry(uint32_t disk, int64_t offset, int64_t length, int32_t driveType) {
    DriveInfo d;
    d.DiskNumber = disk;
    d.DiskOffset = offset;
    d.DiskLength = length;
    d.DriveType = driveType;
    d.DriveLetter = '?';
    return d;
}

void setSizes(DriveInfo& d, int32_t clusterSize, int64_t volumeSize, int64_t freeSize) {
    d.ClusterSize = clusterSize;
    d.VolumeSize = volumeSize;
    d.FreeSize = freeSize;
    d.SizeMB = double(volumeSize) / 1048576.0;
}

// A volume of the system; false when it cannot be opened or holds nothing
// worth listing (a bare disk without a file system).
bool systemVolume(const platform::SystemDisk& disk, uint32_t number, const platform::SystemVolume& v,
                  bool wholeDisk, DriveInfo& d) {
    auto dev = platform::openDevice(v.DevicePath);
    if (!dev) return false;
    d = volumeEntry(number, v.Offset, v.Length, disk.Removable ? 2 : 3);
    d.Device = std::move(dev);
    identify(d);
    const uint8_t kind = d.FsKind;
    const bool mounted = !v.MountPoint.empty();
    if (wholeDisk && !mounted && kind == FsNone) return false;
    if (v.Letter) d.DriveLetter = v.Letter;
    d.VolumeName = v.DevicePath;
    d.Parent = disk.DevicePath;
    if (v.SpaceKnown && v.BlockSize > 0 && v.TotalBlocks > 0) {
        const int64_t bs = v.BlockSize;
        setSizes(d, static_cast<int32_t>(bs), static_cast<int64_t>(v.TotalBlocks) * bs,
                 static_cast<int64_t>(v.FreeBlocks) * bs);
    } else {
        // No free-space figures: one 512-byte cluster per sector, as much
        // free as there is volume.
        setSizes(d, clusterSizeOf(d), v.Length, v.Length);
    }
    if (mounted)
        d.DisplayName = v.MountPoint;
    else
        d.DisplayName = kind != FsNone ? "Unassigned" : "Unmounted";
    return true;
}

// A partition entry that reaches past the disk's end (a flipped bit in a
// table, an image cut short) is cut there, and the user is told once; one
// that starts past the end is dropped. False when nothing of it is left.
bool cutAtDiskEnd(const std::string& path, PartitionEntry& p, int64_t diskSize) {
    if (diskSize <= 0 || (p.Offset < diskSize && p.Length <= diskSize - p.Offset)) return true;
    const int64_t left = p.Offset < diskSize ? diskSize - p.Offset : 0;
    if (firstNotice("cut|" + path + "#" + std::to_string(p.Number) + "@" + std::to_string(p.Offset)))
        AddStatus("Partition " + std::to_string(p.Number) + " of " + path + " claims " + std::to_string(p.Length) +
                      " bytes from byte " + std::to_string(p.Offset) + ", but the disk ends at byte " +
                      std::to_string(diskSize) + (left > 0 ? ": it is cut there." : ": it is left out."),
                  KindWarning, false);
    p.Length = left;
    return left > 0;
}

// The volumes of a disk whose sector 0 cannot be read: a bare volume whose
// boot sector's copy can be read is the disk itself; otherwise the volumes
// found by their boot sectors.
PartitionTable unreadableTable(const std::string& path, platform::Device& disk) {
    PartitionTable t;
    const std::optional<VolumeBoot> boot = readVolumeBoot(disk);
    if (boot && !bootSectorFsName(ByteView(boot->Bytes.data(), boot->Bytes.size())).empty()) return t;
    t.Volumes = findVolumesByBootSectors(disk);
    if (!t.Volumes.empty()) t.Kind = TableKind::Mbr;
    t.Layout = t.Volumes;
    if (firstNotice("no table|" + path))
        AddStatus("The partition table of " + path + " could not be read; " + std::to_string(t.Volumes.size()) +
                      " volume" + (t.Volumes.size() == 1 ? " was" : "s were") + " found by their boot sectors.",
                  KindWarning, false);
    return t;
}

// A volume inside a disk image: a window onto the image.
DriveInfo imageVolume(const std::string& path, const platform::DevicePtr& image, uint32_t number,
                      const PartitionEntry* p, int64_t imageSize) {
    const int64_t offset = p ? p->Offset : 0;
    const int64_t length = p ? p->Length : imageSize;
    DriveInfo d = volumeEntry(number, offset, length, 3);
    d.VolumeName = p ? platform::windowName(path, uint64_t(offset), uint64_t(length)) : path;
    d.Parent = path;
    d.DisplayName = p ? baseName(path) + " #" + std::to_string(p->Number) : baseName(path);
    d.Device = p ? platform::makeWindowDevice(image, uint64_t(offset), uint64_t(length)) : image;
    identify(d);
    setSizes(d, clusterSizeOf(d), length, length);
    return d;
}

DriveInfo unallocatedEntry(uint32_t number, const DiskBuild& disk, const std::string& parent, const Stretch& s) {
    DriveInfo d = volumeEntry(number, s.Start, s.End - s.Start, 3);
    d.DevicePath = disk.DevicePath;
    d.Device = disk.Device;
    d.Container = disk.Container;
    d.DisplayName = "Unallocated";
    d.StartOffset = s.Start;
    d.EndOffset = s.End;
    d.Parent = parent;
    setSizes(d, 0, s.End - s.Start, s.End - s.Start);
    return d;
}

void appendUnallocated(TDriveInfoArray& list, DiskBuild& disk, const std::string& parent) {
    if (!disk.HasMap) return;
    for (const DriveInfo& d : list)
        if (d.DiskNumber == disk.Number && d.DevicePath.empty()) MarkRegion(disk.Map, true, d.DiskOffset, d.DiskLength);
    for (const Stretch& s : unallocatedStretches(disk.Map, disk.Size))
        list.push_back(unallocatedEntry(disk.Number, disk, parent, s));
}

} // namespace

std::string AddDriveImage(const std::string& path) {
    const image::OpenedImage opened = image::openImage(path);
    if (!opened.device) return opened.error;
    if (opened.device->size() == 0) return "the file is empty";
    // An image whose first sector cannot be read is added all the same: its
    // volumes are found without it, and the scans read around bad sectors.
    if (std::find(DriveImages.begin(), DriveImages.end(), path) == DriveImages.end())
        DriveImages.push_back(path);
    return {};
}

void EnumerateDrives() {
    DriveList.clear();
    TDriveInfoArray mounted, unmounted, regions;
    uint32_t number = 0;

    if (DriveSources.System) {
        for (const platform::SystemDisk& disk : platform::listSystemDisks(DriveSources.Paths)) {
            DiskBuild build;
            build.Number = number++;
            build.Size = disk.Size;
            build.DevicePath = disk.DevicePath;
            const size_t firstOfDisk[2] = {mounted.size(), unmounted.size()};
            auto add = [&](const platform::SystemVolume& v, bool whole) {
                DriveInfo d;
                if (!systemVolume(disk, build.Number, v, whole, d)) return;
                (v.MountPoint.empty() ? unmounted : mounted).push_back(std::move(d));
            };
            // A disk whose partitions the system does not list (a loop device
            // attached without partition scanning, a table the kernel
            // skipped) but that holds a table: read it as for an image.
            PartitionTable table;
            auto dev = platform::openDevice(disk.DevicePath);
            build.Device = dev;
            if (dev && disk.Partitions.empty() && disk.WholeDisk && disk.WholeDisk->MountPoint.empty())
                table = readPartitionTable(*dev);
            if (table.Unreadable) table = unreadableTable(disk.DevicePath, *dev);
            if (table.Kind != TableKind::None) {
                for (auto p : table.Volumes) {
                    if (!cutAtDiskEnd(disk.DevicePath, p, disk.Size)) continue;
                    DriveInfo d = imageVolume(disk.DevicePath, dev, build.Number, &p, disk.Size);
                    d.DriveType = disk.Removable ? 2 : 3;
                    d.DisplayName = d.FsKind != FsNone ? "Unassigned" : "Unmounted";
                    unmounted.push_back(std::move(d));
                }
            } else {
                for (const auto& v : disk.Partitions) add(v, false);
                if (disk.WholeDisk) add(*disk.WholeDisk, true);
            }

            if (dev) {
                build.HasMap = true;
                build.Map.push_back({0, disk.Size, false});
                for (const auto& v : disk.Partitions) MarkRegion(build.Map, false, v.Offset, v.Length);
                for (const auto& p : table.Layout) MarkRegion(build.Map, false, p.Offset, p.Length);
                TDriveInfoArray volumes(mounted.begin() + long(firstOfDisk[0]), mounted.end());
                volumes.insert(volumes.end(), unmounted.begin() + long(firstOfDisk[1]), unmounted.end());
                appendUnallocated(volumes, build, disk.DevicePath);
                for (auto& d : volumes)
                    if (!d.DevicePath.empty()) regions.push_back(std::move(d));
            }
        }
        std::stable_sort(mounted.begin(), mounted.end(),
                         [](const DriveInfo& a, const DriveInfo& b) { return a.DisplayName < b.DisplayName; });
        // The list keeps no device of the system open: an open one keeps a
        // detached loop device alive and its removal unseen. Each reader
        // opens it by name.
        for (auto* part : {&mounted, &unmounted, &regions})
            for (auto& d : *part) {
                d.Device = nullptr;
                DriveList.push_back(std::move(d));
            }
    }

    for (const std::string& path : DriveImages) {
        image::OpenedImage opened = image::openImage(path);
        if (!opened.device) continue;
        const platform::DevicePtr image = opened.device;
        DiskBuild build;
        build.Number = number++;
        build.Size = static_cast<int64_t>(image->size());
        build.DevicePath = path;
        build.Device = image;
        build.Container = opened.container;
        build.HasMap = true;
        build.Map.push_back({0, build.Size, false});
        PartitionTable table = readPartitionTable(*image);
        if (table.Unreadable) table = unreadableTable(path, *image);
        TDriveInfoArray entries;
        if (table.Kind == TableKind::None) {
            entries.push_back(imageVolume(path, image, build.Number, nullptr, build.Size));
        } else {
            for (const auto& p : table.Layout) MarkRegion(build.Map, false, p.Offset, p.Length);
            for (auto p : table.Volumes)
                if (cutAtDiskEnd(path, p, build.Size))
                    entries.push_back(imageVolume(path, image, build.Number, &p, build.Size));
        }
        appendUnallocated(entries, build, path);
        for (auto& d : entries) {
            d.Container = build.Container;
            DriveList.push_back(std::move(d));
        }
    }

    for (size_t i = 0; i < DriveList.size(); ++i) DriveList[i].Index = static_cast<int32_t>(i);
}

void RefreshDriveList() {
    TDriveInfoArray kept;
    for (const auto& d : DriveList)
        if (d.Selected) kept.push_back(d);
    EnumerateDrives();
    bool any = false;
    for (auto& d : DriveList) {
        for (const auto& k : kept) {
            // Letterless entries are told apart by their names and start,
            // never by the letter alone.
            if (k.DriveLetter == d.DriveLetter && k.VolumeName == d.VolumeName &&
                k.DevicePath == d.DevicePath && k.StartOffset == d.StartOffset) {
                d.Selected = true;
                any = true;
                break;
            }
        }
    }
    if (any) return;
    for (auto& d : DriveList)
        if (d.DriveType == 2) d.Selected = any = true;
    if (any) return;
    // The system drive: C: where there are letters, the root file system here.
    for (auto& d : DriveList)
        if (std::tolower(static_cast<unsigned char>(d.DriveLetter)) == 'c' || d.DisplayName == "/") {
            d.Selected = true;
            return;
        }
}

const char* driveKindName(const DriveInfo& d) {
    if (!d.DevicePath.empty() && d.EndOffset > d.StartOffset) return "unallocated";
    if (d.DisplayName == "Unassigned" || d.DisplayName == "Unmounted") return "unassigned";
    return "volume";
}

const char* fsKindName(uint8_t fsKind) { return fileSystemName(fsKind); }

} // namespace rtv
