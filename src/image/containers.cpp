#include "image/image.h"

namespace rtv::image {

// The container types. None yet: every image is read as raw.
std::span<const ContainerType> containerTypes() {
    return {};
}

} // namespace rtv::image
