// Helpers shared by the wipe procedures.
#pragma once

#include "common/drive_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtv::clean {

// The label of the file system on `device` as the system reads it; empty
// when it has none or it cannot be read.
std::string volumeLabel(const std::string& device);

// exFAT's part (exfat_clean.cpp). The folders whose directories hold deleted entry sets, as the scan names
// them ("" for the root, "a\\b\\"); nothing when the volume cannot be
// read. A deleted folder's own directory is not among them: it lies in free
// clusters, which the fillers take.
std::optional<std::vector<std::string>> exfatFoldersWithDeletedSets(const std::string& device);

} // namespace rtv::clean
