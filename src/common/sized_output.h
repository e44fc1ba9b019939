// The writers' view of their output: passes on at most `limit` bytes (what
// lies past a file's size never reaches the output) and reports progress.
#pragma once

#include "common/out_stream.h"
#include "common/write_result.h"

#include <algorithm>
#include <cstdint>

namespace rtv {

class SizedOutput {
public:
    SizedOutput(OutStream& out, int64_t limit) : m_out(out), m_limit(std::max<int64_t>(limit, 0)) {}
    // False when the output took fewer bytes than it was given.
    bool write(const uint8_t* data, size_t size) {
        const size_t take = size_t(std::min<int64_t>(int64_t(size), m_limit - m_written));
        if (take == 0) return true;
        if (!m_out.write(data, take)) return false;
        m_written += int64_t(take);
        ReportWriteProgress(m_written);
        return true;
    }
    bool writeZeros(int64_t bytes) {
        static const uint8_t zeros[65536] = {};
        while (bytes > 0 && !full()) {
            const size_t n = size_t(std::min<int64_t>(bytes, sizeof zeros));
            if (!write(zeros, n)) return false;
            bytes -= int64_t(n);
        }
        return true;
    }
    bool full() const { return m_written >= m_limit; }
    int64_t written() const { return m_written; }
    int64_t limit() const { return m_limit; }

private:
    OutStream& m_out;
    int64_t m_limit;
    int64_t m_written = 0;
};

} // namespace rtv
