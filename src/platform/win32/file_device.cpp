// Files, volumes and physical drives on Windows: CreateFileW with read and
// write sharing, positioned ReadFile. Raw devices ("\\.\PhysicalDrive0",
// "\\.\C:", "\\?\Volume{...}") take only whole sectors at sector offsets, so
// their reads go through an aligned bounce buffer; their size and sector size
// come from the disk device controls. Image files have 512-byte sectors.
#include "platform/device.h"
#include "platform/win32/wide.h"

#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace rtv::platform {

namespace win32 {
int errnoFromWin32(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST: return ENODEV;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
    }
}
} // namespace win32

namespace {

using win32::Handle;

bool isRawDeviceName(const std::string& name) {
    return name.size() > 4 && (name.compare(0, 4, "\\\\.\\") == 0 || name.compare(0, 4, "\\\\?\\") == 0) &&
           name.find('\\', 4) == std::string::npos;
}

class FileDevice final : public Device {
public:
    FileDevice(Handle h, uint64_t size, uint32_t sectorSize, bool raw)
        : m_h(std::move(h)), m_size(size), m_sectorSize(sectorSize), m_raw(raw) {}

    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) override {
        if (offset >= m_size || dst.empty()) return 0;
        const size_t want = size_t(std::min<uint64_t>(dst.size(), m_size - offset));
        if (!m_raw) return readPlain(offset, dst.data(), want);
        // Whole sectors around the request, a bounded piece at a time.
        const uint64_t ss = m_sectorSize ? m_sectorSize : 512;
        std::vector<uint8_t> bounce; // per call: a device may be read from two threads
        size_t done = 0;
        while (done < want) {
            const uint64_t pos = offset + done;
            const uint64_t start = pos - pos % ss;
            const size_t piece = size_t(std::min<uint64_t>(want - done, ChunkBytes));
            uint64_t end = pos + piece;
            end = std::min<uint64_t>((end + ss - 1) / ss * ss, (m_size + ss - 1) / ss * ss);
            bounce.resize(size_t(end - start));
            const int64_t got = readPlain(start, bounce.data(), bounce.size());
            if (got < 0) return done ? int64_t(done) : -1;
            if (uint64_t(got) <= pos - start) break;
            const size_t useful = std::min<size_t>(piece, size_t(uint64_t(got) - (pos - start)));
            std::memcpy(dst.data() + done, bounce.data() + (pos - start), useful);
            done += useful;
            if (useful < piece) break;
        }
        return int64_t(done);
    }

    int64_t writeAt(uint64_t offset, std::span<const uint8_t> src) override {
        size_t done = 0;
        while (done < src.size()) {
            OVERLAPPED ov{};
            const uint64_t pos = offset + done;
            ov.Offset = DWORD(pos);
            ov.OffsetHigh = DWORD(pos >> 32);
            DWORD put = 0;
            const DWORD n = DWORD(std::min<size_t>(src.size() - done, ChunkBytes));
            if (!WriteFile(m_h.get(), src.data() + done, n, &put, &ov)) {
                m_lastError = win32::errnoFromWin32(GetLastError());
                return done ? int64_t(done) : -1;
            }
            if (put == 0) break;
            done += put;
        }
        return int64_t(done);
    }

    uint64_t size() const override { return m_size; }
    uint32_t sectorSize() const override { return m_sectorSize; }

private:
    static constexpr size_t ChunkBytes = size_t(1) << 24;

    int64_t readPlain(uint64_t offset, uint8_t* dst, size_t size) {
        size_t done = 0;
        while (done < size) {
            OVERLAPPED ov{};
            const uint64_t pos = offset + done;
            ov.Offset = DWORD(pos);
            ov.OffsetHigh = DWORD(pos >> 32);
            DWORD got = 0;
            const DWORD n = DWORD(std::min<size_t>(size - done, ChunkBytes));
            if (!ReadFile(m_h.get(), dst + done, n, &got, &ov)) {
                const DWORD e = GetLastError();
                if (e == ERROR_HANDLE_EOF) break;
                m_lastError = win32::errnoFromWin32(e);
                return done ? int64_t(done) : -1;
            }
            if (got == 0) break;
            done += got;
        }
        return int64_t(done);
    }

    Handle m_h;
    uint64_t m_size;
    uint32_t m_sectorSize;
    bool m_raw;
};

} // namespace

// Mode 0 reads, 1 reads and writes, 2 writes and claims a raw device for
// itself: no one else may open it for writing meanwhile (a sharing
// violation while a file system or another program holds it).
DevicePtr openSystemDevice(const std::string& name, int mode, int* error) {
    const bool raw = isRawDeviceName(name);
    const bool forWriting = mode != 0;
    std::wstring path = raw ? win32::toWide(name) : win32::toWidePath(name);
    // A volume name is listed with a final backslash, which would open its
    // root folder instead of the volume.
    if (raw && !path.empty() && path.back() == L'\\') path.pop_back();
    const DWORD access = GENERIC_READ | (forWriting ? GENERIC_WRITE : 0);
    const DWORD share = FILE_SHARE_READ | (mode == 2 && raw ? 0 : FILE_SHARE_WRITE);
    Handle h(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                         raw ? 0 : FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) {
        if (error) *error = win32::errnoFromWin32(GetLastError());
        return nullptr;
    }
    uint64_t size = 0;
    uint32_t sectorSize = 512;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!raw && GetFileInformationByHandle(h.get(), &info)) {
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (error) *error = EISDIR;
            return nullptr;
        }
        LARGE_INTEGER li{};
        if (!GetFileSizeEx(h.get(), &li)) {
            if (error) *error = win32::errnoFromWin32(GetLastError());
            return nullptr;
        }
        size = uint64_t(li.QuadPart);
        return std::make_shared<FileDevice>(std::move(h), size, sectorSize, false);
    }
    DWORD bytes = 0;
    GET_LENGTH_INFORMATION length{};
    if (DeviceIoControl(h.get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &bytes, nullptr))
        size = uint64_t(length.Length.QuadPart);
    DISK_GEOMETRY_EX geometry{};
    if (DeviceIoControl(h.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry, &bytes,
                        nullptr)) {
        if (geometry.Geometry.BytesPerSector) sectorSize = geometry.Geometry.BytesPerSector;
        if (size == 0) size = uint64_t(geometry.DiskSize.QuadPart);
    }
    if (size == 0 && !raw) {
        LARGE_INTEGER li{};
        if (GetFileSizeEx(h.get(), &li)) size = uint64_t(li.QuadPart);
    }
    // Volumes hide their last sectors from plain reads unless asked.
    if (raw) DeviceIoControl(h.get(), FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &bytes, nullptr);
    return std::make_shared<FileDevice>(std::move(h), size, sectorSize, raw);
}

} // namespace rtv::platform
