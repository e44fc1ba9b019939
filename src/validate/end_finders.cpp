// The formats whose only structural walk is the signature scan's end finder:
// a file is whole when the finder, run over its bytes alone, ends exactly at
// its size.
#include "validate/validators.h"

#include "platform/device.h"
#include "smartscan/disk_stream.h"
#include "smartscan/formats/format_common.h"
#include "smartscan/smart_filters.h"

#include <algorithm>
#include <new>
#include <vector>

namespace rtv::check {

ValidationResult byEndFinder(ByteView b, int32_t formatId) {
    ensureSmartFormats();
    const TSmartFilterRec* f = smartFilter(formatId);
    if (!f || !f->FindEnd) return {};
    TCurrentDiskStream stream(platform::makeMemoryDevice(std::vector<uint8_t>(b.data(), b.data() + b.size())),
                              "validation");
    // The header test sees the first sector, as the signature scan shows it.
    std::vector<uint8_t> sector(512, 0);
    std::copy_n(b.data(), std::min<size_t>(b.size(), sector.size()), sector.begin());
    if (!f->IsHeader || !f->IsHeader(stream, sector.data(), int64_t(sector.size()))) return {};
    stream.Seek(0);
    int64_t size = 0, headerOffset = 0;
    int32_t accepted = 0;
    try {
        f->FindEnd(stream, formatId, size, nullptr, headerOffset, accepted);
    } catch (const std::bad_alloc&) {
        accepted = 0; // a size read from the bytes asked for more memory than there is
    }
    if (accepted && headerOffset == 0 && size == int64_t(b.size())) return valid(b);
    return invalidAt(int64_t(b.size()));
}

} // namespace rtv::check
