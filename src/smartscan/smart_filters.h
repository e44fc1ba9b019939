// The signature scan's format registry: one entry per file format with its
// header test and end finder, the selection mask, and the dispatch that lets
// the block walk test a sector against every enabled format at once.
#pragma once

#include "smartscan/disk_stream.h"
#include "smartscan/smart_formats.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

struct TSmartFilterRec : TSmartFilterInfo {
    bool Enabled = true;
};

// The registry: the rows of every format table, sorted by FormatId, with the
// selection of the scan at hand. Built the first time any function below
// needs it.
extern std::vector<TSmartFilterRec> SmartFilters;
void ensureSmartFormats();

// Adds a row to the registry (enabled) and keeps it sorted.
void RegisterSmartFilter(const TSmartFilterInfo& info);

// Back to the start state between runs: every format enabled, the end
// finders' buffers freed and their archive searches forgotten.
void resetSmartRun();

std::string SmartScanMaskName(SmartMask mask);
// The format numbers the tables hold, as "1-19", for messages and help texts.
std::string smartFormatNumbers();
void ApplySmartScanMask(SmartMask mask);
// The words that name groups on the command line: "images, archives, ..., all".
std::string smartGroupWords();
// The carved-file extensions of a group's formats, sorted: "AVI, MKV, MP4".
std::string smartGroupExtensions(int8_t group);
// A list of extensions ("jpg,png"), groups ("images", "archives", "office",
// "openoffice", "documents", "video", "audio", "raw", "all") and format numbers, or a whole mask such
// as 0xFFFFE; false with `error` set for anything else.
bool parseSmartFormats(std::string_view list, SmartMask& mask, std::string& error);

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
