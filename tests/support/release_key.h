// A release key pair made at test time, to sign test installers the way a
// release is signed.
#pragma once

#include <string>

namespace rtv::test {

class ReleaseKey {
public:
    ReleaseKey(); // a fresh key pair
    // Base64 of the 32-byte public key, as the UpdatePublicKey setting holds it.
    const std::string& publicKeyBase64() const { return m_public64; }
    // The 64-byte detached signature of `data`.
    std::string sign(const std::string& data) const;

private:
    std::string m_public64;
    unsigned char m_secret[64];
};

} // namespace rtv::test
