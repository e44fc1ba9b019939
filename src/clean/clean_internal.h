// Helpers shared by the wipe procedures.
#pragma once

#include "common/drive_info.h"

#include <cstdint>
#include <string>

namespace rtv::clean {

// The label of the file system on `device` as the system reads it; empty
// when it has none or it cannot be read.
std::string volumeLabel(const std::string& device);

// Points CurrentDrive at the wipe's drive for a call of the scan engines and
// puts the old value back afterwards, whatever the call did.
class CurrentDriveScope {
public:
    explicit CurrentDriveScope(int32_t index) : m_saved(CurrentDrive) { CurrentDrive = index; }
    ~CurrentDriveScope() { CurrentDrive = m_saved; }
    CurrentDriveScope(const CurrentDriveScope&) = delete;
    CurrentDriveScope& operator=(const CurrentDriveScope&) = delete;

private:
    int32_t m_saved;
};

} // namespace rtv::clean
