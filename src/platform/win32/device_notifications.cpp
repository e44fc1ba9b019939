// Windows tells about arriving and leaving devices through window messages
// (RegisterDeviceNotification), not through a descriptor a program waits on:
// the descriptor-based source of the desktop program has no counterpart
// here yet, so it is reported as not available.
#include "platform/device_notifications.h"

namespace rtv::platform {

std::unique_ptr<DeviceNotifications> DeviceNotifications::open(const std::string&) { return nullptr; }

} // namespace rtv::platform
