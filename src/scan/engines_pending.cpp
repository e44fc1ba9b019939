// Engines that have not been built yet: their drives cannot be read (result
// 0) and their files have no writer (code 5). Each engine removes its lines
// here when it arrives.
#include "scan/engines.h"

namespace rtv {


} // namespace rtv
