// Names read off a disk, made fit to name a file of our own.
#pragma once

#include <string>
#include <string_view>

namespace rtv {

// A name read from a disk becomes one path component that stays where it is
// put and that every destination file system takes:
//  - control characters (below 0x20, 0x7F) and / \ : * ? " < > | become '_';
//  - trailing dots and blanks become '_' (so "." and ".." become "_" and
//    "__", and names no system strips differently);
//  - the device names CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (alone or before
//    a dot) get a leading '_';
//  - an empty name becomes "_";
//  - a name longer than 240 bytes is cut (at a character boundary, keeping a
//    short extension) so that a numbered name still fits in 255.
// The same name always maps to the same component.
std::string safePathComponent(std::string_view name);

} // namespace rtv
