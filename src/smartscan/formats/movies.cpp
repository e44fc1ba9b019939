// What cameras and phones record: ISO base media files (MP4, QuickTime, 3GP,
// M4A, HEIF pictures, Canon's CR3), RIFF files (AVI, WAV, WebP) and
// Matroska/WebM. Each end finder walks the file's own top-level structure to
// its last byte.
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"

#include <algorithm>
#include <array>

namespace rtv::smart {
namespace {

// ---- ISO base media ------------------------------------------------------
// ISO/IEC 14496-12: a file is a sequence of boxes, each a 32-bit big-endian
// size that counts the whole box and a four-character type; a size of 1
// means a 64-bit size follows the type, a size of 0 that the box runs to the
// end of the file. The first box is the file type box, "ftyp": its major
// brand says what the file is.

enum class IsoKind { None, Mp4, Mov, M4v, ThreeGp, M4a, Heic, Avif, Cr3 };

struct Brand {
    std::string_view prefix;
    IsoKind kind;
};
// Brands by their first characters; the first match counts.
constexpr Brand kBrands[] = {
    {"qt  ", IsoKind::Mov},  {"M4V", IsoKind::M4v},  {"M4A ", IsoKind::M4a}, {"M4B ", IsoKind::M4a},
    {"M4P ", IsoKind::M4a},  {"3g", IsoKind::ThreeGp}, {"heic", IsoKind::Heic}, {"heix", IsoKind::Heic},
    {"hevc", IsoKind::Heic}, {"hevx", IsoKind::Heic}, {"heim", IsoKind::Heic}, {"heis", IsoKind::Heic},
    {"mif1", IsoKind::Heic}, {"msf1", IsoKind::Heic}, {"avif", IsoKind::Avif}, {"avis", IsoKind::Avif},
    {"crx ", IsoKind::Cr3},
};

bool fourCharacters(const uint8_t* t) {
    return std::all_of(t, t + 4, [](uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == 0xA9; });
}

// The kind a file type box at the start of `b` announces.
IsoKind isoKind(const uint8_t* b, int64_t len) {
    const ByteView v(b, static_cast<size_t>(len));
    const uint32_t size = v.u32be(0);
    if (len < 16 || !v.equals(4, "ftyp") || size < 16 || size > 256 || size % 4 != 0) return IsoKind::None;
    const uint8_t* major = b + 8;
    if (!fourCharacters(major)) return IsoKind::None;
    const std::string_view brand(reinterpret_cast<const char*>(major), 4);
    for (const Brand& k : kBrands) {
        if (brand.substr(0, k.prefix.size()) != k.prefix) continue;
        // A HEIF file of AV1 pictures says so among its compatible brands.
        if (k.kind == IsoKind::Heic)
            for (uint32_t at = 16; at + 4 <= size && at + 4 <= len; at += 4)
                if (v.equals(at, "avif")) return IsoKind::Avif;
        return k.kind;
    }
    return IsoKind::Mp4; // isom, iso2..iso9, mp41, mp42, avc1, dash and the others
}

template <IsoKind K>
bool isoIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return isoKind(b, len) == K;
}

// The boxes that stand at the top level of the files we carve. A file type
// box after the first box is the start of the next file.
constexpr std::string_view kTopLevelBoxes[] = {
    "moov", "mdat", "free", "skip", "wide", "meta", "uuid", "pdin", "moof", "mfra",
    "styp", "sidx", "ssix", "prft", "emsg", "pnot", "PICT", "udta", "Xtra", "junk",
};

bool topLevelBox(const uint8_t* type) {
    const std::string_view t(reinterpret_cast<const char*>(type), 4);
    return std::find(std::begin(kTopLevelBoxes), std::end(kTopLevelBoxes), t) != std::end(kTopLevelBoxes);
}

// Walks the top-level boxes from the file type box on; the file ends where
// the next box is none of them. A movie needs its movie box ("moov"), a
// HEIF picture its meta box, whether they come before the media data or
// after it.
void isoFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t&, int32_t& valid) {
    FileBytes f(s, thread, SmartRunState.walkBuffer, SmartUnlimited);
    const uint8_t* first = f.at(0, 16);
    if (!first || isoKind(first, 16) == IsoKind::None) return;
    bool described = false;
    int64_t p = 0;
    for (int64_t boxes = 0; boxes < (int64_t(1) << 24); ++boxes) {
        if (p == f.available()) break; // the device ends with the file
        const uint8_t* h = f.at(p, 16);
        if (!h) h = f.at(p, 8);
        if (!h) return;
        const ByteView v(h, 8);
        if (p > 0 && !topLevelBox(h + 4)) break;
        if (v.equals(4, "moov") || v.equals(4, "meta")) described = true;
        int64_t boxSize = v.u32be(0);
        int64_t headerSize = 8;
        if (boxSize == 1) {
            const uint8_t* large = f.at(p + 8, 8);
            if (!large) return;
            const uint64_t big = ByteView(large, 8).be(0, 8);
            if (big > uint64_t(SmartUnlimited)) return;
            boxSize = static_cast<int64_t>(big);
            headerSize = 16;
        }
        // A box that runs to the end of the file (size 0) leaves the end
        // unknown; a box too short for its own header is damage.
        if (boxSize < headerSize) return;
        if (boxSize > f.available() - p) return; // cut short by the device's end
        p += boxSize;
    }
    if (!described) return;
    size = p;
    valid = 100;
}

