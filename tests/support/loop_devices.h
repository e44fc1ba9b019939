// Loop devices and FUSE mounts for tests that need a real block device (as
// root only): each attaches a window of an image file in /tmp and lets it go
// again, whatever the test did.
#pragma once

#include "missing_equipment.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace rtv::test {

// Why tests of real devices cannot run here; empty when they can.
std::string loopDevicesUnavailable();

// Skips the calling test when real devices cannot be used here; under
// CI=true it fails instead, so that CI cannot pass with it skipped.
#define RTV_NEED_LOOP_DEVICES() RTV_SKIP_UNLESS_POSSIBLE(::rtv::test::loopDevicesUnavailable())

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
// fusefat (FAT, writable, named after its device in the mount table unless
// `plain`: then the table names only the driver, as a user's mount does).
// An exFAT volume goes through exfat-fuse (ExfatFuse{}).
struct ExfatFuse {};
class FuseMount {
public:
    FuseMount(const std::string& device, const std::string& mountPoint, bool ntfs, bool plain = false);
    FuseMount(const std::string& device, const std::string& mountPoint, ExfatFuse);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // Unmounts now (the destructor then does nothing); waits until the
    // driver has let the device go.
    bool unmount();

private:
    void mount(const std::string& command);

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
