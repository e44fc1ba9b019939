// Devices: the only way engine code reaches bytes on a disk. A device is a
// read-only (except for the wipe) byte-addressed store with a sector size.
// Implementations: files and block devices (platform/posix), memory, a window
// onto part of another device, and a fault-injecting wrapper for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rtv::platform {

class Device {
public:
    virtual ~Device() = default;
    // Reads up to dst.size() bytes at `offset`. Returns the bytes read (fewer
    // at the end of the device), or -1 on an error (see lastError()).
    virtual int64_t readAt(uint64_t offset, std::span<uint8_t> dst) = 0;
    // Writes are refused unless the device was opened for writing.
    virtual int64_t writeAt(uint64_t offset, std::span<const uint8_t> src) {
        m_lastError = 30; // EROFS
        return -1;
    }
    // Makes written bytes durable on the medium; 0 or an errno-style code.
    virtual int flush() { return 0; }
    virtual uint64_t size() const = 0;
    // Bytes per logical sector as the device reports it; 0 when it has none.
    virtual uint32_t sectorSize() const { return 0; }
    // errno-style code of the last failure, 0 when none.
    int lastError() const { return m_lastError; }
    void setLastError(int e) { m_lastError = e; }

protected:
    int m_lastError = 0;
};

using DevicePtr = std::shared_ptr<Device>;

// Opens a device by name, read-only. Names registered with registerDevice
// (tests, in-memory images) come first; everything else is a path of this
// system, optionally followed by a window "@OFFSET+LENGTH" (see windowName)
// that opens only those bytes of it, as a volume inside a disk image.
// Returns nullptr with `error` set when it cannot be opened.
DevicePtr openDevice(const std::string& name, int* error = nullptr);
// Opens for writing: only the wipe procedures ask for this.
DevicePtr openDeviceForWriting(const std::string& name, int* error = nullptr);

// "path@offset+length": the name of a window onto a device.
std::string windowName(const std::string& path, uint64_t offset, uint64_t length);

// Makes `name` open `device` (a memory image in a test, say). An empty
// pointer removes the name.
void registerDevice(const std::string& name, DevicePtr device);

// A device over a byte buffer. Its sector size is what it is told (0: none).
DevicePtr makeMemoryDevice(std::vector<uint8_t> bytes, uint32_t sectorSize = 512,
                           bool writable = false);

// The bytes [offset, offset + length) of `base` as a device of its own.
DevicePtr makeWindowDevice(DevicePtr base, uint64_t offset, uint64_t length);

// Wraps `base`; `fault` sees every read (offset, size) and returns how many
// bytes to deliver: -1 fails the read, a smaller number shortens it, and a
// value >= size passes it through unchanged.
using FaultRule = std::function<int64_t(uint64_t offset, uint64_t size)>;
DevicePtr makeFaultDevice(DevicePtr base, FaultRule fault);

// Counts the reads that reach a device (for tests of caching readers).
struct ReadCounter {
    uint64_t reads = 0;
    uint64_t bytes = 0;
};
DevicePtr makeCountingDevice(DevicePtr base, std::shared_ptr<ReadCounter> counter);

// Human-readable text of an errno-style code.
std::string errorText(int code);

} // namespace rtv::platform