// The box of `type` among the boxes in [from, to) of the file, as the offset
// of its payload and its payload's size; false when there is none.
bool findBox(FileBytes& f, int64_t from, int64_t to, std::string_view type, int64_t& payload, int64_t& size) {
    for (int64_t p = from, boxes = 0; p + 8 <= to && boxes < 65536; ++boxes) {
        const uint8_t* h = f.at(p, 16) ? f.at(p, 16) : f.at(p, 8);
        if (!h) return false;
        int64_t boxSize = ByteView(h, 8).u32be(0), header = 8;
        if (boxSize == 1) {
            if (!f.at(p, 16)) return false;
            const uint64_t big = ByteView(h, 16).be(8, 8);
            if (big > uint64_t(to - p)) return false;
            boxSize = int64_t(big);
            header = 16;
        }
        if (boxSize < header || boxSize > to - p) return false;
        if (ByteView(h, 8).equals(4, type)) {
            payload = p + header;
            size = boxSize - header;
            return true;
        }
        p += boxSize;
    }
    return false;
}

// The movie header's creation time: moov, then its mvhd.
double isoFileDate(TCurrentDiskStream& s, int64_t fileSize) {
    FileBytes f(s, nullptr, SmartRunState.walkBuffer, fileSize);
    int64_t moov = 0, moovSize = 0, mvhd = 0, mvhdSize = 0;
    if (!findBox(f, 0, fileSize, "moov", moov, moovSize) || !findBox(f, moov, moov + moovSize, "mvhd", mvhd, mvhdSize))
        return noFileDate();
    const uint8_t* b = f.at(mvhd, std::min<int64_t>(mvhdSize, 12));
    return b ? movieCreationTime(ByteView(b, size_t(std::min<int64_t>(mvhdSize, 12)))) : noFileDate();
}

