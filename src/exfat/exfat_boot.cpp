/*
 * Checks an exFAT boot region and computes its checksum. parseExfatBootRegion first reads only
 * sector 0, because that sector's shift decides how long the sectors, and so the whole region,
 * are. It then checks the layout fields against each other and last the checksum sector. It
 * returns either the geometry with an empty problem, or no geometry with the first reason met.
 */
#include "exfat/exfat_boot.h"

namespace rtv {

namespace {

constexpr size_t OffName = 3, OffMustBeZero = 11, MustBeZeroLength = 53;
constexpr size_t OffVolumeFlags = 106, OffPercentInUse = 112;

} // namespace

uint32_t exfatBootChecksum(ByteView sectors, uint32_t sectorBytes) {
    uint32_t sum = 0;
    const size_t n = size_t(sectorBytes) * 11;
    for (size_t i = 0; i < n; ++i) {
        // Only offsets 106 and 107 (VolumeFlags) and 112 (PercentInUse) of sector 0 are skipped.
        // The same positions in later sectors are summed.
        if (i == OffVolumeFlags || i == OffVolumeFlags + 1 || i == OffPercentInUse) continue;
        // Rotates the sum right by one bit, then adds the byte. For example, sum 3 with byte 5
        // gives 0x80000000 + 1 + 5 = 0x80000006.
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sectors.u8(i);
    }
    return sum;
}

bool hasExfatSignature(ByteView s) { return s.equals(OffName, "EXFAT   "); }

ExfatBootCheck parseExfatBootRegion(ByteView r) {
    auto fail = [](const char* why) { return ExfatBootCheck{std::nullopt, why}; };
    // Only 512 bytes are needed here. The full length of the region is checked once the shift is
    // known and in range.
    if (!r.has(0, 512)) return fail("boot sector cut short");
    if (!hasExfatSignature(r)) return fail("no exFAT name");
    if (r.u16le(510) != 0xAA55) return fail("no boot signature");
    for (size_t i = 0; i < MustBeZeroLength; ++i)
        if (r.u8(OffMustBeZero + i) != 0) return fail("BPB area not zero");

    ExfatGeometry g;
    g.PartitionOffset = r.u64le(64);
    g.VolumeLength = r.u64le(72);
    g.FatOffset = r.u32le(80);
    g.FatLength = r.u32le(84);
    g.ClusterHeapOffset = r.u32le(88);
    g.ClusterCount = r.u32le(92);
    g.RootCluster = r.u32le(96);
    g.SerialNumber = r.u32le(100);
    g.Revision = r.u16le(104);
    g.VolumeFlags = r.u16le(106);
    g.BytesPerSectorShift = r.u8(108);
    g.SectorsPerClusterShift = r.u8(109);
    g.NumberOfFats = r.u8(110);

    if (g.BytesPerSectorShift < 9 || g.BytesPerSectorShift > 12) return fail("bytes per sector out of range");
    // The two shifts together may not pass 25. With 512-byte sectors (shift 9), clusters may have
    // a shift of up to 16.
    if (g.SectorsPerClusterShift > ExfatMaxClusterShift - g.BytesPerSectorShift) return fail("cluster too large");
    if (g.NumberOfFats != 1 && g.NumberOfFats != 2) return fail("number of FATs not 1 or 2");
    const uint32_t sector = g.sectorBytes();
    if (!r.has(0, size_t(sector) * ExfatBootRegionSectors)) return fail("boot region cut short");

    // Layout: boot regions, then the FAT(s), then the cluster heap, all
    // inside the volume; the heap and the FAT hold the clusters counted.
    const uint64_t fatsEnd = uint64_t(g.FatOffset) + uint64_t(g.FatLength) * g.NumberOfFats;
    const uint64_t heapSectors = uint64_t(g.ClusterCount) << g.SectorsPerClusterShift;
    if (g.FatOffset < 2 * ExfatBootRegionSectors) return fail("FAT inside the boot regions");
    // The FAT needs 4 bytes for each cluster plus two leading entries. For example, 1000 clusters
    // need 4008 bytes, so at least 8 sectors of 512 bytes.
    if (g.FatLength == 0 || (uint64_t(g.ClusterCount) + 2) * 4 > uint64_t(g.FatLength) * sector)
        return fail("FAT too short for the cluster count");
    if (g.ClusterHeapOffset < fatsEnd) return fail("cluster heap overlaps the FAT");
    if (g.ClusterCount == 0 || g.ClusterCount > 0xFFFFFFF5u) return fail("cluster count out of range");
    // Both the heap offset and the volume length are in sectors.
    if (g.VolumeLength < uint64_t(g.ClusterHeapOffset) + heapSectors) return fail("cluster heap past the volume");
    if (!g.isCluster(g.RootCluster)) return fail("root directory outside the heap");

    const uint32_t sum = exfatBootChecksum(r, sector);
    const size_t checksumSector = size_t(sector) * 11;
    // Sector 11 must hold the sum in every 4-byte word: 128 copies in a 512-byte sector.
    for (size_t i = 0; i < sector; i += 4)
        if (r.u32le(checksumSector + i) != sum) return fail("boot checksum mismatch");
    return {g, {}};
}

} // namespace rtv
