// ZIP archives, and the two kinds of office package built on them: MS Office
// 2007+ documents, named by the parts their central directory lists, and
// OpenOffice documents, named by their first member. Record layouts are
// those of the ZIP APPNOTE (4.3.7 local file header, 4.3.12 central
// directory header, 4.3.16 end of central directory record).
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"
#include "common/status.h"

#include <vector>

namespace rtv::smart {
namespace {

const std::string_view kLocalHeader("PK\x03\x04", 4);
const std::string_view kEndRecord("PK\x05\x06", 4);
const std::string_view kCentralHeader("PK\x01\x02", 4);

// What an MS Office 2007+ package holds, by the names in its central
// directory.
enum PackageParts : uint8_t {
    HasContentTypes = 1, // [Content_Types].xml
    HasWord = 2,         // word/...
    HasExcel = 4,        // xl/...
    HasPowerPoint = 8,   // ppt/...
    PartsListed = 0x80,  // the central directory has been read
};


// From the header on, looks for the end record that closes the archive
// starting there: the one whose central directory offset plus size
// (APPNOTE 4.3.16, at 16 and 12) is exactly where it stands.
void searchArchiveEnd(TCurrentDiskStream& s, PackageCache& cache) {
    const int64_t h = s.Position();
    cache = PackageCache{s.Serial(), h, 0, 0, 0};
    constexpr int64_t Limit = 0x4000000;
    constexpr int64_t Chunk = 4 * MiB;
    std::vector<uint8_t> buf; // the bytes not scanned yet
    int64_t base = 0;         // distance from h of buf[0]
    int64_t totalRead = 0;
    PieceReader reader(s, h, Chunk);
    for (;;) {
        if (reader.atChunkStart()) {
            if (totalRead > Limit || StopRequested) return;
            s.Seek(h + totalRead);
            if (s.AllocationStop()) return;
        }
        const size_t before = buf.size();
        buf.resize(before + static_cast<size_t>(reader.nextSize()));
        const int64_t got = reader.read(buf.data() + before);
        buf.resize(before + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got <= 0) return;
        totalRead += got;
        const int64_t n = static_cast<int64_t>(buf.size());
        int64_t i = 0;
        for (;;) {
            const int64_t at = findBytes(buf.data(), n, kEndRecord, i);
            if (at < 0) {
                i = std::max<int64_t>(0, n - 3);
                break;
            }
            if (at + 22 > n) { // the record is not all here yet: read more first
                i = at;
                break;
            }
            const ByteView r(buf.data() + at, 22);
            const int64_t d = base + at;
            const int64_t e = int64_t(r.u32le(16)) + r.u32le(12);
            if (d == e) {
                cache.cdOffset = r.u32le(16);
                cache.cdSize = r.u32le(12);
                cache.totalSize = e + r.u16le(20) + 22;
                return;
            }
            if (d < e) return;
            i = at + 1;
        }
        buf.erase(buf.begin(), buf.begin() + i);
        base += i;
    }
}

PackageCache& cachedSearch(TCurrentDiskStream& s, PackageCache& cache) {
    if (cache.stream != s.Serial() || cache.header != s.Position()) searchArchiveEnd(s, cache);
    s.Seek(cache.header);
    return cache;
}

// Reads the central directory of the archive found at the cache's header
// and notes which parts of an office package it lists.
uint8_t listedParts(const TCurrentDiskStream& s, const PackageCache& c) {
    if (c.totalSize == 0 || c.cdOffset == 0 || c.cdSize == 0) return 0;
    // The end search found the directory within its 64 MiB reach.
    std::vector<uint8_t> cd(c.cdSize);
    if (!s.ReadAt(c.header + c.cdOffset, cd.data(), c.cdSize).whole()) return 0;
    const ByteView v(cd.data(), cd.size());
    uint8_t parts = 0;
    // Central directory entries: 46 bytes, then the name, extra field and
    // comment whose lengths they give.
    for (size_t e = 0; v.has(e, 46) && v.equals(e, kCentralHeader);) {
        const size_t nameLength = v.u16le(e + 28);
        const std::string_view name = v.chars(e + 46, nameLength);
        if (name == "[Content_Types].xml") parts |= HasContentTypes;
        else if (name.starts_with("word/")) parts |= HasWord;
        else if (name.starts_with("xl/")) parts |= HasExcel;
        else if (name.starts_with("ppt/")) parts |= HasPowerPoint;
        e += 46 + nameLength + v.u16le(e + 30) + v.u16le(e + 32);
    }
    return parts;
}

// A first member that belongs to a package (the parts of an Open Packaging
// Conventions package, ECMA-376 Part 2): Microsoft Office writes
// [Content_Types].xml first, LibreOffice _rels/.rels, other writers may begin
// with any part. Plain ZIP archives are not searched through for this.
bool officeFirstMember(const uint8_t* b, int64_t len) {
    const ByteView v(b, static_cast<size_t>(len));
    if (len < 30 || !v.equals(0, kLocalHeader)) return false;
    const std::string_view name = v.chars(30, v.u16le(26));
    for (std::string_view part : {"[Content_Types].xml", "_rels/", "docProps/", "word/", "xl/", "ppt/", "customXml/"})
        if (name.starts_with(part)) return true;
    return false;
}

// OpenDocument packages begin with the member "mimetype", stored, holding
// the document's media type (OpenDocument 1.2 Part 3, 3.3).
bool openOfficeFirstMember(const uint8_t* b, int64_t len) {
    const ByteView v(b, static_cast<size_t>(len));
    return len >= 39 && v.equals(0, kLocalHeader) && v.u16le(26) == 8 && v.equals(30, "mimetype");
}

// A package of the kind `part` names: its central directory lists
// [Content_Types].xml and entries below the kind's folder.
bool officeHasPart(TCurrentDiskStream& s, uint8_t part) {
    PackageCache& c = cachedSearch(s, SmartRunState.officeSearch);
    if (c.totalSize > 0 && !(c.parts & PartsListed)) c.parts = listedParts(s, c) | PartsListed;
    return (c.parts & HasContentTypes) && (c.parts & part);
}

bool openOfficeHasType(TCurrentDiskStream& s, std::string_view mime) {
    const PackageCache& c = cachedSearch(s, SmartRunState.openOfficeSearch);
    if (c.totalSize == 0 || c.cdOffset == 0 || c.cdSize == 0) return false;
    uint8_t first[512];
    if (!s.ReadAt(c.header, first, 512).whole()) return false;
    return findBytes(first, 512, mime) >= 0;
}

bool docxIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return officeFirstMember(b, len) && officeHasPart(s, HasWord);
}
bool xlsxIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return officeFirstMember(b, len) && officeHasPart(s, HasExcel);
}
bool pptxIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return officeFirstMember(b, len) && officeHasPart(s, HasPowerPoint);
}
bool odtIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return openOfficeFirstMember(b, len) && openOfficeHasType(s, "application/vnd.oasis.opendocument.text");
}
bool odsIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return openOfficeFirstMember(b, len) && openOfficeHasType(s, "application/vnd.oasis.opendocument.spreadsheet");
}
bool odpIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return openOfficeFirstMember(b, len) &&
           openOfficeHasType(s, "application/vnd.oasis.opendocument.presentation");
}

