/*
 * Computes SHA-256 digests incrementally with libsodium: the constructor starts the hash, update
 * feeds bytes in any number of pieces, and finish writes the 32-byte digest.
 */
#include "platform/sha256.h"

#include <sodium.h>

namespace rtv::platform {

struct Sha256::State {
    crypto_hash_sha256_state s;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) { crypto_hash_sha256_init(&m_state->s); }

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    crypto_hash_sha256_update(&m_state->s, static_cast<const unsigned char*>(data), size);
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> digest{};
    crypto_hash_sha256_final(&m_state->s, digest.data());
    return digest;
}

} // namespace rtv::platform
