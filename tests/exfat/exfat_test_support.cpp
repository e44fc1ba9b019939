/*
 * Builds exFAT structures by hand for tests: a boot region from a geometry and one directory entry
 * set from a SetSpec, each with its checksum computed last over the finished bytes. It also reads
 * the JSON answer key stored beside each fixture image, unpacks images, turns a found file into a
 * slash path, copies a file into memory through the writer, and hashes bytes. Callers use
 * smallGeometry or their own ExfatGeometry with makeBootRegion. After patching any boot field they
 * must call resealBootRegion, or the checksum sector no longer matches.
 */
#include "exfat_test_support.h"

#include "common/byte_view.h"
#include "common/out_stream.h"
#include "exfat/exfat_entry.h"
#include "exfat/exfat_writer.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

namespace rtv::exfattest {

// The geometry fits: clusters are 2^9 × 2^3 = 4,096 bytes, and the heap ends at sector 256 + 1000
// × 8 = 8,256, inside 16,384. The 8-sector FAT holds 1,024 four-byte entries, covering the 1,002
// cluster numbers.
ExfatGeometry smallGeometry() {
    ExfatGeometry g;
    g.VolumeLength = 16384;
    g.FatOffset = 128;
    g.FatLength = 8;
    g.ClusterHeapOffset = 256;
    g.ClusterCount = 1000;
    g.RootCluster = 4;
    g.Revision = 0x100;
    g.BytesPerSectorShift = 9;
    g.SectorsPerClusterShift = 3;
    g.NumberOfFats = 1;
    return g;
}

void resealBootRegion(uint8_t* region, uint32_t sectorBytes) {
    // The checksum covers the first 11 sectors.
    const uint32_t sum = exfatBootChecksum(ByteView(region, size_t(sectorBytes) * 11), sectorBytes);
    // Sector 11 is filled with the 4-byte sum repeated, 128 copies for 512-byte sectors.
    for (uint32_t i = 0; i < sectorBytes; i += 4) putLe(region + size_t(sectorBytes) * 11 + i, sum, 4);
}

std::vector<uint8_t> makeBootRegion(const ExfatGeometry& g) {
    const uint32_t sector = uint32_t(1) << g.BytesPerSectorShift;
    std::vector<uint8_t> r(size_t(sector) * ExfatBootRegionSectors);
    uint8_t* p = r.data();
    p[0] = 0xEB, p[1] = 0x76, p[2] = 0x90;
    std::memcpy(p + 3, "EXFAT   ", 8);
    putLe(p + 64, g.PartitionOffset, 8);
    putLe(p + 72, g.VolumeLength, 8);
    putLe(p + 80, g.FatOffset, 4);
    putLe(p + 84, g.FatLength, 4);
    putLe(p + 88, g.ClusterHeapOffset, 4);
    putLe(p + 92, g.ClusterCount, 4);
    putLe(p + 96, g.RootCluster, 4);
    putLe(p + 100, g.SerialNumber, 4);
    putLe(p + 104, g.Revision, 2);
    putLe(p + 106, g.VolumeFlags, 2);
    p[108] = g.BytesPerSectorShift;
    p[109] = g.SectorsPerClusterShift;
    p[110] = g.NumberOfFats;
    p[111] = 0x80;
    // Each of the first nine sectors ends in bytes 00 00 55 AA. For 512-byte sectors, the write on
    // the next line overlaps the tail of sector 0 with the same 55 AA.
    for (uint32_t s = 0; s < 9; ++s) putLe(p + size_t(s) * sector + sector - 4, 0xAA550000u, 4);
    putLe(p + 510, 0xAA55, 2);
    // The region is resealed last because the checksum covers every field written above.
    resealBootRegion(p, sector);
    return r;
}

std::vector<uint8_t> makeEntrySet(const SetSpec& spec) {
    // Each name entry holds 15 UTF-16 units, rounded up: 8 units need one entry and 200 need 14.
    const size_t nameEntries = (spec.name.size() + 14) / 15;
    // An empty name still gets one name entry, plus the File and Stream entries.
    const size_t entries = 2 + (nameEntries ? nameEntries : 1);
    std::vector<uint8_t> s(entries * ExfatEntryBytes);
    uint8_t* p = s.data();
    // For a deleted set, masking clears the top bit of each entry type byte.
    const uint8_t clear = spec.deleted ? 0x7F : 0xFF;
    p[0] = ExfatEntryFile & clear;
    p[1] = uint8_t(entries - 1);
    putLe(p + 4, spec.attributes, 2);
    putLe(p + 8, spec.created, 4);
    putLe(p + 12, spec.modified, 4);
    p[20] = spec.created10ms;
    p[22] = spec.createdOffset;
    uint8_t* st = p + 32;
    st[0] = ExfatEntryStream & clear;
    st[1] = spec.streamFlags;
    st[3] = uint8_t(spec.name.size());
    putLe(st + 8, spec.validLength, 8);
    putLe(st + 20, spec.firstCluster, 4);
    putLe(st + 24, spec.dataLength, 8);
    for (size_t e = 2; e < entries; ++e) {
        uint8_t* n = p + e * 32;
        n[0] = ExfatEntryName & clear;
        for (size_t k = 0; k < 15; ++k) {
            // Name slots beyond the name's length stay zero.
            const size_t i = (e - 2) * 15 + k;
            if (i < spec.name.size()) putLe(n + 2 + 2 * k, spec.name[i], 2);
        }
    }
    // The set checksum is written only after every entry is filled in.
    putLe(p + 2, exfatSetChecksum(ByteView(s.data(), s.size()), true), 2);
    return s;
}

std::vector<KeyFile> readAnswerKey(const std::string& image) {
    std::ifstream in(fixturePath("exfat/" + image + ".json"));
    const nlohmann::json key = nlohmann::json::parse(in);
    std::vector<KeyFile> out;
    for (const auto& f : key["files"])
        out.push_back({f["path"].get<std::string>(), f["size"].get<uint64_t>(), f["sha256"].get<std::string>(),
                       f["deleted"].get<bool>()});
    return out;
}

KeyVolume answerKeyVolume(const std::string& image) {
    std::ifstream in(fixturePath("exfat/" + image + ".json"));
    const nlohmann::json key = nlohmann::json::parse(in);
    KeyVolume v;
    v.label = key["label"].get<std::string>();
    v.sectorBytes = key["sector_size"].get<uint32_t>();
    const std::string cluster = key["cluster_size"].get<std::string>(); // "4K", "1M"
    // std::stoull reads the leading digits, and the suffix picks the shift: "4K" gives 4 << 10 =
    // 4,096, and "1M" gives 1 << 20.
    v.clusterBytes = std::stoull(cluster) << (cluster.back() == 'M' ? 20 : cluster.back() == 'K' ? 10 : 0);
    return v;
}

Fixture::Fixture(const std::string& name) { image = unpackFixture("exfat/" + name + ".img.xz", dir); }

std::string slashPath(const ExfatFound& f) {
    // Folder paths use backslashes, so "Lost folder 5\B\" plus "b.txt" becomes "/Lost folder
    // 5/B/b.txt".
    std::string p = "/" + f.FolderPath + f.Set.Name;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

std::vector<uint8_t> copyOut(const ExfatVolume& volume, const ExfatFound& f, int* result) {
    MemoryOutStream out;
    const int r = writeExfatFile(volume, f, out);
    // The bytes are returned whatever the writer's result, and the result is stored only when a
    // pointer is given.
    if (result) *result = r;
    return out.bytes();
}

std::string sha256Of(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    const std::string path = dir.file("bytes");
    // The bytes go to a temporary file so the file-based hash can be reused.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return sha256OfFile(path);
}

} // namespace rtv::exfattest
