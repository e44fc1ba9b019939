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
#include <vector>

namespace rtv::image {

// What a container type looks at to recognise a file.
struct Probe {
    std::span<const uint8_t> head; // the first bytes (up to 4 KiB, fewer for a short file)
    std::span<const uint8_t> tail; // the last 512 bytes (fewer for a short file)
    const std::string& path;       // for types made of several files, found from the first
};

struct ContainerType {
    // Short name shown in display names and given in the JSON ("E01", "VHDX").
    const char* name;
    // True when the file is of this type.
    bool (*detect)(const Probe& probe);
    // Opens the container read-only; nullptr with `error` saying what is
    // wrong (a bad header, a missing segment, a missing parent) otherwise.
    // nullptr too, with a message saying so, where this build was made
    // without the type's library.
    platform::DevicePtr (*open)(const std::string& path, std::string& error);
    // False where this build was made without the type's library.
    bool readable;
};

// Every container type this build recognises, in the order they are tried.
std::span<const ContainerType> containerTypes();

// The names of the container types this build recognises but cannot read,
// comma-separated ("E01, VHDX"); empty when it reads them all.
std::string unreadableContainers();

struct OpenedImage {
    platform::DevicePtr device; // nullptr when it could not be opened
    std::string container;      // the container type's name; empty for a raw image
    std::string error;          // why it could not be opened
};

// Opens the image at `path`: through the first container type that
// recognises it, else as a raw image.
OpenedImage openImage(const std::string& path);

} // namespace rtv::image
