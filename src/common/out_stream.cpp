/*
 * Out-of-line members of the memory and file streams: a memory write is refused whole when it
 * would pass the limit, and a file stream counts the bytes fwrite accepted and closes its file
 * once.
 */
#include "common/out_stream.h"

namespace rtv {

bool MemoryOutStream::write(const void* data, size_t size) {
    // Written as a subtraction so the test cannot overflow; the size never passes m_limit.
    if (size > m_limit - m_bytes.size()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return true;
}

FileOutStream::~FileOutStream() { close(); }

bool FileOutStream::write(const void* data, size_t size) {
    if (!m_file) return false;
    const size_t put = std::fwrite(data, 1, size, m_file);
    // A partial write still counts the bytes that were put.
    m_position += static_cast<int64_t>(put);
    return put == size;
}

bool FileOutStream::close() {
    // A second close, such as the destructor's, returns true.
    if (!m_file) return true;
    const bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok && closed;
}

} // namespace rtv
