// SHA-256 of bytes as they stream past (a recovered file while it is written,
// a disk's first and last mebibyte): the system's or a library's routine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rtv::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    // The digest of everything given so far; the object is spent afterwards.
    std::array<uint8_t, 32> finish();
    // The same as 64 lower-case hex digits.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace rtv::platform