// A HEIF picture's Exif (ISO/IEC 23008-12 A.2.1): the item of type "Exif"
// that the meta box's item information (iinf, its infe entries) names, at
// the place its item location (iloc) gives; its data is a 4-byte offset and
// then the TIFF structure.
double heifFileDate(TCurrentDiskStream& s, int64_t fileSize) {
    FileBytes f(s, nullptr, SmartRunState.walkBuffer, fileSize);
    int64_t meta = 0, metaSize = 0, iinf = 0, iinfSize = 0, iloc = 0, ilocSize = 0;
    if (!findBox(f, 0, fileSize, "meta", meta, metaSize) || metaSize < 4) return noFileDate();
    const int64_t children = meta + 4, end = meta + metaSize; // a full box: version and flags first
    if (!findBox(f, children, end, "iinf", iinf, iinfSize) || !findBox(f, children, end, "iloc", iloc, ilocSize))
        return noFileDate();
    // The Exif item's number.
    const uint8_t* info = f.at(iinf, 1);
    if (!info) return noFileDate();
    uint32_t exifItem = 0;
    bool found = false;
    for (int64_t p = iinf + (info[0] == 0 ? 6 : 8), entry = 0, entrySize = 0;
         !found && findBox(f, p, iinf + iinfSize, "infe", entry, entrySize); p = entry + entrySize) {
        // Version 2 holds a 16-bit item number, version 3 a 32-bit one.
        const uint8_t* e = f.at(entry, std::min<int64_t>(entrySize, 14));
        if (!e || entrySize < 12 || e[0] < 2 || (e[0] >= 3 && entrySize < 14)) continue;
        const ByteView v(e, size_t(std::min<int64_t>(entrySize, 14)));
        const bool wide = e[0] >= 3;
        exifItem = wide ? v.u32be(4) : v.u16be(4);
        found = v.equals(wide ? 10 : 8, "Exif");
    }
    if (!found || ilocSize > 64 * KiB) return noFileDate();
    // Where the item lies: iloc's fields are of the widths its header gives.
    const uint8_t* l = f.at(iloc, ilocSize);
    if (!l) return noFileDate();
    const ByteView v(l, static_cast<size_t>(ilocSize));
    const uint8_t version = v.u8(0);
    const int offsetSize = v.u8(4) >> 4, lengthSize = v.u8(4) & 15, baseSize = v.u8(5) >> 4;
    const int indexSize = version >= 1 ? v.u8(5) & 15 : 0;
    if (version > 2) return noFileDate();
    size_t p = 6;
    const uint32_t items = version < 2 ? v.u16be(p) : v.u32be(p);
    p += version < 2 ? 2 : 4;
    for (uint32_t i = 0; i < items && v.has(p, 2); ++i) {
        const uint32_t item = version < 2 ? v.u16be(p) : v.u32be(p);
        p += version < 2 ? 2 : 4;
        const int method = version >= 1 ? v.u16be(p) & 15 : 0;
        p += version >= 1 ? 2 : 0;
        p += 2; // data reference index
        const uint64_t base = v.be(p, size_t(baseSize));
        p += size_t(baseSize);
        const uint16_t extents = v.u16be(p);
        p += 2;
        const uint64_t offset = v.be(p + size_t(indexSize), size_t(offsetSize));
        const uint64_t length = v.be(p + size_t(indexSize + offsetSize), size_t(lengthSize));
        p += size_t(extents) * size_t(indexSize + offsetSize + lengthSize);
        if (item != exifItem) continue;
        if (method != 0 || extents == 0 || length < 8 || base + offset > uint64_t(fileSize)) return noFileDate();
        const int64_t at = int64_t(base + offset), n = std::min<int64_t>(int64_t(length), 64 * KiB);
        const uint8_t* exif = f.at(at, n);
        if (!exif) return noFileDate();
        const uint32_t skip = ByteView(exif, 4).u32be(0);
        if (skip > uint64_t(n - 4)) return noFileDate();
        return exifDateOriginal(ByteView(exif + 4 + skip, size_t(n - 4 - skip)));
    }
    return noFileDate();
}

// ---- RIFF ----------------------------------------------------------------
// A RIFF file is one chunk: "RIFF", a 32-bit little-endian size of what
// follows, the form type, then the form's chunks; a chunk of odd size is
// followed by a pad byte. An AVI larger than 1 GB (OpenDML) goes on in
// further "RIFF" chunks of form "AVIX" right after the first.

bool riffIs(const uint8_t* b, int64_t len, std::string_view form, std::initializer_list<std::string_view> firstChunks) {
    const ByteView v(b, static_cast<size_t>(len));
    if (len < 16 || !v.equals(0, "RIFF") || !v.equals(8, form) || v.u32le(4) < 12) return false;
    return std::any_of(firstChunks.begin(), firstChunks.end(), [&v](std::string_view c) { return v.equals(12, c); });
}

bool aviIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return riffIs(b, len, "AVI ", {"LIST", "JUNK"});
}
bool wavIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return riffIs(b, len, "WAVE", {"fmt ", "JUNK", "bext", "LIST", "fact", "PAD ", "iXML"});
}
bool webpIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return riffIs(b, len, "WEBP", {"VP8 ", "VP8L", "VP8X"});
}

void riffFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t&, int32_t& valid) {
    FileBytes f(s, thread, SmartRunState.walkBuffer, SmartUnlimited);
    const uint8_t* h = f.at(0, 12);
    if (!h) return;
    const bool avi = ByteView(h, 12).equals(8, "AVI ");
    int64_t p = 0;
    for (int parts = 0; parts < 65536; ++parts) {
        const int64_t chunk = ByteView(h, 12).u32le(4);
        const int64_t end = p + 8 + chunk + (chunk & 1);
        if (end > f.available()) return; // cut short by the device's end
        p = end;
        if (!avi) break;
        h = f.at(p, 12);
        if (!h || !ByteView(h, 12).equals(0, "RIFF") || !ByteView(h, 12).equals(8, "AVIX")) break;
    }
    size = p;
    valid = 100;
}

