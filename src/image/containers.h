// The openers of the container types, one file each; a type whose library
// this build lacks has none (see containers.cpp).
#pragma once

#include "platform/device.h"

#include <string>

namespace rtv::image {

platform::DevicePtr openEwf(const std::string& path, std::string& error);
platform::DevicePtr openVhdi(const std::string& path, std::string& error);
platform::DevicePtr openVmdk(const std::string& path, std::string& error);
platform::DevicePtr openQcow(const std::string& path, std::string& error);
platform::DevicePtr openSplitRaw(const std::string& path, std::string& error);

// True when `path` names the first piece of a split raw image (…001, …aa)
// and a later piece is next to it.
bool isSplitRawFirstPiece(const std::string& path);

} // namespace rtv::image
