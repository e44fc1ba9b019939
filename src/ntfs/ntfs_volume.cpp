/*
 * Reads an NTFS volume through a TBuffer on the current drive: OpenNtfsVolume parses the boot
 * sector, derives the cluster geometry and loads MFT record 0 (falling back to $MFTMirr), which
 * holds the MFT's own run list, size and record count. Every later read depends on that open,
 * since it sets RecordSize, ClusterSize, VolumeClusters and MftRecordCount. ReadRecord serves
 * records from a window of MFT clusters, or reads them directly, and ReadRecordClusters follows
 * attribute lists into extension records, with the nesting depth bounded. The two entry points at
 * the end each open a volume of their own and drop it on return.
 */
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
constexpr int64_t CacheWindowClusters = 16384;
constexpr int64_t CacheWindowBytes = 64 * 1024 * 1024;
constexpr int MaxMftDepth = 3; // record 0 -> its list -> an extension record

// Zero is rejected; 512 passes because 512 & 511 is 0.
bool isPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

} // namespace

// ---------------------------------------------------------------- records

bool ApplyFixups(uint8_t* record, size_t size) {
    // Only a torn record fails; every other fixup result counts as success.
    return applyFixups(std::span<uint8_t>(record, size)) != FixupResult::Torn;
}

bool IsNtfsBootSector(ByteView s) {
    // Sectors per track and heads (0x18, 0x1A) mean nothing to NTFS; mkntfs
    // leaves them 0 on plain files and loop devices.
    const NtfsBootSector boot(s);
    return boot.namesNtfs() && boot.sectorsPerCluster() != 0 && boot.fatFieldsZero() && boot.bootSignature();
}

// FILETIME counts 100 ns ticks from 1601; the subtraction moves the origin to 1970 and 25569 moves
// whole days onto the 1899-12-30 date origin. A fileTime of 116444736000000000 gives 0 seconds and
// 25569.0. The 128-bit intermediate keeps the subtraction from overflowing.
double FileTimeToLocal(uint64_t fileTime) {
    const int64_t seconds =
        static_cast<int64_t>((__int128(static_cast<int64_t>(fileTime)) - 116444736000000000LL) / 10000000LL);
    return UtcToLocal(double(seconds) / 86400.0 + 25569.0);
}

bool chooseFileName(ByteView record, NtfsFileName& out) {
    const std::optional<FileNameValue> best = chooseFileName(record, NameOrder::PosixFirst);
    if (!best) return false;
    // The name as the disk holds it, blanks and all: " " and "trail  " are
    // names of real files. Only the copy written out is made safe.
    out.name = best->name();
    out.nameSpace = best->nameSpace();
    // The parent record number is narrowed to int32_t.
    out.parent = static_cast<int32_t>(best->parentRecord());
    return true;
}

// ---------------------------------------------------------------- volume

