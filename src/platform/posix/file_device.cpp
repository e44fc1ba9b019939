// Files and block devices on POSIX systems: pread on a read-only descriptor,
// the device's own logical sector size, 512 bytes for image files.
#include "platform/device.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtv::platform {

namespace {

class FileDevice final : public Device {
public:
    FileDevice(int fd, uint64_t size, uint32_t sectorSize)
        : m_fd(fd), m_size(size), m_sectorSize(sectorSize) {}
    ~FileDevice() override { ::close(m_fd); }

    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) override {
        size_t done = 0;
        // pread may return less than asked for (signals, large requests):
        // keep going until the end of the device or a real error.
        while (done < dst.size()) {
            const ssize_t got = ::pread(m_fd, dst.data() + done, dst.size() - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                m_lastError = errno;
                return done ? static_cast<int64_t>(done) : -1;
            }
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        return static_cast<int64_t>(done);
    }
    int64_t writeAt(uint64_t offset, std::span<const uint8_t> src) override {
        size_t done = 0;
        while (done < src.size()) {
            const ssize_t put = ::pwrite(m_fd, src.data() + done, src.size() - done,
                                         static_cast<off_t>(offset + done));
            if (put < 0) {
                if (errno == EINTR) continue;
                m_lastError = errno;
                return done ? static_cast<int64_t>(done) : -1;
            }
            if (put == 0) break;
            done += static_cast<size_t>(put);
        }
        return static_cast<int64_t>(done);
    }
    int flush() override { return ::fsync(m_fd) == 0 ? 0 : errno; }
    uint64_t size() const override { return m_size; }
    uint32_t sectorSize() const override { return m_sectorSize; }

private:
    int m_fd;
    uint64_t m_size;
    uint32_t m_sectorSize;
};

} // namespace

DevicePtr openSystemDevice(const std::string& name, int mode, int* error) {
    // Non-blocking for the open itself: a FIFO or a terminal given as an
    // image must be refused below, not wait here for a writer forever.
    int flags = (mode == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // O_EXCL on a block device claims it: the open fails with EBUSY while a
    // file system or another exclusive user holds it. On files it means
    // nothing without O_CREAT, so it is only asked of block devices.
    struct stat pre {};
    if (mode == 2 && ::stat(name.c_str(), &pre) == 0 && S_ISBLK(pre.st_mode)) flags |= O_EXCL;
    const int fd = ::open(name.c_str(), flags);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error) *error = errno;
        ::close(fd);
        return nullptr;
    }
    uint64_t size = 0;
    uint32_t sectorSize = 512;
    if (S_ISBLK(st.st_mode)) {
        // A read-only device opens for writing all the same and refuses
        // each write; say so at the open.
        int readOnly = 0;
        if (mode != 0 && ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly) {
            if (error) *error = EROFS;
            ::close(fd);
            return nullptr;
        }
        ioctl(fd, BLKGETSIZE64, &size);
        int ssz = 0;
        if (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) sectorSize = static_cast<uint32_t>(ssz);
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    } else {
        // Only files and block devices hold a disk: a FIFO, a socket or a
        // character device would block or give bytes that are no disk.
        if (error) *error = S_ISDIR(st.st_mode) ? EISDIR : ENOTBLK;
        ::close(fd);
        return nullptr;
    }
    const int openFlags = ::fcntl(fd, F_GETFL);
    if (openFlags >= 0) ::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK);
    return std::make_shared<FileDevice>(fd, size, sectorSize);
}

} // namespace rtv::platform
