// The portable devices: memory, windows onto other devices, fault injection,
// read counting, and the name registry that tests use to stand in for disks.
#include "platform/device.h"
#include "platform/volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace rtv::platform {

namespace {

// Owns its bytes and never grows. Reads and writes are clipped at the end, and an offset at or
// past the end gives 0, not -1.
class MemoryDevice final : public Device {
public:
    MemoryDevice(std::vector<uint8_t> bytes, uint32_t sectorSize, bool writable)
        : m_bytes(std::move(bytes)), m_sectorSize(sectorSize), m_writable(writable) {}

    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) override {
        if (offset >= m_bytes.size()) return 0;
        const size_t n = std::min<uint64_t>(dst.size(), m_bytes.size() - offset);
        std::memcpy(dst.data(), m_bytes.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    int64_t writeAt(uint64_t offset, std::span<const uint8_t> src) override {
        // A memory device made without `writable` falls back to the base refusal: error 30 and -1.
        if (!m_writable) return Device::writeAt(offset, src);
        if (offset >= m_bytes.size()) return 0;
        const size_t n = std::min<uint64_t>(src.size(), m_bytes.size() - offset);
        std::memcpy(m_bytes.data() + offset, src.data(), n);
        return static_cast<int64_t>(n);
    }
    uint64_t size() const override { return m_bytes.size(); }
    uint32_t sectorSize() const override { return m_sectorSize; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_sectorSize;
    bool m_writable;
};

// Offsets are relative to the window's start and are shifted by m_offset before they reach the
// base. The base's error code is copied up when a call fails.
class WindowDevice final : public Device {
public:
    WindowDevice(DevicePtr base, uint64_t offset, uint64_t length)
        : m_base(std::move(base)), m_offset(offset), m_length(length) {
        // A window never reaches past its device's end (a partition entry
        // that claims more than the disk holds): reading there finds the
        // end, never a failing read.
        if (const uint64_t end = m_base->size(); end != 0)
            m_length = offset >= end ? 0 : std::min(length, end - offset);
    }

    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) override {
        if (offset >= m_length) return 0;
        // Clipping to the window keeps a read from running into base bytes past it, even when the
        // base goes on.
        const size_t n = std::min<uint64_t>(dst.size(), m_length - offset);
        const int64_t got = m_base->readAt(m_offset + offset, dst.first(n));
        if (got < 0) m_lastError = m_base->lastError();
        return got;
    }
    int64_t writeAt(uint64_t offset, std::span<const uint8_t> src) override {
        if (offset >= m_length) return 0;
        const size_t n = std::min<uint64_t>(src.size(), m_length - offset);
        const int64_t put = m_base->writeAt(m_offset + offset, src.first(n));
        if (put < 0) m_lastError = m_base->lastError();
        return put;
    }
    int flush() override { return m_base->flush(); }
    uint64_t size() const override { return m_length; }
    uint32_t sectorSize() const override { return m_base->sectorSize(); }

private:
    DevicePtr m_base;
    uint64_t m_offset;
    uint64_t m_length;
};

// The rule is asked before the base. A negative answer fails with EIO and never touches the base.
// For example, an answer of 100 to a 512-byte read asks the base for only 100 bytes. No write
// override exists, so this device always refuses writes.
class FaultDevice final : public Device {
public:
    FaultDevice(DevicePtr base, FaultRule rule) : m_base(std::move(base)), m_rule(std::move(rule)) {}

    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) override {
        const int64_t allow = m_rule(offset, dst.size());
        if (allow < 0) {
            m_lastError = EIO;
            return -1;
        }
        const size_t n = std::min<uint64_t>(dst.size(), static_cast<uint64_t>(allow));
        const int64_t got = m_base->readAt(offset, dst.first(n));
        if (got < 0) m_lastError = m_base->lastError();
        return got;
    }
    uint64_t size() const override { return m_base->size(); }
    uint32_t sectorSize() const override { return m_base->sectorSize(); }

private:
    DevicePtr m_base;
    FaultRule m_rule;
};

// Every call counts as a read, failing ones too, but only positive results add bytes. The shared
// counter lets a test read the totals after the device is gone.
class CountingDevice final : public Device {
public:
    CountingDevice(DevicePtr base, std::shared_ptr<ReadCounter> counter)
        : m_base(std::move(base)), m_counter(std::move(counter)) {}

    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) override {
        ++m_counter->reads;
        const int64_t got = m_base->readAt(offset, dst);
        if (got > 0) m_counter->bytes += static_cast<uint64_t>(got);
        if (got < 0) m_lastError = m_base->lastError();
        return got;
    }
    uint64_t size() const override { return m_base->size(); }
    uint32_t sectorSize() const override { return m_base->sectorSize(); }

private:
    DevicePtr m_base;
    std::shared_ptr<ReadCounter> m_counter;
};

