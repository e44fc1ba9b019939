// Front-end answers to the table-copy question for front ends without the
// dialog: a terminal conversation, or a choice made up front.
#pragma once

#include "fat/fat_volume.h"

#include <iosfwd>

namespace rtv {

// Asks on `in`/`out` with the dialog's texts; an empty or unreadable answer
// takes the dialog's defaults (second copy, do not ask again).
FatCopyQuestion terminalFatCopyQuestion(std::istream& in, std::ostream& out);
// Always answers `copy` (1 or 2) without asking again.
FatCopyQuestion fixedFatCopyAnswer(int copy);

} // namespace rtv
