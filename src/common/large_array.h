// A fixed-size array of plain values for working sets of hundreds of
// megabytes: left uninitialised (every user writes before reading, so a
// zeroing pass would be wasted) and backed by the platform's large blocks.
#pragma once

#include "common/byte_view.h"
#include "platform/memory.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace rtv {

template <typename T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    LargeArray() = default;
    explicit LargeArray(size_t count) : m_size(count) {
        const auto bytes = checkedMul(count, sizeof(T));
        if (!bytes) throw std::bad_alloc();
        m_data = static_cast<T*>(platform::allocateLarge(*bytes));
    }
    LargeArray(LargeArray&& o) noexcept
        : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
    LargeArray& operator=(LargeArray&& o) noexcept {
        if (this != &o) {
            release();
            m_data = std::exchange(o.m_data, nullptr);
            m_size = std::exchange(o.m_size, 0);
        }
        return *this;
    }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    ~LargeArray() { release(); }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_size; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }

private:
    void release() {
        if (m_data) platform::freeLarge(m_data, m_size * sizeof(T));
        m_data = nullptr;
    }
    T* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace rtv