// One mutex guards both lookups and changes of the function-local map.
std::mutex g_registryMutex;
std::map<std::string, DevicePtr>& registry() {
    static std::map<std::string, DevicePtr> devices;
    return devices;
}

} // namespace

// Per platform: mode 0 reading, 1 reading and writing, 2 writing with an
// exclusive claim on a block device.
DevicePtr openSystemDevice(const std::string& name, int mode, int* error);

void registerDevice(const std::string& name, DevicePtr device) {
    std::lock_guard lock(g_registryMutex);
    // An empty pointer removes the name instead of storing null.
    if (device)
        registry()[name] = std::move(device);
    else
        registry().erase(name);
}

static DevicePtr registered(const std::string& name) {
    std::lock_guard lock(g_registryMutex);
    auto it = registry().find(name);
    // Returns a shared_ptr copy, so the device stays alive even if the name is removed later.
    return it == registry().end() ? nullptr : it->second;
}

std::string windowName(const std::string& path, uint64_t offset, uint64_t length) {
    return path + "@" + std::to_string(offset) + "+" + std::to_string(length);
}

namespace {
// Splits "path@offset+length"; false when the name has no window suffix.
bool splitWindowName(const std::string& name, std::string& path, uint64_t& offset, uint64_t& length) {
    // Splitting at the last '@' lets the path itself hold an '@'. A name that starts with '@' has
    // no path and is not treated as a window.
    const size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0) return false;
    const size_t plus = name.find('+', at);
    if (plus == std::string::npos) return false;
    auto number = [](const std::string& s, uint64_t& out) {
        // Only plain digits are accepted, at most 19 of them, which keeps every value inside
        // uint64_t so stoull cannot throw. For example, "disk.img@1048576+4096" gives path
        // "disk.img", offset 1048576 and length 4096.
        if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::stoull(s);
        return true;
    };
    if (!number(name.substr(at + 1, plus - at - 1), offset) || !number(name.substr(plus + 1), length))
        return false;
    path = name.substr(0, at);
    return true;
}

// The whole name, window suffix included, is looked up in the registry first. Then a window's base
// comes from the registry or the system. Anything that does not split goes to the system whole.
// `error` stays 0 for registry hits.
DevicePtr openNamed(const std::string& name, int mode, int* error) {
    if (error) *error = 0;
    if (DevicePtr d = registered(name)) return d;
    std::string path;
    uint64_t offset = 0, length = 0;
    if (splitWindowName(name, path, offset, length)) {
        DevicePtr base = registered(path);
        if (!base) base = openSystemDevice(path, mode, error);
        if (!base) return nullptr;
        return makeWindowDevice(std::move(base), offset, length);
    }
    return openSystemDevice(name, mode, error);
}
} // namespace

DevicePtr openDevice(const std::string& name, int* error) { return openNamed(name, 0, error); }

DevicePtr openDeviceForWriting(const std::string& name, int* error) {
    return openNamed(name, 1, error);
}

// Mode 2 asks openSystemDevice for an exclusive claim as well as writing.
DevicePtr openDeviceExclusive(const std::string& name, int* error) { return openNamed(name, 2, error); }

DevicePtr makeMemoryDevice(std::vector<uint8_t> bytes, uint32_t sectorSize, bool writable) {
    return std::make_shared<MemoryDevice>(std::move(bytes), sectorSize, writable);
}

DevicePtr makeWindowDevice(DevicePtr base, uint64_t offset, uint64_t length) {
    return std::make_shared<WindowDevice>(std::move(base), offset, length);
}

DevicePtr makeFaultDevice(DevicePtr base, FaultRule fault) {
    return std::make_shared<FaultDevice>(std::move(base), std::move(fault));
}

DevicePtr makeCountingDevice(DevicePtr base, std::shared_ptr<ReadCounter> counter) {
    return std::make_shared<CountingDevice>(std::move(base), std::move(counter));
}

std::string errorText(int code) { return std::strerror(code); }

} // namespace rtv::platform
