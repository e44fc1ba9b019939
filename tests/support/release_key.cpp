/*
 * Creates an Ed25519 signing key pair with libsodium at construction. The secret key stays in the
 * object and the public key is kept as standard base64. sign() uses the secret key to make
 * detached signatures.
 */
#include "support/release_key.h"

#include <sodium.h>

#include <stdexcept>

namespace rtv::test {

ReleaseKey::ReleaseKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, m_secret);
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so b64 can be assigned as a C string.
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
    m_public64 = b64;
}

std::string ReleaseKey::sign(const std::string& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), m_secret);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
}

} // namespace rtv::test
