#include "config/resource_file.h"

#include "common/byte_view.h"
#include "common/records.h"

namespace rtv {

namespace {

constexpr uint16_t TypeStringTable = 6;
constexpr uint16_t TypeRcData = 10;
// A header holds two short names and a few numbers; anything much larger is
// damage, not a header.
constexpr uint32_t MaxHeaderSize = 64 * 1024;
// Resource data above this is not ours to load into memory.
constexpr uint32_t MaxDataSize = 256u << 20;

// Reads a type or name field at `off` of the header; leaves `off` after it.
// Numbers come out as "#N", texts as UTF-8.
bool readNameField(ByteView header, size_t& off, std::string& out) {
    if (off + 2 > header.size()) return false;
    if (header.u16le(off) == 0xFFFF) {
        if (off + 4 > header.size()) return false;
        out = "#" + std::to_string(header.u16le(off + 2));
        off += 4;
        return true;
    }
    std::u16string text;
    while (off + 2 <= header.size()) {
        char16_t c = header.u16le(off);
        off += 2;
        if (c == 0) {
            out = WideToAnsi(text);
            return true;
        }
        text += c;
    }
    return false; // no end inside the header
}

} // namespace

std::unique_ptr<ResourceFile> ResourceFile::open(const std::string& path) {
    auto dev = platform::openDevice(path);
    if (!dev) return nullptr;
    return std::make_unique<ResourceFile>(std::move(dev));
}

std::optional<std::vector<uint8_t>> ResourceFile::find(uint16_t type, uint16_t name) const {
    const std::string wanted = "#" + std::to_string(type) + "|#" + std::to_string(name);
    const uint64_t fileSize = m_file->size();
    uint64_t pos = 0;
    // Each entry takes at least 16 bytes, so the walk ends with the file.
    while (pos + 8 <= fileSize) {
        uint8_t head[8];
        if (m_file->readAt(pos, head) != 8) return std::nullopt;
        ByteView h(head, 8);
        uint32_t dataSize = h.u32le(0), headerSize = h.u32le(4);
        if (headerSize < 16 || headerSize > MaxHeaderSize) return std::nullopt;
        uint64_t dataStart = pos + headerSize;
        uint64_t dataEnd = dataStart + dataSize;
        if (dataStart > fileSize || dataEnd > fileSize) return std::nullopt; // a lying size
        std::vector<uint8_t> header(headerSize);
        if (m_file->readAt(pos, header) != static_cast<int64_t>(headerSize)) return std::nullopt;
        ByteView hv(header.data(), header.size());
        size_t off = 8;
        std::string typeText, nameText;
        if (!readNameField(hv, off, typeText) || !readNameField(hv, off, nameText))
            return std::nullopt;
        if (typeText + "|" + nameText == wanted) {
            if (dataSize > MaxDataSize) return std::nullopt;
            std::vector<uint8_t> data(dataSize);
            if (dataSize && m_file->readAt(dataStart, data) != static_cast<int64_t>(dataSize))
                return std::nullopt;
            return data;
        }
        pos = (dataEnd + 3) & ~uint64_t(3);
    }
    return std::nullopt;
}

std::string ResourceFile::string(int id) const {
    if (id < 0 || id > 0xFFFF) return {};
    auto block = find(TypeStringTable, static_cast<uint16_t>(id / 16 + 1));
    if (!block) return {};
    ByteView b(block->data(), block->size());
    size_t off = 0;
    for (int i = 0; i < 16; ++i) {
        if (off + 2 > b.size()) return {};
        size_t count = b.u16le(off);
        off += 2;
        if (off + count * 2 > b.size()) return {}; // truncated block
        if (i == id % 16) {
            std::u16string text;
            text.reserve(count);
            for (size_t k = 0; k < count; ++k) text += static_cast<char16_t>(b.u16le(off + 2 * k));
            return WideToAnsi(text);
        }
        off += count * 2;
    }
    return {};
}

std::optional<std::vector<uint8_t>> ResourceFile::data(int name) const {
    if (name < 0 || name > 0xFFFF) return std::nullopt;
    return find(TypeRcData, static_cast<uint16_t>(name));
}

} // namespace rtv
