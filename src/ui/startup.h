// What the desktop program sets up before its window exists.
#pragma once

namespace rtv::ui {

// Reads the file-type table (data resource 150) into the category lists.
bool loadFileTypeTables();

} // namespace rtv::ui
