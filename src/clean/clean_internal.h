// Helpers shared by the wipe procedures.
#pragma once

#include "common/drive_info.h"

#include <cstdint>
#include <string>

namespace rtv::clean {

// The label of the file system on `device` as the system reads it; empty
// when it has none or it cannot be read.
std::string volumeLabel(const std::string& device);

} // namespace rtv::clean
