// Text of FAT names and recycle-bin indexes: short names are stored in the
// OEM code page of the system that wrote them, Windows 9x index paths in its
// ANSI code page. Inside the program every text is UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rtv {

// OEM code page of short names; 437 unless the user says otherwise.
extern unsigned FatOemCodePage;

// Bytes in `codePage` to UTF-8. 437 and 1252 are built in; other pages go
// through the system's converter and fall back to 437 when it lacks them.
std::string decodeCodePage(std::span<const uint8_t> bytes, unsigned codePage);
inline std::string decodeOem(std::span<const uint8_t> bytes) { return decodeCodePage(bytes, FatOemCodePage); }

// The character a byte of code page 437 stands for (bytes below 0x80 are ASCII).
char32_t cp437ToUnicode(uint8_t byte);

} // namespace rtv