NtfsVolume::OpenResult NtfsVolume::OpenNtfsVolume(bool checkBoot) {
    // Closing first makes a reopen start with no reader, bitmaps, cache or MFT runs.
    close();
    const DriveInfo* drive = currentDriveInfo();
    m_reader = TBuffer::CreateForDrive(drive ? drive->driveName() : "?", false, 64);
    if (m_reader->OpenState != 0) return ReaderFailed;
    if (!m_reader->ReadBytes(512, NtfsBoot.data(), 0).whole()) return ReaderFailed;
    const ByteView bootBytes(NtfsBoot.data(), NtfsBoot.size());
    const NtfsBootSector boot(bootBytes);
    BytesPerSector = boot.bytesPerSector();
    SectorsPerCluster = boot.sectorsPerCluster();
    TotalSectors = boot.totalSectors();
    MftCluster = boot.mftCluster();
    MftMirrorCluster = boot.mftMirrorCluster();
    ClustersPerRecord = boot.clustersPerRecord();
    // With checkBoot off, a non-NTFS sector is not refused here, but the geometry checks below
    // still apply and report MftFailed.
    if (checkBoot && (!IsNtfsBootSector(bootBytes) || TotalSectors == 0 || SectorsPerCluster == 0)) return NotNtfs;
    if (SectorsPerCluster == 0 || BytesPerSector < 256 || BytesPerSector > 4096 || !isPowerOfTwo(BytesPerSector) ||
        TotalSectors <= 0)
        return checkBoot ? NotNtfs : MftFailed;
    if (SectorsPerCluster > 64) m_reader = TBuffer::CreateCopy(*m_reader, SectorsPerCluster);
    ClusterSize = uint32_t(BytesPerSector) * SectorsPerCluster;
    // A partial cluster at the end is dropped: 1000 sectors at 8 per cluster give 125 clusters.
    VolumeClusters = TotalSectors / SectorsPerCluster;
    // Byte offsets of clusters must fit in 64 bits.
    if (!checkedMul<int64_t>(VolumeClusters, ClusterSize)) return checkBoot ? NotNtfs : MftFailed;
    // The cache is emptied before record 0 is read, so no window from a previous volume is used.
    m_cacheFirst = -1;
    m_cacheLength = 0;
    return LoadMftRecord0() ? Opened : MftFailed;
}

NtfsVolume::OpenResult NtfsVolume::openForMftWalk() {
    const OpenResult opened = OpenNtfsVolume(true);
    // Only MftFailed and a mirror fallback are reported here; ReaderFailed and NotNtfs are left to
    // the caller.
    if (opened == MftFailed) AddStatus(LoadMessage(MsgCannotLoadMft), KindError, true);
    if (opened == Opened && RecordZeroFromMirror)
        AddStatus("The MFT's first record could not be read; its copy in $MFTMirr is used.", KindWarning, false);
    return opened;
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
    RecordSize = NtfsBootSector::recordSizeOf(ClustersPerRecord, ClusterSize);
    // Record sizes outside 512..65536 or not a power of two fail the load, so no buffer is sized
    // from a bad boot field.
    if (RecordSize < 512 || RecordSize > MaxRecordSize || !isPowerOfTwo(RecordSize)) return false;
    // Record 0 from the MFT, else from $MFTMirr, which keeps copies of the
    // first records for the day the MFT's own cannot be read (a bad sector
    // reads as zeros and fails the signature or the fixups).
    RecordZeroFromMirror = false;
    MftRecord0.assign(RecordSize, 0);
    auto readRecordZero = [this](int64_t cluster) {
        if (cluster < 0 || cluster >= VolumeClusters) return false;
        const int64_t offset = cluster * ClusterSize; // below the volume size, so no overflow
        return m_reader->ReadBytes(RecordSize, MftRecord0.data(), offset).whole() &&
               MftRecordHeader(ByteView(MftRecord0.data(), RecordSize)).hasSignature() &&
               ApplyFixups(MftRecord0.data(), RecordSize);
    };
    if (!readRecordZero(MftCluster)) {
        // The mirror is tried only when it lies at a different cluster from the MFT.
        if (MftMirrorCluster == MftCluster || !readRecordZero(MftMirrorCluster)) return false;
        RecordZeroFromMirror = true;
    }
    const ByteView rec(MftRecord0.data(), RecordSize);
    const NtfsAttribute data = FindAttribute(rec, AttrData);
    // Without a non-resident $DATA the record count is 0, so ReadRecord and ReadRecordDirect
    // refuse every number.
    if (data && data.nonResident()) {
        m_mftRuns = NtfsRunList(data);
        // The MFT's own size fields are read from the disk like any other:
        // it cannot be larger than the volume that holds it, nor hold more
        // records than its allocation.
        const int64_t volumeBytes = VolumeClusters * int64_t(ClusterSize); // checked at open
        m_mftDataSize = std::clamp<int64_t>(data.allocatedSize(), 0, volumeBytes);
        const int64_t used = std::clamp<int64_t>(data.realSize(), 0, m_mftDataSize);
        // With a real size of 256 MiB and 1024-byte records, the count is 262144.
        MftRecordCount = std::min<int64_t>(used / RecordSize, INT32_MAX);
    } else {
        MftRecordCount = 0;
    }
    if (DriveInfo* drive = currentDriveInfo()) drive->MftRecordCount = static_cast<int32_t>(MftRecordCount);
    return true;
}

