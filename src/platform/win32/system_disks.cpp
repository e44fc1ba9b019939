// The system's disks on Windows: physical drives 0 to 31 with their size and
// partition layout, the volumes on them (volume names, their first disk
// extent, mount points) and the lettered drives that lie on no physical
// drive the program can open (network-less virtual drives, say: each becomes
// a disk of its own without a device, so it is listed but has no unallocated
// space). Failing requests only leave out what they concern.
#include "platform/disks.h"
#include "platform/win32/wide.h"

#include <winioctl.h>

#include <algorithm>
#include <cwctype>
#include <map>

namespace rtv::platform {

namespace {

using win32::Handle;

// No "insert a disk" boxes for empty card readers while we ask.
class QuietErrors {
public:
    QuietErrors() : m_old(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    ~QuietErrors() { SetErrorMode(m_old); }

private:
    UINT m_old;
};

Handle openForQuery(const std::wstring& device) {
    return Handle(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
}

std::wstring withoutBackslash(std::wstring s) {
    if (!s.empty() && s.back() == L'\\') s.pop_back();
    return s;
}

struct Volume {
    std::wstring Name;        // \\?\Volume{...}\ or, for a bare letter, C:\ (root)
    std::string DevicePath;   // what the device layer opens
    char Letter = 0;          // lower case, 0 when none
    std::string MountPoint;   // "E:\" or the first folder it is mounted on
    bool Removable = false;
    bool HasExtent = false;
    DWORD Disk = 0;
    int64_t Offset = 0;
    int64_t Length = 0;
    bool SpaceKnown = false;
    uint32_t ClusterSize = 0;
    uint64_t TotalClusters = 0;
    uint64_t FreeClusters = 0;
    bool Used = false; // placed on a disk
};

void askSpace(const std::wstring& root, Volume& v) {
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    if (!GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &freeClusters, &total) || total == 0) return;
    v.SpaceKnown = true;
    v.ClusterSize = spc * bps;
    v.TotalClusters = total;
    v.FreeClusters = freeClusters;
    // Past 2 TiB at 512-byte clusters the old figures saturate: the
    // extended request has the exact byte counts.
    ULARGE_INTEGER avail{}, totalBytes{}, freeBytes{};
    if (v.ClusterSize && GetDiskFreeSpaceExW(root.c_str(), &avail, &totalBytes, &freeBytes)) {
        v.TotalClusters = totalBytes.QuadPart / v.ClusterSize;
        v.FreeClusters = freeBytes.QuadPart / v.ClusterSize;
    }
}

// The first extent of a volume on a physical drive; false when it has none
// the system tells.
bool firstExtent(HANDLE h, Volume& v) {
    std::vector<uint8_t> buf(sizeof(VOLUME_DISK_EXTENTS) + 32 * sizeof(DISK_EXTENT));
    DWORD bytes = 0;
    if (!DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf.data(), DWORD(buf.size()),
                         &bytes, nullptr))
        return false;
    const auto* ext = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buf.data());
    if (bytes < sizeof(DWORD) * 2 || ext->NumberOfDiskExtents == 0) return false;
    v.HasExtent = true;
    v.Disk = ext->Extents[0].DiskNumber;
    v.Offset = ext->Extents[0].StartingOffset.QuadPart;
    v.Length = ext->Extents[0].ExtentLength.QuadPart;
    return true;
}

std::vector<Volume> listVolumes() {
    std::vector<Volume> volumes;
    wchar_t name[MAX_PATH + 1];
    HANDLE find = FindFirstVolumeW(name, MAX_PATH + 1);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            Volume v;
            v.Name = name;
            const UINT type = GetDriveTypeW(v.Name.c_str());
            if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;
            v.Removable = type == DRIVE_REMOVABLE;
            const std::wstring device = withoutBackslash(v.Name);
            {
                Handle h = openForQuery(device);
                if (!h.valid()) continue;
                firstExtent(h.get(), v);
            }
            askSpace(v.Name, v);
            if (!v.SpaceKnown && v.Length <= 0) continue;
            // Its mount points: a drive root gives it its letter.
            std::wstring paths(1024, L'\0');
            DWORD needed = 0;
            if (!GetVolumePathNamesForVolumeNameW(v.Name.c_str(), paths.data(), DWORD(paths.size()), &needed)) {
                if (GetLastError() != ERROR_MORE_DATA) continue;
                paths.assign(needed + 1, L'\0');
                if (!GetVolumePathNamesForVolumeNameW(v.Name.c_str(), paths.data(), DWORD(paths.size()), &needed))
                    continue;
            }
            for (const wchar_t* p = paths.c_str(); *p; p += wcslen(p) + 1) {
                const std::wstring mount = p;
                if (mount.size() == 3 && mount[1] == L':' && mount[2] == L'\\' && std::iswalpha(mount[0]) && !v.Letter) {
                    v.Letter = char(std::towlower(mount[0]));
                    v.MountPoint = win32::toUtf8(mount);
                } else if (v.MountPoint.empty()) {
                    v.MountPoint = win32::toUtf8(mount);
                }
            }
            v.DevicePath = win32::toUtf8(device);
            volumes.push_back(std::move(v));
        } while (FindNextVolumeW(find, name, MAX_PATH + 1));
        FindVolumeClose(find);
    }
    // Letters the volume list does not name (virtual drives).
    const DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        const char letter = char('a' + i);
        if (std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.Letter == letter; }))
            continue;
        const std::wstring root = {wchar_t(L'A' + i), L':', L'\\'};
        const UINT type = GetDriveTypeW(root.c_str());
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;
        const std::wstring device = L"\\\\.\\" + root.substr(0, 2);
        Volume v;
        v.Name = root;
        v.Removable = type == DRIVE_REMOVABLE;
        {
            Handle h = openForQuery(device);
            if (!h.valid()) continue;
            firstExtent(h.get(), v);
        }
        askSpace(root, v);
        if (!v.SpaceKnown) continue;
        v.Letter = letter;
        v.MountPoint = win32::toUtf8(root);
        v.DevicePath = win32::toUtf8(device);
        volumes.push_back(std::move(v));
    }
    return volumes;
}

