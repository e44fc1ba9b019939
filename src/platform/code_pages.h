// The system's converters for code pages the program does not carry itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rtv::platform {

// `bytes` in code page `codePage` (a Windows code-page number) as UTF-8 in
// `out`; a byte the page does not define becomes '?'. False when the system
// has no converter for the page.
bool decodeSystemCodePage(std::span<const uint8_t> bytes, unsigned codePage, std::string& out);

} // namespace rtv::platform