ReadResult NtfsVolume::readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) {
    // Nothing is asked for, so nothing is read.
    if (bytes <= 0) return ReadResult::upTo(0, 0);
    const std::span<uint8_t> out(dest, size_t(bytes));
    // A cluster outside the volume is past its end: zeros, never stale bytes.
    if (lcn < 0 || lcn >= VolumeClusters || uint64_t(bytes) > UINT32_MAX)
        return zeroPastDelivered(ReadResult::upTo(0, out.size()), out);
    // lcn is below VolumeClusters, whose byte size was checked at open, so the offset cannot
    // overflow.
    return m_reader->ReadBytes(uint32_t(bytes), dest, lcn * int64_t(ClusterSize));
}

ReadResult NtfsVolume::ReadVolumeClusters(int64_t count, uint8_t* dest, int64_t lcn) {
    // A non-positive count or a byte size that overflows is refused outright.
    const auto bytes = count > 0 ? checkedMul<uint64_t>(uint64_t(count), ClusterSize) : std::nullopt;
    if (!bytes || *bytes > UINT32_MAX) return ReadResult::refused();
    return readClusters(lcn, int64_t(*bytes), dest);
}

bool NtfsVolume::ReadAttributeClusters(const NtfsRunList& runs, int64_t count, uint8_t* dest, int64_t vcn) {
    // readRunClusters stops at the first unmapped VCN, so a short fill counts as failure.
    return count > 0 && readRunClusters(runs, *this, vcn, count, dest) == count;
}

bool NtfsVolume::ReadAttributeValue(const NtfsAttribute& attr, std::vector<uint8_t>& out, uint64_t maxBytes) {
    return readAttributeValue(attr, *this, out, maxBytes);
}

bool NtfsVolume::ReadRecordClusters(ByteView record, uint32_t type, int64_t count, uint8_t* dest, int64_t vcn) {
    if (StopRequested) return false;
    // Record 0 is recognised by its buffer's address; its $DATA then uses the run list decoded at
    // load instead of decoding it again.
    const bool isMft = record.data() == MftRecord0.data();
    const NtfsAttribute own = FindAttribute(record, type);
    if (own && own.nonResident() && vcn >= own.firstVcn() && vcn <= own.lastVcn()) {
        if (isMft && type == AttrData) return ReadAttributeClusters(m_mftRuns, count, dest, vcn);
        return ReadAttributeClusters(NtfsRunList(own), count, dest, vcn);
    }
    // The extent holding the VCN lives in another record of the list.
    const NtfsAttribute listAttr = FindAttribute(record, AttrAttributeList);
    // ReadRecordDirect comes back here through record 0, so without the depth bound a list
    // pointing back into itself would recurse without end.
    if (!listAttr || m_depth >= MaxMftDepth) return false;
    std::vector<uint8_t> list;
    // The read's result is not checked: whatever part of the list came back is still walked.
    ReadAttributeValue(listAttr, list, MaxAttributeListBytes);
    std::vector<uint8_t> ext(RecordSize);
    bool found = false, read = false;
    forEachListEntry(ByteView(list.data(), list.size()), [&](const AttributeListEntry& e) {
        // Returning true goes on to the next entry; returning false ends the walk once the extent
        // holding the VCN has been read.
        if (e.type() != type || e.nameLength() != 0) return true;
        ++m_depth;
        const bool got = ReadRecordDirect(e.record(), ext.data());
        --m_depth;
        if (!got) return true;
        const NtfsAttribute a = FindAttribute(ByteView(ext.data(), ext.size()), type);
        if (!a || !a.nonResident() || vcn < a.firstVcn() || vcn > a.lastVcn()) return true;
        found = true;
        read = ReadAttributeClusters(NtfsRunList(a), count, dest, vcn);
        return false;
    });
    // False when no extension record covers the VCN, or when its clusters could not be read.
    return found && read;
}