// ---- Matroska and WebM ---------------------------------------------------
// EBML (RFC 8794): elements of a variable-length ID, a variable-length size
// (all value bits set: unknown) and the data. A file is the EBML header,
// whose DocType says "matroska" or "webm", and a Segment (RFC 9559); a
// Segment or Cluster of unknown size runs until an element that cannot be
// its child.

constexpr uint32_t EbmlHeaderId = 0x1A45DFA3, DocTypeId = 0x4282, SegmentId = 0x18538067, ClusterId = 0x1F43B675;

// A variable-length integer at `b`: its length (0 when none is valid) and
// value; for a size, `unknown` tells whether every value bit is set.
struct Vint {
    int length = 0;
    uint64_t value = 0;
    bool unknown = false;
};
Vint readVint(const uint8_t* b, bool keepMarker) {
    Vint v;
    const uint8_t first = b[0];
    if (first == 0) return v;
    v.length = 1;
    while (!(first & (0x80 >> (v.length - 1)))) ++v.length;
    const uint8_t valueBits = first & (0xFF >> v.length);
    v.value = keepMarker ? first : valueBits;
    bool allOnes = valueBits == (0xFF >> v.length);
    for (int i = 1; i < v.length; ++i) {
        v.value = v.value << 8 | b[i];
        allOnes = allOnes && b[i] == 0xFF;
    }
    v.unknown = allOnes;
    return v;
}

// The DocType of an EBML header at `b` ("" when there is none).
std::string_view ebmlDocType(const uint8_t* b, int64_t len) {
    if (len < 8 || ByteView(b, 4).u32be(0) != EbmlHeaderId) return {};
    const Vint headerSize = readVint(b + 4, false);
    if (headerSize.length == 0 || headerSize.unknown) return {};
    const int64_t end = std::min<int64_t>(len, 4 + headerSize.length + int64_t(std::min<uint64_t>(headerSize.value, 256)));
    for (int64_t p = 4 + headerSize.length; p + 2 < end;) {
        const Vint id = readVint(b + p, true);
        if (id.length == 0 || id.length > 4 || p + id.length + 8 > len) return {};
        const Vint n = readVint(b + p + id.length, false);
        if (n.length == 0 || n.unknown) return {};
        const int64_t data = p + id.length + n.length;
        if (id.value == DocTypeId) {
            if (n.value > 16 || data + int64_t(n.value) > len) return {};
            std::string_view t(reinterpret_cast<const char*>(b + data), n.value);
            return t.substr(0, t.find('\0'));
        }
        p = data + int64_t(n.value);
    }
    return {};
}

bool mkvIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) { return ebmlDocType(b, len) == "matroska"; }
bool webmIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) { return ebmlDocType(b, len) == "webm"; }

// The Segment's children, and the Cluster's (RFC 9559 section 5.1).
constexpr uint32_t kSegmentChildren[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, ClusterId, 0x1C53BB6B,
                                         0x1941A469, 0x1043A770, 0x1254C367, 0xEC,      0xBF};
constexpr uint32_t kClusterChildren[] = {0xE7, 0xA3, 0xA0, 0xA7, 0xAB, 0x5854, 0xAF, 0xEC, 0xBF};

template <size_t N>
bool among(const uint32_t (&ids)[N], uint64_t id) {
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

void matroskaFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t&, int32_t& valid) {
    FileBytes f(s, thread, SmartRunState.walkBuffer, SmartUnlimited);
    // An element's ID and size at p, or false.
    struct Element {
        uint64_t id = 0;
        int64_t data = 0; // offset of its data
        int64_t size = 0; // -1: unknown
    };
    auto element = [&f](int64_t p, Element& e) {
        const uint8_t* b = f.at(p, 12);
        if (!b) b = f.at(p, std::min<int64_t>(12, f.available() - p));
        if (!b || p >= f.available()) return false;
        const Vint id = readVint(b, true);
        if (id.length == 0 || id.length > 4 || p + id.length >= f.available()) return false;
        const Vint n = readVint(b + id.length, false);
        if (n.length == 0 || p + id.length + n.length > f.available()) return false;
        e.id = id.value;
        e.data = p + id.length + n.length;
        e.size = n.unknown ? -1 : static_cast<int64_t>(std::min<uint64_t>(n.value, uint64_t(SmartUnlimited)));
        return true;
    };
    Element e;
    if (!element(0, e) || e.id != EbmlHeaderId || e.size < 0) return;
    int64_t p = e.data + e.size;
    if (!element(p, e) || e.id != SegmentId) return;
    if (e.size >= 0) {
        const int64_t declared = e.data + std::min(e.size, f.available() - e.data);
        if (e.size > f.available() - e.data) return;
        // Some writers give the Segment a size that ends inside its last
        // element (the Cues, 4 bytes short): the children are walked up to
        // the declared end, and one that runs past it moves the end. A child
        // that cannot be read leaves the declared end.
        int64_t end = e.data;
        for (int64_t steps = 0; end < declared && steps < (int64_t(1) << 26); ++steps) {
            if (!element(end, e) || e.size < 0 || e.size > f.available() - e.data) {
                end = declared;
                break;
            }
            end = e.data + e.size;
        }
        size = std::max(end, declared);
        valid = 100;
        return;
    }
    // A Segment of unknown size (written live): its children are walked,
    // and those of each Cluster of unknown size, up to the first element
    // that belongs to neither.
    p = e.data;
    bool inCluster = false;
    for (int64_t steps = 0; steps < (int64_t(1) << 26); ++steps) {
        if (!element(p, e)) break;
        if (inCluster && among(kClusterChildren, e.id)) {
        } else if (among(kSegmentChildren, e.id)) {
            inCluster = e.id == ClusterId && e.size < 0;
            if (inCluster) {
                p = e.data;
                continue;
            }
        } else {
            break;
        }
        if (e.size < 0 || e.size > f.available() - e.data) return;
        p = e.data + e.size;
    }
    size = p;
    valid = 100;
}