SystemVolume asSystemVolume(const Volume& v, int number) {
    SystemVolume s;
    s.Number = number;
    s.DevicePath = v.DevicePath;
    s.Offset = v.HasExtent ? v.Offset : 0;
    s.Length = v.HasExtent ? v.Length : int64_t(v.TotalClusters * v.ClusterSize);
    s.MountPoint = v.MountPoint;
    s.Letter = v.Letter;
    s.SpaceKnown = v.SpaceKnown;
    s.BlockSize = v.ClusterSize;
    s.TotalBlocks = v.TotalClusters;
    s.FreeBlocks = v.FreeClusters;
    return s;
}

struct Layout {
    int64_t Offset = 0;
    int64_t Length = 0;
    int Number = 0;
};

// The partitions of a drive layout that hold something (an MBR type other
// than 0; every GPT entry).
std::vector<Layout> readLayout(HANDLE h) {
    std::vector<Layout> out;
    std::vector<uint8_t> buf(sizeof(DRIVE_LAYOUT_INFORMATION_EX) + 256 * sizeof(PARTITION_INFORMATION_EX));
    DWORD bytes = 0;
    if (!DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buf.data(), DWORD(buf.size()), &bytes,
                         nullptr))
        return out;
    const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buf.data());
    const size_t room = (bytes - offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)) / sizeof(PARTITION_INFORMATION_EX);
    for (DWORD i = 0; i < layout->PartitionCount && i < room; ++i) {
        const PARTITION_INFORMATION_EX& p = layout->PartitionEntry[i];
        if (p.PartitionStyle == PARTITION_STYLE_MBR && p.Mbr.PartitionType == 0) continue;
        if (p.PartitionLength.QuadPart <= 0) continue;
        out.push_back({p.StartingOffset.QuadPart, p.PartitionLength.QuadPart, int(p.PartitionNumber)});
    }
    return out;
}

} // namespace

std::vector<SystemDisk> listSystemDisks(const SystemPaths&) {
    QuietErrors quiet;
    std::vector<Volume> volumes = listVolumes();
    std::vector<SystemDisk> disks;

    for (DWORD n = 0; n < 32; ++n) {
        const std::wstring device = L"\\\\.\\PhysicalDrive" + std::to_wstring(n);
        Handle h = openForQuery(device);
        if (!h.valid()) continue;
        SystemDisk disk;
        disk.Name = "PhysicalDrive" + std::to_string(n);
        disk.DevicePath = win32::toUtf8(device);
        DISK_GEOMETRY_EX geometry{};
        DWORD bytes = 0;
        if (DeviceIoControl(h.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry,
                            &bytes, nullptr)) {
            disk.Size = geometry.DiskSize.QuadPart;
            if (geometry.Geometry.BytesPerSector) disk.SectorSize = geometry.Geometry.BytesPerSector;
            disk.Removable = geometry.Geometry.MediaType == RemovableMedia;
        }
        // Each layout entry with the volume that covers it; one without a
        // volume stays a partition without a device (unallocated space).
        for (const Layout& p : readLayout(h.get())) {
            SystemVolume s;
            s.Number = p.Number;
            s.Offset = p.Offset;
            s.Length = p.Length;
            for (Volume& v : volumes)
                if (!v.Used && v.HasExtent && v.Disk == n && v.Offset == p.Offset) {
                    s = asSystemVolume(v, p.Number);
                    v.Used = true;
                    if (v.Removable) disk.Removable = true;
                    break;
                }
            disk.Partitions.push_back(std::move(s));
        }
        // Volumes the layout does not show (a whole-disk file system, a
        // spanned volume): listed with their extent.
        for (Volume& v : volumes)
            if (!v.Used && v.HasExtent && v.Disk == n) {
                disk.Partitions.push_back(asSystemVolume(v, 0));
                v.Used = true;
            }
        std::sort(disk.Partitions.begin(), disk.Partitions.end(),
                  [](const SystemVolume& a, const SystemVolume& b) { return a.Offset < b.Offset; });
        disks.push_back(std::move(disk));
    }
    // Volumes on no drive we could open: each a disk of its own with no
    // device, so it is listed without unallocated space.
    for (const Volume& v : volumes) {
        if (v.Used) continue;
        SystemDisk disk;
        disk.Name = v.MountPoint.empty() ? v.DevicePath : v.MountPoint;
        disk.Removable = v.Removable;
        disk.Size = asSystemVolume(v, 0).Length;
        disk.Partitions.push_back(asSystemVolume(v, 0));
        disks.push_back(std::move(disk));
    }
    return disks;
}


} // namespace rtv::platform
