/*
 * Computes SHA-256 through the Windows CNG (BCrypt) provider. The constructor opens the algorithm
 * and a hash object, update feeds bytes, and finish writes the 32-byte digest, so finish belongs
 * after the last update. If opening fails, the handle stays null: update then does nothing and
 * finish returns all zeros.
 */
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

namespace rtv::platform {

struct Sha256::State {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    if (BCryptOpenAlgorithmProvider(&m_state->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0)
        BCryptCreateHash(m_state->alg, &m_state->hash, nullptr, 0, nullptr, 0, 0);
}

Sha256::~Sha256() {
    if (m_state->hash) BCryptDestroyHash(m_state->hash);
    if (m_state->alg) BCryptCloseAlgorithmProvider(m_state->alg, 0);
}

void Sha256::update(const void* data, size_t size) {
    if (!m_state->hash) return;
    // BCryptHashData takes at most 4 GiB a call.
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // For example, 2.5 GiB arrives as three calls of 1 GiB, 1 GiB and 0.5 GiB.
        const ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        BCryptHashData(m_state->hash, const_cast<PUCHAR>(p), n, 0);
        p += n;
        size -= n;
    }
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> digest{};
    if (m_state->hash) BCryptFinishHash(m_state->hash, digest.data(), ULONG(digest.size()), 0);
    return digest;
}

} // namespace rtv::platform
