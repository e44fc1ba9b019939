#include "ntfs/ntfs_volume.h"

#include "common/drive_info.h"
#include "common/records.h"
#include "common/scan_thread.h"
#include "common/status.h"
#include "config/messages.h"
#include "config/settings.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace rtv {

namespace {

// Bounds that no real volume comes near; they keep hostile numbers from
// sizing buffers.
constexpr uint32_t MaxRecordSize = 65536;
constexpr uint64_t MaxListBytes = 256 * 1024;
constexpr int64_t CacheWindowClusters = 16384;
constexpr int64_t CacheWindowBytes = 64 * 1024 * 1024;
constexpr int MaxMftDepth = 3; // record 0 -> its list -> an extension record
constexpr int64_t MaxVcn = INT64_MAX / 4;

bool isPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

} // namespace

// ---------------------------------------------------------------- runs

NtfsRunList::NtfsRunList(const NtfsAttribute& attr)
    : NtfsRunList(attr.nonResident() ? attr.runList() : ByteView(), attr.firstVcn(), attr.lastVcn()) {}

NtfsRunList::NtfsRunList(ByteView runs, int64_t firstVcn, int64_t lastVcn) : m_first(firstVcn), m_last(lastVcn) {
    // No real attribute comes near these bounds; within them, VCN and
    // cluster arithmetic cannot overflow.
    if (firstVcn < 0 || lastVcn < firstVcn || lastVcn > MaxVcn) {
        m_first = 0;
        m_last = -1;
        return;
    }
    size_t at = 0;
    int64_t vcn = firstVcn, lcn = 0;
    while (at < runs.size() && vcn <= lastVcn) {
        const uint8_t header = runs.u8(at);
        if (header == 0) break;
        const unsigned lengthBytes = header & 0x0F, offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || !runs.has(at + 1, lengthBytes + offsetBytes))
            break;
        const uint64_t length = runs.le(at + 1, lengthBytes);
        if (length == 0 || length > uint64_t(MaxVcn)) break;
        NtfsRun run;
        run.vcn = vcn;
        run.length = static_cast<int64_t>(length);
        if (offsetBytes == 0) {
            run.sparse = true;
        } else {
            const auto next = checkedAdd<int64_t>(lcn, runs.sle(at + 1 + lengthBytes, offsetBytes));
            if (!next || *next < 0) break;
            lcn = *next;
            run.lcn = lcn;
        }
        const auto nextVcn = checkedAdd<int64_t>(vcn, run.length);
        if (!nextVcn) break;
        vcn = *nextVcn;
        m_runs.push_back(run);
        at += 1 + lengthBytes + offsetBytes;
    }
}

bool NtfsRunList::MapVcn(int64_t vcn, int64_t& lcn, int64_t& left, bool& sparse) const {
    if (vcn < m_first || vcn > m_last || m_runs.empty()) return false;
    // Runs are in VCN order: the last run that starts at or before the VCN.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), vcn,
                               [](int64_t v, const NtfsRun& r) { return v < r.vcn; });
    if (it == m_runs.begin()) return false;
    const NtfsRun& r = *--it;
    if (vcn - r.vcn >= r.length) return false;
    sparse = r.sparse;
    lcn = r.sparse ? 0 : r.lcn + (vcn - r.vcn);
    left = r.length - (vcn - r.vcn);
    return true;
}

// ---------------------------------------------------------------- records

NtfsAttribute FindAttribute(ByteView record, uint32_t type, int skip) {
    size_t off = record.u16le(0x14);
    for (int pos = 0; pos < 4096; ++pos) {
        if (!record.has(off, 8)) break;
        const uint32_t t = record.u32le(off);
        if (t == AttrEnd || t < 0x10 || t > 0x100 || t % 0x10 != 0) break;
        const uint32_t length = record.u32le(off + 4);
        if (length == 0 || !record.has(off, length)) break;
        const ByteView a = record.sub(off, length);
        if (t == type && pos >= skip && a.u8(9) == 0) return {a, pos};
        off += length;
    }
    return {};
}

void ApplyFixups(uint8_t* record, size_t size) {
    const ByteView r(record, size);
    const size_t array = r.u16le(4);
    const size_t count = r.u16le(6);
    for (size_t i = 1; i < count; ++i) {
        const size_t from = array + 2 * i, to = 512 * i - 2;
        if (!r.has(from, 2) || !r.has(to, 2)) break;
        std::memcpy(record + to, record + from, 2);
    }
}