bool NtfsVolume::ReadRecordDirect(int64_t number, uint8_t* record) {
    if (number < 0 || number >= MftRecordCount || ClusterSize == 0) return false;
    // With 1024-byte records and 4096-byte clusters, record 5 is at byte 5120: vcn 1, inBlock
    // 1024, and one cluster is read. With 4096-byte records and 512-byte clusters, record 3 is at
    // vcn 24 and eight clusters are read.
    const int64_t byteOffset = number * int64_t(RecordSize); // both below 2^31 and 2^17
    const int64_t vcn = byteOffset / ClusterSize;
    const size_t inBlock = size_t(byteOffset % ClusterSize);
    const int64_t clusters = int64_t((inBlock + RecordSize + ClusterSize - 1) / ClusterSize);
    // The scratch buffer only grows, so it is reused across reads.
    if (m_scratch.size() < size_t(clusters) * ClusterSize) m_scratch.resize(size_t(clusters) * ClusterSize);
    // Reading through record 0's $DATA lets an MFT spread over extension records be followed.
    if (!ReadRecordClusters(ByteView(MftRecord0.data(), MftRecord0.size()), AttrData, clusters, m_scratch.data(),
                            vcn))
        return false;
    std::memcpy(record, m_scratch.data() + inBlock, RecordSize);
    return MftRecordHeader(ByteView(record, RecordSize)).hasSignature() && ApplyFixups(record, RecordSize);
}