constexpr TSmartFilterInfo kMovieFormats[] = {
    // number, description, extension, extensions, group, largest size, skip found, first bytes, header test, end finder
    {20, "MP4 videos",           "MP4",  "MP4",           GroupVideo,     SmartUnlimited, true, std::string_view("\0", 1), isoIsHeader<IsoKind::Mp4>,     isoFindEnd, isoFileDate},
    {21, "QuickTime movies",     "MOV",  "MOV,QT",        GroupVideo,     SmartUnlimited, true, std::string_view("\0", 1), isoIsHeader<IsoKind::Mov>,     isoFindEnd, isoFileDate},
    {22, "M4V videos",           "M4V",  "M4V",           GroupVideo,     SmartUnlimited, true, std::string_view("\0", 1), isoIsHeader<IsoKind::M4v>,     isoFindEnd, isoFileDate},
    {23, "3GP videos",           "3GP",  "3GP,3G2",       GroupVideo,     SmartUnlimited, true, std::string_view("\0", 1), isoIsHeader<IsoKind::ThreeGp>, isoFindEnd, isoFileDate},
    {24, "M4A audio",            "M4A",  "M4A,M4B",       GroupAudio,     4096 * MiB,     true, std::string_view("\0", 1), isoIsHeader<IsoKind::M4a>,     isoFindEnd, isoFileDate},
    {25, "HEIC/HEIF images",     "HEIC", "HEIC,HEIF",     GroupImages,    256 * MiB,      true, std::string_view("\0", 1), isoIsHeader<IsoKind::Heic>,    isoFindEnd, heifFileDate},
    {26, "AVIF images",          "AVIF", "AVIF",          GroupImages,    256 * MiB,      true, std::string_view("\0", 1), isoIsHeader<IsoKind::Avif>,    isoFindEnd, heifFileDate},
    {27, "Canon CR3 RAW photos", "CR3",  "CR3",           GroupRawPhotos, 1024 * MiB,     true, std::string_view("\0", 1), isoIsHeader<IsoKind::Cr3>,     isoFindEnd, isoFileDate},
    {28, "AVI videos",           "AVI",  "AVI",           GroupVideo,     SmartUnlimited, true, "R",                       aviIsHeader,                   riffFindEnd},
    {29, "WAV audio",            "WAV",  "WAV",           GroupAudio,     4096 * MiB,     true, "R",                       wavIsHeader,                   riffFindEnd},
    {30, "WebP images",          "WEBP", "WEBP",          GroupImages,    256 * MiB,      true, "R",                       webpIsHeader,                  riffFindEnd},
    {31, "Matroska videos",      "MKV",  "MKV,MKA,MK3D",  GroupVideo,     SmartUnlimited, true, "\x1A",                    mkvIsHeader,                   matroskaFindEnd},
    {32, "WebM videos",          "WEBM", "WEBM",          GroupVideo,     SmartUnlimited, true, "\x1A",                    webmIsHeader,                  matroskaFindEnd},
};
static_assert(wellFormed(kMovieFormats));

} // namespace

std::span<const TSmartFilterInfo> movieFormats() { return kMovieFormats; }

} // namespace rtv::smart
