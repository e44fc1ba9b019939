// The program's own data resources, by number.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtv {

std::vector<uint8_t> ownResource(int name) {
    switch (name) {
    default: return {};
    }
}

} // namespace rtv
