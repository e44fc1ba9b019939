// MS Office compound files: Word, Excel and PowerPoint documents, in the
// compound file format of [MS-CFB].
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"
#include "common/records.h"

#include <set>
#include <vector>

namespace rtv::smart {
namespace {

// Special sector numbers ([MS-CFB] 2.1).
constexpr uint32_t EndOfChain = 0xFFFFFFFE;
constexpr uint32_t FreeSector = 0xFFFFFFFF;
constexpr uint32_t LastRegular = 0xFFFFFFFA;
// More directory or FAT sectors than this are no document's; without a bound
// a damaged header would have us read gigabytes.
constexpr uint32_t MaxDirectorySectors = 16384;
constexpr size_t MaxFatSectors = 1 << 20;

const std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// The header fields whose values [MS-CFB] 2.2 fixes: signature, zero CLSID,
// major version 3 or 4, byte order FFFE, sector shift 9 or 12, mini sector
// shift 6, reserved zeros, mini stream cutoff 4096, and no DIFAT sectors
// without an end-of-chain start.
bool fixedFieldsMatch(ByteView h) {
    if (h.size() < 512 || !h.equals(0, kSignature)) return false;
    for (size_t i = 8; i < 24; ++i)
        if (h.u8(i) != 0) return false;
    const uint16_t major = h.u16le(26), shift = h.u16le(30);
    if (major != 3 && major != 4) return false;
    if (h.u16le(28) != 0xFFFE) return false;
    if (shift != 9 && shift != 12) return false;
    if (h.u16le(32) != 6) return false;
    for (size_t i = 34; i < 40; ++i)
        if (h.u8(i) != 0) return false;
    if (h.u32le(56) != 4096) return false;
    if (h.u32le(72) == 0 && h.u32le(68) != EndOfChain) return false;
    return true;
}

// Does the directory (taken to lie in consecutive sectors) name one of
// `streams`? Directory entries are 128 bytes ([MS-CFB] 2.6.1): the name in
// UTF-16 (64 bytes), its length in bytes at 64, the object type at 66
// (1 storage, 2 stream, 5 root).
bool directoryNames(const TCurrentDiskStream& s, std::initializer_list<std::string_view> streams) {
    const int64_t h = s.Position();
    std::vector<uint8_t> head(4096);
    if (!s.ReadAt(h, head.data(), 4096).whole()) return false;
    const ByteView hv(head.data(), head.size());
    const int64_t n = hv.u16le(30) == 9 ? 512 : 4096;
    const uint32_t dirSectors = hv.u32le(40);
    if (dirSectors > MaxDirectorySectors) return false;
    const int64_t length = (int64_t(dirSectors) + 1) * n;
    const int64_t at = h + n * (int64_t(hv.u32le(48)) + 1);
    std::vector<uint8_t> dir(static_cast<size_t>(length));
    if (!s.ReadAt(at, dir.data(), length).whole()) return false;
    const ByteView dv(dir.data(), dir.size());
    for (size_t e = 0; e + 128 <= dir.size(); e += 128) {
        const uint8_t type = dv.u8(e + 66);
        const uint16_t nameLength = dv.u16le(e + 64);
        if ((type != 1 && type != 2 && type != 5) || nameLength == 0) continue;
        std::u16string name;
        for (size_t i = 0; i < 32; ++i) {
            const char16_t c = dv.u16le(e + 2 * i);
            if (c == 0) break;
            name.push_back(c);
        }
        const std::string text = WideToAnsi(name);
        for (std::string_view want : streams)
            if (text == want) return true;
    }
    return false;
}

bool wordIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return fixedFieldsMatch(ByteView(b, static_cast<size_t>(len))) &&
           directoryNames(s, {"WordDocument", "0Table", "1Table"});
}
bool excelIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return fixedFieldsMatch(ByteView(b, static_cast<size_t>(len))) && directoryNames(s, {"Workbook"});
}
bool powerPointIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return fixedFieldsMatch(ByteView(b, static_cast<size_t>(len))) &&
           directoryNames(s, {"PowerPoint Document", "Current User"});
}

void compoundFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                     int32_t& valid) {
    const int64_t h = s.Position();
    uint8_t head[512];
    if (!s.ReadAt(h, head, 512).whole()) return;
    const ByteView hv(head, 512);
    const uint16_t shift = hv.u16le(30);
    if (shift < 7 || shift > 16) return;
    const int64_t sectorSize = int64_t(1) << shift;
    const int64_t perSector = sectorSize / 4;
    auto sectorAt = [&](uint32_t n) { return h + (int64_t(n) + 1) * sectorSize; };

    // The FAT's sectors: the first 109 listed in the header, the rest in the
    // DIFAT chain, each DIFAT sector ending with the next one's number
    // ([MS-CFB] 2.5).
    std::vector<uint32_t> fat;
    for (size_t i = 0; i < 109; ++i) {
        const uint32_t v = hv.u32le(76 + 4 * i);
        if (v <= LastRegular) fat.push_back(v);
    }
    Responsiveness r(thread);
    std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
    if (hv.u32le(72) != 0) {
        std::set<uint32_t> seen;
        for (uint32_t d = hv.u32le(68); d < 0xFFFFFFFB;) {
            s.Seek(sectorAt(d));
            if (s.AllocationStop()) return;
            if (!seen.insert(d).second || fat.size() > MaxFatSectors) return;
            r.tick();
            if (!s.ReadAt(sectorAt(d), sector.data(), sectorSize).whole()) return;
            const ByteView dv(sector.data(), sector.size());
            for (int64_t i = 0; i + 1 < perSector; ++i) {
                const uint32_t v = dv.u32le(static_cast<size_t>(4 * i));
                if (v <= LastRegular) fat.push_back(v);
            }
            d = dv.u32le(static_cast<size_t>(4 * (perSector - 1)));
        }
    }
    if (fat.size() != hv.u32le(44)) return;

    int64_t k = 0;
    int64_t position = 0;
    for (uint32_t f : fat) {
        r.tick();
        if (!s.ReadAt(sectorAt(f), sector.data(), sectorSize).whole()) return;
        const ByteView fv(sector.data(), sector.size());
        for (int64_t i = 0; i < perSector; ++i) {
            ++position;
            if (fv.u32le(static_cast<size_t>(4 * i)) != FreeSector) k = position;
        }
    }
    if (k <= 2) return;
    size = (k + 1) * sectorSize;
    valid = 100;
}

// The three kinds share the end finder; the directory tells them apart.
constexpr TSmartFilterInfo kCompoundFormats[] = {
    // number, description, extension, extensions, group, largest size, skip found, first bytes, header test, end finder
    {6, "MS Word documents",           "DOC", "DOC",      GroupMsOffice, SmartUnlimited, true, "\xD0", wordIsHeader,       compoundFindEnd},
    {7, "MS Excel files",              "XLS", "XLS",      GroupMsOffice, SmartUnlimited, true, "\xD0", excelIsHeader,      compoundFindEnd},
    {8, "MS PowerPoint presentations", "PPT", "PPT",      GroupMsOffice, SmartUnlimited, true, "\xD0", powerPointIsHeader, compoundFindEnd},
};
static_assert(wellFormed(kCompoundFormats));

} // namespace

std::span<const TSmartFilterInfo> compoundFormats() { return kCompoundFormats; }

} // namespace rtv::smart
