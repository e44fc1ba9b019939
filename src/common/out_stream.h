// Where a writer puts a recovered file: a file below the destination folder,
// or memory for the preview.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rtv {

class OutStream {
public:
    virtual ~OutStream() = default;
    // Appends `size` bytes; false when they could not all be written.
    virtual bool write(const void* data, size_t size) = 0;
    // Bytes written so far.
    virtual int64_t position() const = 0;
};

// Keeps the bytes of [from, from + size) of what a writer writes, and ends
// the writing (a failed write) once they are in.
class WindowOutStream final : public OutStream {
public:
    WindowOutStream(int64_t from, int64_t size) : m_from(from), m_end(from + size) {
        m_bytes.reserve(static_cast<size_t>(size));
    }
    bool write(const void* data, size_t size) override {
        const int64_t start = m_position, end = m_position + static_cast<int64_t>(size);
        m_position = end;
        const int64_t lo = std::max(start, m_from), hi = std::min(end, m_end);
        if (lo < hi) {
            const auto* p = static_cast<const uint8_t*>(data) + (lo - start);
            m_bytes.insert(m_bytes.end(), p, p + (hi - lo));
        }
        return end < m_end;
    }
    int64_t position() const override { return m_position; }
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    int64_t m_from, m_end, m_position = 0;
    std::vector<uint8_t> m_bytes;
};

// Keeps what is written, up to `limit` bytes (further writes fail).
class MemoryOutStream final : public OutStream {
public:
    explicit MemoryOutStream(size_t limit = SIZE_MAX) : m_limit(limit) {}
    bool write(const void* data, size_t size) override;
    int64_t position() const override { return static_cast<int64_t>(m_bytes.size()); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_limit;
};

// A file opened for writing by the recovery pipeline.
class FileOutStream final : public OutStream {
public:
    explicit FileOutStream(std::FILE* file) : m_file(file) {}
    ~FileOutStream() override;
    FileOutStream(const FileOutStream&) = delete;
    FileOutStream& operator=(const FileOutStream&) = delete;
    bool write(const void* data, size_t size) override;
    int64_t position() const override { return m_position; }
    // Flushes and closes; false when buffered bytes could not be written.
    bool close();

private:
    std::FILE* m_file;
    int64_t m_position = 0;
};

} // namespace rtv
