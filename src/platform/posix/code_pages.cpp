// Code pages through the C library's iconv.
#include "platform/code_pages.h"

#include <iconv.h>

#include <cerrno>

namespace rtv::platform {

bool decodeSystemCodePage(std::span<const uint8_t> bytes, unsigned codePage, std::string& out) {
    const std::string from = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    std::string in(bytes.begin(), bytes.end());
    char* src = in.data();
    size_t left = in.size();
    char buf[256];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // A byte the page does not define: keep a mark and go on.
            out += '?';
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return true;
}

} // namespace rtv::platform
