#include "image/image.h"

#include <array>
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
    for (const ContainerType& type : containerTypes()) {
        if (!type.detect(head, path)) continue;
        result.container = type.name;
        result.device = type.open(path, result.error);
        return result;
    }
    result.device = std::move(file);
    return result;
}

} // namespace rtv::image
