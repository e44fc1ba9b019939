/*
 * Spells finish()'s 32-byte digest as 64 lower-case hex digits, high nibble first, byte 0xa5 as
 * "a5".
 */
#include "platform/sha256.h"

namespace rtv::platform {

std::string Sha256::finishHex() {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : finish()) {
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
    return out;
}

} // namespace rtv::platform
