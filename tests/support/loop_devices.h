// Loop devices and FUSE mounts for tests that need a real block device (as
// root only): each attaches a window of an image file in /tmp and lets it go
// again, whatever the test did.
#pragma once

#include <cstdint>
#include <string>

namespace rtv::test {

// Why tests of real devices cannot run here; empty when they can.
std::string loopDevicesUnavailable();

// Whether the tests run as continuous integration (CI=true), where a test
// that cannot run is a failure, not a skip.
bool underCi();

} // namespace rtv::test

// Skips the running test because of `why` (when not empty); under CI=true
// fails it instead.
#define RTV_SKIP_UNLESS_POSSIBLE(why)                                                       \
    do {                                                                                    \
        const std::string rtvWhy_ = (why);                                                  \
        if (!rtvWhy_.empty()) {                                                             \
            if (::rtv::test::underCi()) FAIL() << rtvWhy_ << " (CI=true: this test must run)"; \
            else GTEST_SKIP() << rtvWhy_;                                                   \
        }                                                                                   \
    } while (0)

namespace rtv::test {

class LoopDevice {
public:
    // Attaches bytes [offset, offset + length) of `image` (length 0: to the end).
    LoopDevice(const std::string& image, uint64_t offset = 0, uint64_t length = 0, bool readOnly = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return m_path; } // empty when it failed

private:
    std::string m_path;
};

// A file system on `device` mounted at `mountPoint` through ntfs-3g (NTFS) or
// fusefat (FAT, writable, named after its device in the mount table).
class FuseMount {
public:
    FuseMount(const std::string& device, const std::string& mountPoint, bool ntfs);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // Unmounts now (the destructor then does nothing); waits until the
    // driver has let the device go.
    bool unmount();

private:
    std::string m_mountPoint;
    std::string m_device;
    bool m_ok = false;
    std::string m_error;
};

// True when `mountPoint` is in this process's mount table.
bool isMounted(const std::string& mountPoint);
// Waits until no process holds `device` open (a FUSE driver ending).
void waitForRelease(const std::string& device);

} // namespace rtv::test
