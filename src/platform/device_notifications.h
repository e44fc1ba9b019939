// Storage devices coming and going: block devices and their partitions that
// appear (a stick plugged in, a loop device attached, media that gives a
// device its size) or go away. A media change of a device that already had
// a size is no arrival.
//
// On Linux the events come from the udev monitor when a udev daemon runs,
// else straight from the kernel's uevent socket (containers, minimal
// systems). Either way the caller waits on fd() and calls read().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtv::platform {

struct BlockDeviceEvent {
    enum class Kind { Arrival, Removal };
    Kind EventKind = Kind::Arrival;
    std::string DevicePath; // /dev/sdb1
    std::string Disk;       // the whole disk's device path (/dev/sdb); itself for a disk
    bool Partition = false;
    friend bool operator==(const BlockDeviceEvent&, const BlockDeviceEvent&) = default;
};

// The properties of one uevent (ACTION, SUBSYSTEM, DEVTYPE, DEVNAME, DEVPATH,
// DISK_MEDIA_CHANGE, ...).
using UeventProperties = std::map<std::string, std::string, std::less<>>;

// Splits a kernel uevent message ("add@/devices/...\0ACTION=add\0KEY=VALUE\0...")
// into its properties; empty for anything else (udev's own messages too).
UeventProperties parseUevent(std::string_view message);

// Decides what a block-device uevent means. `sizeBefore` is the device's size
// in sectors as last seen (-1 when unknown), `sizeNow` its size now (0 when
// gone). Adding a device with a size arrives; removing one that had a size
// goes; a change that gives a device its size arrives, unless it is a media
// change; a change that takes it away goes.
std::optional<BlockDeviceEvent> classifyBlockEvent(const UeventProperties& p, int64_t sizeBefore, int64_t sizeNow);

class DeviceNotifications {
public:
    // The udev monitor when a udev daemon runs, else the kernel's uevent
    // socket; nullptr when neither can be opened. `sysClassBlock` is where
    // the current sizes are read.
    static std::unique_ptr<DeviceNotifications> open(const std::string& sysClassBlock = "/sys/class/block");
    virtual ~DeviceNotifications() = default;
    // Readable when events wait.
    virtual int fd() const = 0;
    // Every event waiting now, in order; never blocks.
    virtual std::vector<BlockDeviceEvent> read() = 0;
    // "udev" or "kernel".
    virtual const char* source() const = 0;
};

} // namespace rtv::platform
