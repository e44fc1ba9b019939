// The fuzz inputs also decide where the disk fails, so every engine meets
// unreadable sectors as well as hostile bytes: the input's last four bytes
// switch a bad stretch on (bit 0 of the fourth from last), give its length
// (1 to 16 sectors) and its first sector (the last two, modulo the disk).
#pragma once

#include "common/careful_read.h"
#include "platform/device.h"

#include <cstddef>
#include <cstdint>

inline rtv::platform::DevicePtr failingDisk(rtv::platform::DevicePtr base, const uint8_t* data, size_t size) {
    // Each input is a new disk: nothing is remembered from the last one.
    rtv::forgetBadSectors();
    if (size < 4 || !(data[size - 4] & 1) || !base || base->size() == 0) return base;
    const uint64_t sectors = (base->size() + 511) / 512;
    const uint64_t first = (uint64_t(data[size - 2]) | uint64_t(data[size - 1]) << 8) % sectors;
    const uint64_t count = 1 + data[size - 3] % 16;
    const uint64_t from = first * 512, to = (first + count) * 512;
    return rtv::platform::makeFaultDevice(base, [from, to](uint64_t offset, uint64_t length) -> int64_t {
        return offset < to && offset + length > from ? -1 : int64_t(length);
    });
}
