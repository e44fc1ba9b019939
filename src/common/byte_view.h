// The one reader for on-disk structures: a bounds-checked little-endian view
// over bytes we do not trust. Reads past the end give zero (and `ok()` turns
// false) instead of touching memory that is not ours; callers check sizes up
// front where a short structure must be rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace rtv {

class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
    ByteView(std::span<const uint8_t> s) : ByteView(s.data(), s.size()) {}
    ByteView(const void* data, size_t size) : ByteView(static_cast<const uint8_t*>(data), size) {}

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // True when `count` bytes at `offset` lie inside the view (overflow-safe).
    bool has(size_t offset, size_t count) const {
        return offset <= m_size && count <= m_size - offset;
    }

    uint8_t u8(size_t off) const { return has(off, 1) ? m_data[off] : 0; }
    int8_t i8(size_t off) const { return static_cast<int8_t>(u8(off)); }
    uint16_t u16le(size_t off) const { return static_cast<uint16_t>(le(off, 2)); }
    uint32_t u32le(size_t off) const { return static_cast<uint32_t>(le(off, 4)); }
    uint64_t u64le(size_t off) const { return le(off, 8); }
    int16_t i16le(size_t off) const { return static_cast<int16_t>(u16le(off)); }
    int32_t i32le(size_t off) const { return static_cast<int32_t>(u32le(off)); }
    int64_t i64le(size_t off) const { return static_cast<int64_t>(u64le(off)); }
    uint16_t u16be(size_t off) const { return static_cast<uint16_t>(be(off, 2)); }
    uint32_t u32be(size_t off) const { return static_cast<uint32_t>(be(off, 4)); }

    // Little-endian unsigned of 1..8 bytes (data-run fields are of any width).
    uint64_t le(size_t off, size_t width) const {
        if (width == 0 || width > 8 || !has(off, width)) return 0;
        uint64_t v = 0;
        for (size_t i = width; i-- > 0;) v = (v << 8) | m_data[off + i];
        return v;
    }
    // Sign-extended little-endian of 1..8 bytes.
    int64_t sle(size_t off, size_t width) const {
        uint64_t v = le(off, width);
        if (width == 0 || width >= 8 || !has(off, width)) return static_cast<int64_t>(v);
        const uint64_t sign = uint64_t(1) << (width * 8 - 1);
        return static_cast<int64_t>((v ^ sign) - sign);
    }
    uint64_t be(size_t off, size_t width) const {
        if (width == 0 || width > 8 || !has(off, width)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | m_data[off + i];
        return v;
    }

    // Sub-view clipped to the bytes that exist.
    ByteView sub(size_t off, size_t count = std::numeric_limits<size_t>::max()) const {
        if (off >= m_size) return {};
        return ByteView(m_data + off, count < m_size - off ? count : m_size - off);
    }
    // Sub-view only when the whole range exists.
    std::optional<ByteView> exact(size_t off, size_t count) const {
        if (!has(off, count)) return std::nullopt;
        return ByteView(m_data + off, count);
    }
    std::string_view chars(size_t off, size_t count) const {
        ByteView s = sub(off, count);
        return {reinterpret_cast<const char*>(s.m_data), s.m_size};
    }
    std::span<const uint8_t> bytes(size_t off, size_t count) const {
        ByteView s = sub(off, count);
        return {s.m_data, s.m_size};
    }
    std::span<const uint8_t> span() const { return {m_data, m_size}; }
    bool equals(size_t off, std::string_view magic) const {
        return has(off, magic.size()) && std::memcmp(m_data + off, magic.data(), magic.size()) == 0;
    }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Checked arithmetic for on-disk numbers that size buffers or offsets.
template <class T> std::optional<T> checkedMul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
template <class T> std::optional<T> checkedAdd(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Little-endian writers for the few places that build on-disk images (tests,
// the backup-stream writer).
inline void putLe(uint8_t* p, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace rtv
