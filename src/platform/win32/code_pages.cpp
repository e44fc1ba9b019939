// Code pages through the system's own converter.
#include "platform/code_pages.h"
#include "platform/win32/wide.h"

namespace rtv::platform {

bool decodeSystemCodePage(std::span<const uint8_t> bytes, unsigned codePage, std::string& out) {
    out.clear();
    if (!IsValidCodePage(codePage)) return false;
    // One byte at a time for single-byte pages would lose nothing, but
    // double-byte pages need whole runs: convert the run, and mark bytes the
    // page does not define with '?' as the system's default character.
    if (bytes.empty()) return true;
    const auto* src = reinterpret_cast<const char*>(bytes.data());
    const int n = MultiByteToWideChar(codePage, 0, src, int(bytes.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(codePage, 0, src, int(bytes.size()), wide.data(), n);
    for (auto& c : wide)
        if (c == 0xFFFD) c = L'?';
    out = win32::toUtf8(wide);
    return true;
}

} // namespace rtv::platform
