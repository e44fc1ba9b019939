// A compiled resource file (.res): the override file of the RS switch.
//
// The file is a row of entries, each on a 4-byte boundary:
//   u32 data size, u32 header size, type, name, rest of the header;
//   data at entry start + header size; the next entry after the data,
//   rounded up to 4.
// Type and name are each 0xFFFF followed by a u16 number, or a zero-ended
// UTF-16 text. String tables are type 6, block id / 16 + 1, holding 16
// counted UTF-16 strings; data resources are type 10 (RCDATA).
#pragma once

#include "platform/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtv {

class ResourceFile {
public:
    // nullptr when the file cannot be opened. The file stays open while the
    // object lives; every lookup reads it anew.
    static std::unique_ptr<ResourceFile> open(const std::string& path);
    explicit ResourceFile(platform::DevicePtr file) : m_file(std::move(file)) {}

    // The data of the first entry whose type and name, written as "#N" for
    // numbers, are "#type" and "#name". None when there is no such entry
    // before the end of the file or the first damaged entry.
    std::optional<std::vector<uint8_t>> find(uint16_t type, uint16_t name) const;

    // String `id` as UTF-8; empty when absent.
    std::string string(int id) const;
    // RCDATA `name`.
    std::optional<std::vector<uint8_t>> data(int name) const;

private:
    platform::DevicePtr m_file;
};

} // namespace rtv
