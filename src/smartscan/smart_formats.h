// A SmartScan format as one constant row, and the selection masks the rows
// make: each formats/*.cpp holds a table of such rows, and everything that
// names formats by number or by group (the settings' default, the scan
// wizard's groups, the command line's lists) derives from those tables.
#pragma once

#include <cstdint>
#include <string_view>

namespace rtv {

class TCurrentDiskStream;
class TScanThread;

// Header test on the bytes at a sector boundary (the stream stands there).
using SmartIsHeader = bool (*)(TCurrentDiskStream& stream, const uint8_t* buffer, int64_t length);
// End finder: the stream stands at the header's sector and is left there.
// Results: size, headerOffset (bytes the file starts before that sector) and
// valid (100 accepted, 0 not). They arrive as 0 (FindFormatEnd sees to it),
// so a finder need set them only when it accepts.
using SmartFindEnd = void (*)(TCurrentDiskStream& stream, int32_t formatId, int64_t& size, TScanThread* thread,
                              int64_t& headerOffset, int32_t& valid);

// The date a found file carries inside it, as a local date-time; NaN when it
// has none. The stream stands at the file's first byte; `size` is its size.
using SmartFileDate = double (*)(TCurrentDiskStream& stream, int64_t size);

constexpr int64_t SmartUnlimited = 0x7FFFFFFFFFFFFFFE;

// A selection of formats: bit n for format number n (1..63).
using SmartMask = uint64_t;

// The groups the user picks formats by; 0 stands for every format.
enum : int8_t {
    GroupImages = -1,
    GroupArchives = -2,
    GroupMsOffice = -3,
    GroupDocuments = -4,
    GroupOpenOffice = -5,
    GroupVideo = -6,
    GroupAudio = -7,
    GroupRawPhotos = -8,
};

struct TSmartFilterInfo {
    int32_t FormatId = 0; // 1..63, also the format's bit in a selection mask
    std::string_view Description;
    std::string_view Extension;  // of the names given to carved files, upper case
    std::string_view Extensions; // every extension of the format, comma-separated ("JPG,JPEG")
    int8_t Group = 0;
    int64_t MaxSize = 0; // a larger end is not believed
    bool SkipFound = false; // after a file is found, go on after its end rather than at the next sector
    // The byte values a header of this format can begin with; empty when the
    // header may lie anywhere in the sector (the ZIP end record). The block
    // walk uses it to call only the header tests that can accept.
    std::string_view FirstBytes;
    SmartIsHeader IsHeader = nullptr;
    SmartFindEnd FindEnd = nullptr;
    SmartFileDate FileDate = nullptr; // none: the format keeps no date

    // True when `ext` (upper case, no dot) is one of Extensions.
    constexpr bool hasExtension(std::string_view ext) const {
        if (ext.empty()) return false;
        for (std::string_view rest = Extensions; !rest.empty();) {
            const size_t comma = rest.find(',');
            if (rest.substr(0, comma) == ext) return true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return false;
    }
};

// The mask of a group (0: every format) from the format tables; any other
// value is returned unchanged. Safe during static initialisation: the tables
// are constants.
SmartMask SmartGroupMask(int32_t group);

inline const SmartMask SmartMaskAll = SmartGroupMask(0);
inline const SmartMask SmartMaskImages = SmartGroupMask(GroupImages);
inline const SmartMask SmartMaskMsOffice = SmartGroupMask(GroupMsOffice);
inline const SmartMask SmartMaskOpenOffice = SmartGroupMask(GroupOpenOffice);
inline const SmartMask SmartMaskArchives = SmartGroupMask(GroupArchives);
inline const SmartMask SmartMaskDocuments = SmartGroupMask(GroupDocuments);
inline const SmartMask SmartMaskVideo = SmartGroupMask(GroupVideo);
inline const SmartMask SmartMaskAudio = SmartGroupMask(GroupAudio);
inline const SmartMask SmartMaskRawPhotos = SmartGroupMask(GroupRawPhotos);

// The formats a selection could name before it grew past 32 bits (1..19): a
// stored selection from then says nothing about the formats added since.
constexpr SmartMask SmartMaskFirstWord = 0xFFFFE;

} // namespace rtv