// The end the header test's search found, when it searched from here.
void packageEnd(const PackageCache& c, const TCurrentDiskStream& s, int64_t& size, int32_t& valid) {
    if (c.stream == s.Serial() && c.header == s.Position() && c.totalSize > 0) {
        size = c.totalSize;
        valid = 100;
    }
}

void officeFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread*, int64_t&, int32_t& valid) {
    packageEnd(SmartRunState.officeSearch, s, size, valid);
}

void openOfficeFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread*, int64_t&, int32_t& valid) {
    packageEnd(SmartRunState.openOfficeSearch, s, size, valid);
}

// ---- ZIP: found in the sector that holds its end record -------------------

bool zipIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 4 && findBytes(b, len, kEndRecord) >= 0;
}

void zipFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread*, int64_t& headerOffset,
                int32_t& valid) {
    const int64_t p = s.Position();
    // The first end record within 4 MiB of the sector, read in growing
    // pieces until it is there whole.
    std::vector<uint8_t> buf;
    PieceReader reader(s, p, 4 * MiB);
    int64_t got = 0, i = -1;
    while (got < 4 * MiB) {
        buf.resize(static_cast<size_t>(got + reader.nextSize()));
        const int64_t n = reader.read(buf.data() + got);
        if (n <= 0) break;
        got += n;
        i = findBytes(buf.data(), got, kEndRecord);
        if (i >= 0 && i + 22 <= got) break;
    }
    if (got <= 0 || s.AllocationStop() || StopRequested) return;
    if (i < 0 || i + 22 > got) return;
    const ByteView r(buf.data() + i, 22);
    const int64_t archiveEnd = int64_t(r.u32le(16)) + r.u32le(12);
    const int64_t d = archiveEnd - i;
    if (d < 0 || d > p) return;
    uint8_t first[4];
    if (!s.ReadAt(p - d, first, 4).whole() || !startsWith(first, 4, kLocalHeader)) return;
    headerOffset = d;
    size = archiveEnd + r.u16le(20) + 22;
    valid = 100;
}

// The office packages share their end finders; what the archive lists tells
// them apart. A plain ZIP is found by its end record, anywhere in a sector.
constexpr TSmartFilterInfo kPackageFormats[] = {
    // number, description, extension, extensions, group, largest size, skip found, first bytes, header test, end finder
    {9,  "MS Word 2007+ documents",           "DOCX", "DOCX",     GroupMsOffice,   64 * MiB,       true,  "P",  docxIsHeader, officeFindEnd},
    {10, "MS Excel 2007+ files",              "XLSX", "XLSX",     GroupMsOffice,   64 * MiB,       true,  "P",  xlsxIsHeader, officeFindEnd},
    {11, "MS PowerPoint 2007+ presentations", "PPTX", "PPTX",     GroupMsOffice,   64 * MiB,       true,  "P",  pptxIsHeader, officeFindEnd},
    {12, "OpenOffice document",               "ODT",  "ODT",      GroupOpenOffice, 64 * MiB,       true,  "P",  odtIsHeader,  openOfficeFindEnd},
    {13, "OpenOffice spreadsheet",            "ODS",  "ODS",      GroupOpenOffice, 64 * MiB,       true,  "P",  odsIsHeader,  openOfficeFindEnd},
    {14, "OpenOffice presentations",          "ODP",  "ODP",      GroupOpenOffice, 64 * MiB,       true,  "P",  odpIsHeader,  openOfficeFindEnd},
    {15, "ZIP/ZIPX archives",                 "ZIP",  "ZIP,ZIPX", GroupArchives,   SmartUnlimited, false, "",   zipIsHeader,  zipFindEnd},
};
static_assert(wellFormed(kPackageFormats));

} // namespace

std::span<const TSmartFilterInfo> packageFormats() { return kPackageFormats; }

} // namespace rtv::smart
