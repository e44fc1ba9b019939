// Disk images as people keep them: a raw file, or a container (an evidence
// file, a virtual disk, a raw image split into pieces) read through its own
// library. Every container type is recognised by its signature, never by the
// file name's extension, and opens as a read-only Device whose bytes are the
// disk it holds. Containers are no concern of the operating system, so they
// live here, above the platform layer, which keeps files and real disks.
#pragma once

#include "platform/device.h"

#include <cstdint>
#include <span>
#include <string>

namespace rtv::image {

struct ContainerType {
    // Short name shown in display names and given in the JSON ("E01", "VHDX").
    const char* name;
    // True when the file is of this type: `head` holds its first bytes (up
    // to 4 KiB, fewer for a short file); `path` is for types made of several
    // files, such as a split raw image found from its first piece.
    bool (*detect)(std::span<const uint8_t> head, const std::string& path);
    // Opens the container read-only; nullptr with `error` saying what is
    // wrong (a bad header, a missing segment, a missing parent) otherwise.
    platform::DevicePtr (*open)(const std::string& path, std::string& error);
};

// Every container type this build reads, in the order they are tried.
std::span<const ContainerType> containerTypes();

struct OpenedImage {
    platform::DevicePtr device; // nullptr when it could not be opened
    std::string container;      // the container type's name; empty for a raw image
    std::string error;          // why it could not be opened
};

// Opens the image at `path`: through the first container type that
// recognises it, else as a raw image.
OpenedImage openImage(const std::string& path);

} // namespace rtv::image