bool IsNtfsBootSector(ByteView s) {
    // Sectors per track and heads (0x18, 0x1A) mean nothing to NTFS; mkntfs
    // leaves them 0 on plain files and loop devices.
    if (!s.equals(3, "NTFS") || s.u8(0x0D) == 0) return false;
    const uint32_t fatFields = uint32_t(s.u16le(0x0E)) + s.u8(0x10) + s.u16le(0x11) + s.u16le(0x13) +
                               s.u16le(0x16) + s.u32le(0x20);
    return fatFields == 0 && s.u16le(0x1FE) == 0xAA55;
}

double FileTimeToLocal(uint64_t fileTime) {
    const int64_t seconds =
        static_cast<int64_t>((__int128(static_cast<int64_t>(fileTime)) - 116444736000000000LL) / 10000000LL);
    return UtcToLocal(double(seconds) / 86400.0 + 25569.0);
}

bool chooseFileName(ByteView record, NtfsFileName& out) {
    bool found = false;
    ByteView best;
    for (int skip = 0;;) {
        const NtfsAttribute a = FindAttribute(record, AttrFileName, skip);
        if (!a) break;
        skip = a.position + 1;
        if (a.nonResident()) continue;
        const ByteView v = a.value();
        const uint8_t ns = v.u8(0x41);
        if (ns > 3 || !v.has(0x42, size_t(v.u8(0x40)) * 2)) continue;
        if (!found || ns < best.u8(0x41)) {
            best = v;
            found = true;
        }
    }
    if (!found) return false;
    const size_t length = best.u8(0x40);
    std::u16string wide(length, u'\0');
    for (size_t i = 0; i < length; ++i) wide[i] = static_cast<char16_t>(best.u16le(0x42 + 2 * i));
    std::string name = WideToAnsi(wide);
    size_t b = 0, e = name.size();
    while (b < e && static_cast<unsigned char>(name[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(name[e - 1]) <= ' ') --e;
    out.name = name.substr(b, e - b);
    out.nameSpace = best.u8(0x41);
    out.parent = static_cast<int32_t>(best.u32le(0));
    return true;
}

std::vector<int64_t> dataRecordsOfList(ByteView list) {
    std::vector<int64_t> records;
    for (size_t at = 0; list.has(at, 0x18);) {
        const uint32_t type = list.u32le(at);
        const uint16_t length = list.u16le(at + 4);
        if (type == AttrEnd || length == 0) break;
        // Only the unnamed data attribute; named streams are other data.
        if (type == AttrData && list.u8(at + 6) == 0) {
            const int64_t ref = list.u32le(at + 0x10);
            if (std::find(records.begin(), records.end(), ref) == records.end()) records.push_back(ref);
        }
        at += length;
    }
    return records;
}

// ---------------------------------------------------------------- volume

NtfsVolume::OpenResult NtfsVolume::OpenNtfsVolume(bool checkBoot) {
    close();
    const DriveInfo* drive = currentDriveInfo();
    m_reader = TBuffer::CreateForDrive(drive ? drive->driveName() : "?", false, 64);
    if (m_reader->OpenState != 0) return ReaderFailed;
    if (m_reader->ReadBytes(512, NtfsBoot.data(), 0) != 512) return ReaderFailed;
    const ByteView boot(NtfsBoot.data(), NtfsBoot.size());
    BytesPerSector = boot.u16le(0x0B);
    SectorsPerCluster = boot.u8(0x0D);
    TotalSectors = boot.i64le(0x28);
    MftCluster = boot.i64le(0x30);
    ClustersPerRecord = boot.i8(0x40);
    if (checkBoot && (!IsNtfsBootSector(boot) || TotalSectors == 0 || SectorsPerCluster == 0)) return NotNtfs;
    if (SectorsPerCluster == 0 || BytesPerSector < 256 || BytesPerSector > 4096 || !isPowerOfTwo(BytesPerSector) ||
        TotalSectors <= 0)
        return checkBoot ? NotNtfs : MftFailed;
    if (SectorsPerCluster > 64) m_reader = TBuffer::CreateCopy(*m_reader, SectorsPerCluster);
    ClusterSize = uint32_t(BytesPerSector) * SectorsPerCluster;
    VolumeClusters = TotalSectors / SectorsPerCluster;
    // Byte offsets of clusters must fit in 64 bits.
    if (!checkedMul<int64_t>(VolumeClusters, ClusterSize)) return checkBoot ? NotNtfs : MftFailed;
    m_cacheFirst = -1;
    m_cacheLength = 0;
    return LoadMftRecord0() ? Opened : MftFailed;
}

void NtfsVolume::close() {
    m_reader.reset();
    MftRecord0.clear();
    MftBitmap.clear();
    VolumeBitmap.clear();
    m_cache.clear();
    m_cache.shrink_to_fit();
    m_cacheFirst = -1;
    m_cacheLength = 0;
    m_mftRuns = NtfsRunList();
    m_mftDataSize = 0;
}

bool NtfsVolume::LoadMftRecord0() {
    if (ClustersPerRecord < 0) {
        const int shift = -ClustersPerRecord;
        RecordSize = shift < 31 ? uint32_t(1) << shift : 0;
    } else {
        RecordSize = uint32_t(ClustersPerRecord) * ClusterSize;
    }
    if (RecordSize < 512 || RecordSize > MaxRecordSize || !isPowerOfTwo(RecordSize)) return false;
    if (MftCluster < 0 || MftCluster >= VolumeClusters) return false;
    MftRecord0.assign(RecordSize, 0);
    const int64_t offset = MftCluster * ClusterSize; // below the volume size, so no overflow
    if (m_reader->ReadBytes(RecordSize, MftRecord0.data(), offset) != RecordSize) return false;
    if (!ByteView(MftRecord0.data(), RecordSize).equals(0, "FILE")) return false;
    ApplyFixups(MftRecord0.data(), RecordSize);
    const ByteView rec(MftRecord0.data(), RecordSize);
    const NtfsAttribute data = FindAttribute(rec, AttrData);
    if (data && data.nonResident()) {
        m_mftRuns = NtfsRunList(data);
        // The MFT's own size fields are read from the disk like any other:
        // it cannot be larger than the volume that holds it, nor hold more
        // records than its allocation.
        const int64_t volumeBytes = VolumeClusters * int64_t(ClusterSize); // checked at open
        m_mftDataSize = std::clamp<int64_t>(data.allocatedSize(), 0, volumeBytes);
        const int64_t used = std::clamp<int64_t>(data.realSize(), 0, m_mftDataSize);
        MftRecordCount = std::min<int64_t>(used / RecordSize, INT32_MAX);
    } else {
        MftRecordCount = 0;
    }
    if (DriveInfo* drive = currentDriveInfo()) drive->MftRecordCount = static_cast<int32_t>(MftRecordCount);
    return true;
}

bool NtfsVolume::ReadVolumeClusters(int64_t count, uint8_t* dest, int64_t lcn) {
    if (lcn < 0 || lcn >= VolumeClusters || count <= 0) return false;
    const auto bytes = checkedMul<uint64_t>(uint64_t(count), ClusterSize);
    if (!bytes || *bytes > UINT32_MAX) return false;
    const uint32_t got = m_reader->ReadBytes(uint32_t(*bytes), dest, lcn * int64_t(ClusterSize));
    // What could not be read reads as zeros, never as stale bytes.
    if (got < *bytes) std::memset(dest + got, 0, size_t(*bytes - got));
    return got == *bytes;
}

bool NtfsVolume::ReadAttributeClusters(const NtfsRunList& runs, int64_t count, uint8_t* dest, int64_t vcn) {
    while (count > 0) {
        int64_t lcn = 0, left = 0;
        bool sparse = false;
        if (!runs.MapVcn(vcn, lcn, left, sparse)) return false;
        const int64_t n = std::min(count, left);
        if (n <= 0) return false;
        if (sparse)
            std::memset(dest, 0, size_t(n) * ClusterSize);
        else
            ReadVolumeClusters(n, dest, lcn);
        dest += size_t(n) * ClusterSize;
        vcn += n;
        count -= n;
    }
    return true;
}

bool NtfsVolume::ReadAttributeValue(const NtfsAttribute& attr, std::vector<uint8_t>& out, uint64_t maxBytes) {
    out.clear();
    if (!attr.nonResident()) {
        const ByteView v = attr.value();
        out.assign(v.data(), v.data() + std::min<uint64_t>(v.size(), maxBytes));
        return true;
    }
    const NtfsRunList runs(attr);
    const uint64_t size = std::min<uint64_t>(uint64_t(std::max<int64_t>(attr.allocatedSize(), 0)), maxBytes);
    int64_t clusters = int64_t((size + ClusterSize - 1) / ClusterSize);
    clusters = std::min(clusters, runs.lastVcn() + 1);
    if (clusters <= 0) return size == 0;
    out.assign(size_t(clusters) * ClusterSize, 0);
    const bool ok = ReadAttributeClusters(runs, clusters, out.data(), 0);
    out.resize(std::min<size_t>(out.size(), size));
    return ok;
}

bool NtfsVolume::ReadRecordClusters(ByteView record, uint32_t type, int64_t count, uint8_t* dest, int64_t vcn) {
    if (StopRequested) return false;
    const bool isMft = record.data() == MftRecord0.data();
    const NtfsAttribute own = FindAttribute(record, type);
    if (own && own.nonResident() && vcn >= own.firstVcn() && vcn <= own.lastVcn()) {
        if (isMft && type == AttrData) return ReadAttributeClusters(m_mftRuns, count, dest, vcn);
        return ReadAttributeClusters(NtfsRunList(own), count, dest, vcn);
    }
    // The extent holding the VCN lives in another record of the list.
    const NtfsAttribute listAttr = FindAttribute(record, AttrAttributeList);
    if (!listAttr || m_depth >= MaxMftDepth) return false;
    std::vector<uint8_t> list;
    ReadAttributeValue(listAttr, list, MaxListBytes);
    const ByteView l(list.data(), list.size());
    std::vector<uint8_t> ext(RecordSize);
    for (size_t at = 0; l.has(at, 0x18);) {
        const uint32_t t = l.u32le(at);
        const uint16_t length = l.u16le(at + 4);
        if (t == AttrEnd || length == 0) break;
        if (t == type && l.u8(at + 6) == 0) {
            ++m_depth;
            const bool read = ReadRecordDirect(l.u32le(at + 0x10), ext.data());
            --m_depth;
            if (read) {
                const NtfsAttribute a = FindAttribute(ByteView(ext.data(), ext.size()), type);
                if (a && a.nonResident() && vcn >= a.firstVcn() && vcn <= a.lastVcn())
                    return ReadAttributeClusters(NtfsRunList(a), count, dest, vcn);
            }
        }
        at += length;
    }
    return false;
}

bool NtfsVolume::ReadRecordDirect(int64_t number, uint8_t* record) {
    if (number < 0 || number >= MftRecordCount || ClusterSize == 0) return false;
    const int64_t byteOffset = number * int64_t(RecordSize); // both below 2^31 and 2^17
    const int64_t vcn = byteOffset / ClusterSize;
    const size_t inBlock = size_t(byteOffset % ClusterSize);
    const int64_t clusters = int64_t((inBlock + RecordSize + ClusterSize - 1) / ClusterSize);
    if (m_scratch.size() < size_t(clusters) * ClusterSize) m_scratch.resize(size_t(clusters) * ClusterSize);
    if (!ReadRecordClusters(ByteView(MftRecord0.data(), MftRecord0.size()), AttrData, clusters, m_scratch.data(),
                            vcn))
        return false;
    std::memcpy(record, m_scratch.data() + inBlock, RecordSize);
    if (!ByteView(record, RecordSize).equals(0, "FILE")) return false;
    ApplyFixups(record, RecordSize);
    return true;
}

bool NtfsVolume::fillCache(int64_t cluster) {
    const int64_t window = std::max<int64_t>(1, std::min(CacheWindowClusters, CacheWindowBytes / ClusterSize));
    const int64_t start = cluster / window * window;
    const int64_t length = std::min(window, m_mftDataSize / ClusterSize - start);
    if (m_mftRuns.runs().empty() || length <= 0) return false;
    m_cache.assign(size_t(length) * ClusterSize, 0);
    if (!ReadAttributeClusters(m_mftRuns, length, m_cache.data(), start)) {
        m_cacheFirst = -1;
        m_cacheLength = 0;
        return false;
    }
    m_cacheFirst = start;
    m_cacheLength = length;
    return true;
}

bool NtfsVolume::ReadRecord(int64_t number, uint8_t* record, bool fillCacheAllowed) {
    if (number < 0 || number >= MftRecordCount) return false;
    const int64_t perCluster = RecordSize ? ClusterSize / RecordSize : 0;
    if (perCluster == 0 || CacheDisabled) return ReadRecordDirect(number, record);
    const int64_t cluster = number / perCluster;
    auto cached = [&]() { return m_cacheFirst >= 0 && cluster >= m_cacheFirst && cluster < m_cacheFirst + m_cacheLength; };
    if (!cached()) {
        if (!fillCacheAllowed) return ReadRecordDirect(number, record);
        if (!fillCache(cluster) || !cached()) {
            CacheDisabled = true;
            return ReadRecordDirect(number, record);
        }
    }
    const size_t slot = size_t(number - m_cacheFirst * perCluster) * RecordSize;
    std::memcpy(record, m_cache.data() + slot, RecordSize);
    if (!ByteView(record, RecordSize).equals(0, "FILE")) return false;
    ApplyFixups(record, RecordSize);
    return true;
}

bool NtfsVolume::mftBitSet(int64_t n) const {
    const uint64_t byte = uint64_t(n) / 8;
    return n < 0 || byte >= MftBitmap.size() || (MftBitmap[byte] >> (n % 8)) & 1;
}

bool NtfsVolume::clusterFree(int64_t lcn) const {
    const uint64_t byte = uint64_t(lcn) / 8;
    return lcn >= 0 && byte < VolumeBitmap.size() && !((VolumeBitmap[byte] >> (lcn % 8)) & 1);
}

bool NtfsVolume::loadVolumeBitmap() {
    VolumeBitmap.clear();
    std::vector<uint8_t> rec(RecordSize);
    if (!ReadRecord(MftRecordBitmap, rec.data(), false)) return false;
    const NtfsAttribute data = FindAttribute(ByteView(rec.data(), rec.size()), AttrData);
    if (!data) return false;
    const uint64_t want = uint64_t(VolumeClusters + 7) / 8;
    return ReadAttributeValue(data, VolumeBitmap, want) || !VolumeBitmap.empty();
}

bool NtfsVolume::LoadBitmaps(TScanThread* thread) {
    auto report = [&](const char* text) {
        ThreadStatus(thread, text);
    };
    const ByteView rec0(MftRecord0.data(), MftRecord0.size());
    const NtfsAttribute bitmap = FindAttribute(rec0, AttrBitmap);
    if (!bitmap) {
        report("Error in MFT AttributeBitmap");
        return false;
    }
    ReadAttributeValue(bitmap, MftBitmap, uint64_t(MftRecordCount + 7) / 8);
    if (!loadVolumeBitmap()) {
        report("Cannot read $Bitmap");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- entry points

bool CountDeletedRecords(int64_t& total, int64_t& deleted) {
    total = deleted = 0;
    NtfsVolume vol;
    vol.CacheDisabled = false;
    switch (vol.OpenNtfsVolume(true)) {
    case NtfsVolume::Opened:
        break;
    case NtfsVolume::MftFailed:
        AddStatus(LoadMessage(MsgCannotLoadMft), KindError, true);
        return false;
    default:
        return false;
    }
    const NtfsAttribute bitmap = FindAttribute(ByteView(vol.MftRecord0.data(), vol.MftRecord0.size()), AttrBitmap);
    if (bitmap) vol.ReadAttributeValue(bitmap, vol.MftBitmap, uint64_t(vol.MftRecordCount + 7) / 8);
    total = vol.MftRecordCount;
    std::vector<uint8_t> rec(vol.RecordSize);
    for (int64_t n = 0; n < total && !StopRequested; ++n) {
        if (!vol.ReadRecord(n, rec.data(), true)) continue;
        const uint16_t flags = ByteView(rec.data(), rec.size()).u16le(0x16);
        if (!vol.mftBitSet(n) && !(flags & (RecordInUse | RecordDirectory))) ++deleted;
    }
    return true;
}

bool LoadVolumeBitmap(std::vector<uint8_t>& bitmap, int64_t& clusterCount, int64_t& sectorsPerCluster) {
    bitmap.clear();
    clusterCount = sectorsPerCluster = 0;
    NtfsVolume vol;
    vol.CacheDisabled = true; // one record is read: no cache window for it
    const NtfsVolume::OpenResult opened = vol.OpenNtfsVolume(false);
    if (opened == NtfsVolume::ReaderFailed || vol.ClusterSize == 0) return false;
    clusterCount = vol.VolumeClusters;
    sectorsPerCluster = vol.SectorsPerCluster;
    if (opened == NtfsVolume::Opened && vol.loadVolumeBitmap()) bitmap = std::move(vol.VolumeBitmap);
    return true;
}

} // namespace rtv
