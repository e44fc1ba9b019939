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

// Creates `path` as a new file and hands it out as a stream. CREATE_NEW
// never opens what stands there, a planted link included, so nothing is
// truncated; a file made here that cannot become a stream is removed again.
std::FILE* createNewFile(const std::wstring& path, int* error) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = win32::errnoFromWin32(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(path.c_str());
        if (error) *error = EMFILE;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "w+b");
    if (!f) {
        if (error) *error = errno;
        _close(fd);
        DeleteFileW(path.c_str());
    }
    return f;
}

} // namespace

std::FILE* createOutputFile(const std::string& path, int* error) {
    if (error) *error = 0;
    return createNewFile(win32::toWidePath(path), error);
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

// Folders below the destination: a directory handle (kept as a C runtime
// descriptor, as the interface has it) opened without following reparse
// points and without delete sharing, so that the folder can be neither
// renamed nor removed while it is held; names inside it are resolved
// against its final path.
OutputFolder::~OutputFolder() {
    if (m_fd >= 0) _close(m_fd);
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) _close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

namespace {

constexpr unsigned MaxFolderNumber = 10'000;

std::string numbered(const std::string& name, unsigned n) {
    return n == 0 ? name : name + "(" + std::to_string(n) + ")";
}

bool badComponent(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos;
}

// A folder as a descriptor; -1 with the errno-style code when it is no real
// folder (a file, a link) or cannot be opened.
int openFolder(const std::wstring& path, int* error) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = win32::errnoFromWin32(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        if (error) *error = ENOTDIR;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        CloseHandle(h);
        if (error) *error = EMFILE;
    }
    return fd;
}

// The folder's own path as the system resolved it when it was opened.
std::wstring folderPath(const OutputFolder& folder) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(folder.fd()));
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring path(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return path;
}

std::wstring inFolder(const OutputFolder& folder, const std::string& name) {
    const std::wstring base = folderPath(folder);
    if (base.empty()) return {};
    return base + (base.back() == L'\\' ? L"" : L"\\") + win32::toWide(name);
}

} // namespace

OutputFolder openDestination(const std::string& path, int* error) {
    if (error) *error = 0;
    if (path.empty()) {
        if (error) *error = ENOENT;
        return {};
    }
    // The user's own path: its missing parents are made one by one.
    const std::wstring w = win32::toWidePath(path);
    for (size_t pos = 0; pos <= w.size();) {
        size_t slash = w.find(L'\\', pos);
        if (slash == std::wstring::npos) slash = w.size();
        const std::wstring partial = w.substr(0, slash);
        const bool root = partial.empty() || partial.back() == L':' || partial == L"\\" || partial.rfind(L"\\\\", 0) == 0;
        if (!root && !CreateDirectoryW(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            if (error) *error = win32::errnoFromWin32(GetLastError());
            return {};
        }
        pos = slash + 1;
    }
    // The destination itself may be a link the user chose; held without
    // delete sharing, it cannot be renamed or removed during the run.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = win32::errnoFromWin32(GetLastError());
        return {};
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        CloseHandle(h);
        if (error) *error = EMFILE;
        return {};
    }
    return OutputFolder(fd);
}

bool sameFolderAt(const OutputFolder& folder, const std::string& path) {
    if (!folder.isOpen()) return false;
    const auto held = reinterpret_cast<HANDLE>(_get_osfhandle(folder.fd()));
    Handle now(CreateFileW(win32::toWidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return held != INVALID_HANDLE_VALUE && now.valid() && GetFileInformationByHandle(held, &a) &&
           GetFileInformationByHandle(now.get(), &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

OutputFolder openSubfolder(const OutputFolder& parent, const std::string& name, std::string& used, int* error) {
    if (error) *error = 0;
    if (!parent.isOpen() || badComponent(name)) {
        if (error) *error = EINVAL;
        return {};
    }
    for (unsigned n = 0; n <= MaxFolderNumber; ++n) {
        const std::string candidate = numbered(name, n);
        const std::wstring path = inFolder(parent, candidate);
        if (path.empty()) {
            if (error) *error = EIO;
            return {};
        }
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            if (error) *error = win32::errnoFromWin32(GetLastError());
            return {};
        }
        int e = 0;
        const int fd = openFolder(path, &e);
        if (fd >= 0) {
            used = candidate;
            return OutputFolder(fd);
        }
        // A file or a link has the name: the next number.
        if (e != ENOTDIR) {
            if (error) *error = e;
            return {};
        }
    }
    if (error) *error = EEXIST;
    return {};
}

std::FILE* createFileIn(const OutputFolder& folder, const std::string& name, int* error) {
    if (error) *error = 0;
    if (!folder.isOpen() || badComponent(name)) {
        if (error) *error = EINVAL;
        return nullptr;
    }
    const std::wstring path = inFolder(folder, name);
    if (path.empty()) {
        if (error) *error = EIO;
        return nullptr;
    }
    return createNewFile(path, error);
}

bool removeFileIn(const OutputFolder& folder, const std::string& name) {
    if (!folder.isOpen() || badComponent(name)) return false;
    const std::wstring path = inFolder(folder, name);
    return !path.empty() && DeleteFileW(path.c_str());
}

bool existsIn(const OutputFolder& folder, const std::string& name) {
    if (!folder.isOpen() || badComponent(name)) return false;
    const std::wstring path = inFolder(folder, name);
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(win32::toWidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool destinationUsable(const std::string& path, int* error) {
    if (error) *error = 0;
    if (path.empty()) {
        if (error) *error = ENOENT;
        return false;
    }
    // The nearest part of the path that exists decides.
    std::wstring probe = win32::toWidePath(path);
    DWORD attributes;
    while ((attributes = GetFileAttributesW(probe.c_str())) == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
            if (error) *error = win32::errnoFromWin32(e);
            return false;
        }
        while (probe.size() > 1 && probe.back() == L'\\') probe.pop_back();
        const size_t slash = probe.rfind(L'\\');
        if (slash == std::wstring::npos) probe = L".";
        else probe.resize(slash == 0 || (slash == 2 && probe[1] == L':') ? slash + 1 : slash);
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error) *error = ENOTDIR;
        return false;
    }
    return true;
}

} // namespace rtv::platform
