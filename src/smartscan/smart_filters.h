// The signature scan's format registry: one entry per file format with its
// header test and end finder, the selection mask, and the dispatch that lets
// the block walk test a sector against every enabled format at once.
#pragma once

#include "smartscan/disk_stream.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

class TScanThread;

// Header test on the bytes at a sector boundary (the stream stands there).
using SmartIsHeader = bool (*)(TCurrentDiskStream& stream, const uint8_t* buffer, int64_t length);
// End finder: the stream stands at the header's sector and is left there.
// Results: size, headerOffset (bytes the file starts before that sector) and
// valid (100 accepted, 0 not).
using SmartFindEnd = void (*)(TCurrentDiskStream& stream, int32_t formatId, int64_t& size, TScanThread* thread,
                              int64_t& headerOffset, int32_t& valid);

constexpr int64_t SmartUnlimited = 0x7FFFFFFFFFFFFFFE;

enum : int8_t { GroupImages = -1, GroupArchives = -2, GroupMsOffice = -3, GroupDocuments = -4, GroupOpenOffice = -5 };

struct TSmartFilterInfo {
    SmartIsHeader IsHeader = nullptr;
    SmartFindEnd FindEnd = nullptr;
    std::string Description;
    int32_t FormatId = 0;
    int64_t MaxSize = 0;
    bool SkipFound = false;
    std::string Extension;
    std::vector<std::string> Extensions;
    int8_t Group = 0;
    // The byte values a header of this format can begin with; empty when the
    // header may lie anywhere in the sector (the ZIP end record). The block
    // walk uses it to call only the header tests that can accept.
    std::string FirstBytes;
};

struct TSmartFilterRec : TSmartFilterInfo {
    bool Enabled = true;
};

// The registry, sorted by FormatId. Filled by the format modules the first
// time any function below needs it.
extern std::vector<TSmartFilterRec> SmartFilters;
void ensureSmartFormats();

void RegisterSmartFilter(const TSmartFilterInfo& info);

constexpr uint32_t SmartMaskImages = 0x3E;
constexpr uint32_t SmartMaskMsOffice = 0xFC0;
constexpr uint32_t SmartMaskOpenOffice = 0x7000;
constexpr uint32_t SmartMaskArchives = 0x78000;
constexpr uint32_t SmartMaskDocuments = 0x80000;
constexpr uint32_t SmartMaskAll = 0xFFFFE;

uint32_t SmartGroupMask(int32_t group);
std::string SmartScanMaskName(uint32_t mask);
void ApplySmartScanMask(uint32_t mask);
// A list of extensions ("jpg,png"), groups ("images", "archives", "office",
// "openoffice", "documents", "all") and format numbers 1-19, or a whole mask
// such as 0xFFFFE; false with `error` set for anything else.
bool parseSmartFormats(std::string_view list, uint32_t& mask, std::string& error);

struct SmartDetection {
    bool Found = false;
    int32_t FormatId = 0;
    std::string Extension;
    bool SkipFound = false;
};
SmartDetection DetectFormat(TCurrentDiskStream& stream, const uint8_t* buffer, int64_t length);

struct SmartEnd {
    int64_t Size = 0;
    int64_t HeaderOffset = 0;
    bool Valid = false;
};
SmartEnd FindFormatEnd(TCurrentDiskStream& stream, int32_t formatId, TScanThread* thread);

int64_t MaxSizeOf(int32_t formatId);
const TSmartFilterRec* smartFilter(int32_t formatId);
bool MatchesEnabledExtension(std::string_view fileName);
void ReportAnalyzing(TScanThread* thread);

// The enabled formats grouped by the first byte of their header, built from
// the Enabled flags. detect() answers exactly what DetectFormat answers, but
// calls only the header tests that can accept the sector.
class SmartDispatch {
public:
    SmartDispatch();
    // Marks the sectors of `block` (sector i = bytes [512 i, 512 i + 512))
    // that hold a ZIP end record where the ZIP header test looks for one.
    void markZipSectors(const uint8_t* block, int64_t length);
    // The same in steps: clear the marks for a block of `length` bytes, then
    // mark each piece [from, from + count) as it arrives (pieces of whole
    // sectors).
    void clearZipMarks(int64_t length);
    void markZipPiece(const uint8_t* block, int64_t from, int64_t count);
    // `sector` is the index of the sector within the block last marked.
    const TSmartFilterRec* detect(TCurrentDiskStream& stream, const uint8_t* buffer, int64_t length,
                                  int64_t sector) const;

private:
    std::array<std::vector<const TSmartFilterRec*>, 256> m_byFirstByte;
    const TSmartFilterRec* m_zip = nullptr;
    std::vector<uint8_t> m_zipSectors;
};

} // namespace rtv
