// Recovered files on Windows: all three times through SetFileTime (creation
// time included), and which physical disks a folder and a drive lie on.
#include "platform/output_files.h"
#include "platform/win32/wide.h"

#include <winioctl.h>

#include <io.h>

#include <cmath>
#include <set>
#include <vector>

namespace rtv::platform {

namespace {

using win32::Handle;

// 100-nanosecond intervals since 1601-01-01 UTC.
bool toFileTime(double unixSeconds, FILETIME& ft) {
    if (!std::isfinite(unixSeconds)) return false;
    const double ticks = std::floor((unixSeconds + 11644473600.0) * 1e7);
    if (ticks < 0 || ticks >= 9.2e18) return false;
    const auto v = static_cast<uint64_t>(ticks);
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return true;
}

// The physical disks a volume device lies on.
std::set<DWORD> disksOfVolume(HANDLE volume) {
    std::set<DWORD> disks;
    std::vector<uint8_t> buf(sizeof(VOLUME_DISK_EXTENTS) + 16 * sizeof(DISK_EXTENT));
    DWORD bytes = 0;
    if (!DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf.data(), DWORD(buf.size()),
                         &bytes, nullptr))
        return disks;
    const auto* ext = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buf.data());
    for (DWORD i = 0; i < ext->NumberOfDiskExtents && i < 17; ++i) disks.insert(ext->Extents[i].DiskNumber);
    return disks;
}

std::set<DWORD> disksOfDevice(const std::wstring& device) {
    Handle h(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return {};
    STORAGE_DEVICE_NUMBER number{};
    DWORD bytes = 0;
    // A physical drive answers with its own number; a volume with its extents.
    std::set<DWORD> disks = disksOfVolume(h.get());
    if (disks.empty() && DeviceIoControl(h.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                         sizeof number, &bytes, nullptr) &&
        number.DeviceType == FILE_DEVICE_DISK)
        disks.insert(number.DeviceNumber);
    return disks;
}

} // namespace

std::FILE* createOutputFile(const std::string& path, int* error) {
    if (error) *error = 0;
    const std::wstring w = win32::toWidePath(path);
    // CREATE_NEW: an existing file (or a link planted in its place) is never
    // opened, let alone truncated.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = win32::errnoFromWin32(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        CloseHandle(h);
        if (error) *error = EMFILE;
        return nullptr;
    }
    std::FILE* fp = _fdopen(fd, "w+b");
    if (!fp) {
        if (error) *error = errno;
        _close(fd);
    }
    return fp;
}

bool setFileTimes(std::FILE* file, double createdUnixSeconds, double modifiedUnixSeconds) {
    if (!file || std::fflush(file) != 0) return false;
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME created{}, modified{};
    const bool haveCreated = toFileTime(createdUnixSeconds, created);
    if (!toFileTime(modifiedUnixSeconds, modified)) return false;
    return SetFileTime(h, haveCreated ? &created : nullptr, nullptr, &modified) != 0;
}

bool folderOnDiskOf(const std::string& folder, const std::string& deviceName) {
    // Disk images are files: writing beside one never touches its bytes.
    if (deviceName.size() < 4 || !(deviceName.compare(0, 4, "\\\\.\\") == 0 || deviceName.compare(0, 4, "\\\\?\\") == 0))
        return false;
    std::wstring device = win32::toWide(deviceName);
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    const std::set<DWORD> sourceDisks = disksOfDevice(device);
    if (sourceDisks.empty()) return false;

    // The volume the folder (or its nearest existing parent) lies on.
    std::wstring path = win32::toWidePath(folder.empty() ? "." : folder);
    wchar_t full[MAX_PATH * 4];
    if (!GetFullPathNameW(path.c_str(), DWORD(std::size(full)), full, nullptr)) return false;
    wchar_t mount[MAX_PATH * 4];
    if (!GetVolumePathNameW(full, mount, DWORD(std::size(mount)))) return false;
    wchar_t volume[64];
    if (!GetVolumeNameForVolumeMountPointW(mount, volume, DWORD(std::size(volume)))) return false;
    std::wstring v = volume;
    if (!v.empty() && v.back() == L'\\') v.pop_back();
    for (DWORD d : disksOfDevice(v))
        if (sourceDisks.count(d)) return true;
    return false;
}

} // namespace rtv::platform
