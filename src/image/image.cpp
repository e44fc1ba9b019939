/*
 * Reads a file's first 4 KiB and last 512 bytes, offers them to each container type in table
 * order, and opens the path through the first type that matches; otherwise the file already opened
 * is returned as a raw image.
 */
#include "image/image.h"

#include <algorithm>
#include <vector>

namespace rtv::image {

OpenedImage openImage(const std::string& path) {
    OpenedImage result;
    int error = 0;
    platform::DevicePtr file = platform::openDevice(path, &error);
    if (!file) {
        result.error = platform::errorText(error ? error : 2);
        return result;
    }
    std::vector<uint8_t> head(4096);
    const int64_t got = file->readAt(0, head);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // A file shorter than 512 bytes gives a tail of the whole file: size 300 reads 300 bytes from
    // offset 0.
    std::vector<uint8_t> tail(static_cast<size_t>(std::min<uint64_t>(512, file->size())));
    const int64_t gotTail = file->readAt(file->size() - tail.size(), tail);
    tail.resize(gotTail > 0 ? static_cast<size_t>(gotTail) : 0);
    const Probe probe{head, tail, path};
    for (const ContainerType& type : containerTypes()) {
        if (!type.detect(probe)) continue;
        result.container = type.name;
        // Once a type matches, its failure is returned as it is, and the file is not retried as
        // raw.
        result.device = type.open(path, result.error);
        return result;
    }
    result.device = std::move(file);
    return result;
}

std::string unreadableContainers() {
    std::string names;
    for (const ContainerType& type : containerTypes())
        if (!type.readable) names += (names.empty() ? "" : ", ") + std::string(type.name);
    return names;
}

} // namespace rtv::image
