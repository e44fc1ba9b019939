// The program's own data resources, by number.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtv {

namespace embedded {
extern const unsigned char filetypes_xml[];
extern const std::size_t filetypes_xml_size;
} // namespace embedded

std::vector<uint8_t> ownResource(int name) {
    switch (name) {
    case 150: // the file-type table (config/data/filetypes.xml)
        return {embedded::filetypes_xml, embedded::filetypes_xml + embedded::filetypes_xml_size};
    default: return {};
    }
}

} // namespace rtv