bool NtfsVolume::fillCache(int64_t cluster) {
    // 4096-byte clusters give min(16384, 16384) = 16384 clusters; 65536-byte clusters give 1024
    // clusters, which is the 64 MiB cap.
    const int64_t window = std::max<int64_t>(1, std::min(CacheWindowClusters, CacheWindowBytes / ClusterSize));
    const int64_t start = cluster / window * window;
    // Windows start on multiples of the window, and the last one is cut at the MFT's allocated
    // end.
    const int64_t length = std::min(window, m_mftDataSize / ClusterSize - start);
    if (m_mftRuns.runs().empty() || length <= 0) return false;
    m_cache.assign(size_t(length) * ClusterSize, 0);
    if (!ReadAttributeClusters(m_mftRuns, length, m_cache.data(), start)) {
        // A failed fill leaves no window, so no half-read bytes are ever served from the cache.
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
    // A record larger than a cluster (1024-byte records on 512-byte clusters) gives 0 here and
    // always goes to the direct read.
    const int64_t perCluster = RecordSize ? ClusterSize / RecordSize : 0;
    if (perCluster == 0 || CacheDisabled) return ReadRecordDirect(number, record);
    const int64_t cluster = number / perCluster;
    auto cached = [&]() { return m_cacheFirst >= 0 && cluster >= m_cacheFirst && cluster < m_cacheFirst + m_cacheLength; };
    if (!cached()) {
        // Callers that must not replace the current window read the record directly instead.
        if (!fillCacheAllowed) return ReadRecordDirect(number, record);
        if (!fillCache(cluster) || !cached()) {
            // CacheDisabled is not cleared by close, so from here on every read on this object
            // goes direct.
            CacheDisabled = true;
            return ReadRecordDirect(number, record);
        }
    }
    // With 4 records per cluster and a window at cluster 16384, record 65540 sits in cluster
    // 16385, at slot (65540 - 65536) * 1024 = 4096.
    const size_t slot = size_t(number - m_cacheFirst * perCluster) * RecordSize;
    std::memcpy(record, m_cache.data() + slot, RecordSize);
    return MftRecordHeader(ByteView(record, RecordSize)).hasSignature() && ApplyFixups(record, RecordSize);
}

bool NtfsVolume::mftBitSet(int64_t n) const {
    const uint64_t byte = uint64_t(n) / 8;
    // Negative numbers and numbers past the bitmap count as in use, so they are never taken as
    // deleted.
    return n < 0 || byte >= MftBitmap.size() || (MftBitmap[byte] >> (n % 8)) & 1;
}

bool NtfsVolume::clusterFree(int64_t lcn) const {
    const uint64_t byte = uint64_t(lcn) / 8;
    // Clusters outside the bitmap count as allocated, never as free.
    return lcn >= 0 && byte < VolumeBitmap.size() && !((VolumeBitmap[byte] >> (lcn % 8)) & 1);
}

bool NtfsVolume::loadVolumeBitmap() {
    VolumeBitmap.clear();
    std::vector<uint8_t> rec(RecordSize);
    if (!ReadRecord(MftRecordBitmap, rec.data(), false)) return false;
    const NtfsAttribute data = FindAttribute(ByteView(rec.data(), rec.size()), AttrData);
    if (!data) return false;
    // One bit per cluster, rounded up: 1001 clusters need 126 bytes.
    uint64_t want = uint64_t(VolumeClusters + 7) / 8;
    // The bitmap is stored on the device: a cluster count off a damaged boot
    // sector must not make it larger than the whole device.
    if (const uint64_t device = m_reader->deviceBytes()) want = std::min(want, device);
    // A read that fails but leaves bytes is accepted as a partial bitmap.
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
    // The result is ignored: a short MFT bitmap makes mftBitSet treat the records past it as in
    // use.
    ReadAttributeValue(bitmap, MftBitmap, uint64_t(MftRecordCount + 7) / 8);
    if (!loadVolumeBitmap()) {
        report("Cannot read $Bitmap");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- entry points

bool CountDeletedRecords(int64_t& total, int64_t& deleted) {
    // Both counts are zeroed first, so a failed open reports 0 and 0.
    total = deleted = 0;
    NtfsVolume vol;
    if (vol.openForMftWalk() != NtfsVolume::Opened) return false;
    const NtfsAttribute bitmap = FindAttribute(ByteView(vol.MftRecord0.data(), vol.MftRecord0.size()), AttrBitmap);
    if (bitmap) vol.ReadAttributeValue(bitmap, vol.MftBitmap, uint64_t(vol.MftRecordCount + 7) / 8);
    total = vol.MftRecordCount;
    std::vector<uint8_t> rec(vol.RecordSize);
    for (int64_t n = 0; n < total && !StopRequested; ++n) {
        if (!vol.ReadRecord(n, rec.data(), true)) continue;
        const MftRecordHeader header(ByteView(rec.data(), rec.size()));
        // A record that cannot be read is counted in total but never as deleted; a record counts
        // as deleted only when its bitmap bit is clear, its header is not in use and it is not a
        // directory.
        if (!vol.mftBitSet(n) && !header.inUse() && !header.directory()) ++deleted;
    }
    return true;
}

bool LoadVolumeBitmap(std::vector<uint8_t>& bitmap, int64_t& clusterCount, int64_t& clusterBytes) {
    bitmap.clear();
    clusterCount = clusterBytes = 0;
    NtfsVolume vol;
    vol.CacheDisabled = true; // one record is read: no cache window for it
    const NtfsVolume::OpenResult opened = vol.OpenNtfsVolume(false);
    // With checkBoot off, the open returns only ReaderFailed, MftFailed or Opened. On MftFailed
    // the geometry is still returned, with an empty bitmap, and the call succeeds.
    if (opened == NtfsVolume::ReaderFailed || vol.ClusterSize == 0) return false;
    clusterCount = vol.VolumeClusters;
    clusterBytes = vol.ClusterSize;
    if (opened == NtfsVolume::Opened && vol.loadVolumeBitmap()) bitmap = std::move(vol.VolumeBitmap);
    return true;
}

} // namespace rtv
