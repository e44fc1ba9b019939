/*
 * Support for the FAT tests. useImage registers in-memory bytes as a device under a name,
 * useImageFile points at a file, and each puts one drive in the global DriveList and makes it
 * current. resetAll, which both call first, clears results, drives and the FAT-copy choice, and
 * unregisters the last memory device. Lookups search the global FoundFiles. Hashes are computed
 * from bytes written to temporary folders. HandImage builds a FAT12 or FAT16 volume in memory: one
 * reserved boot sector, two FAT copies, a fixed root folder and one-sector clusters, which tests
 * fill with entries and chains.
 */
#include "fat_test_support.h"

#include "common/raw_reader.h"
#include "support/fixture_files.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace rtv::fattest {

namespace {
// Holds the name useImage registered, so resetAll can drop that device. It stays empty after
// useImageFile, which registers nothing.
std::string g_name;
}

// The drive's VolumeName is the same name the device is registered under, with 512-byte sectors on
// both sides.
void useImage(const std::vector<uint8_t>& image, uint8_t fsKind, const std::string& name) {
    resetAll();
    g_name = name;
    platform::registerDevice(name, platform::makeMemoryDevice(image, 512));
    DriveInfo d;
    d.DriveLetter = '?';
    d.VolumeName = name;
    d.FsKind = fsKind;
    d.VolumeSize = static_cast<int64_t>(image.size());
    d.SectorSize = 512;
    d.Index = 0;
    DriveList.push_back(std::move(d));
    CurrentDrive = 0;
}

void useImageFile(const std::string& path, uint8_t fsKind) {
    resetAll();
    DriveInfo d;
    d.DriveLetter = '?';
    d.VolumeName = path;
    d.FsKind = fsKind;
    // The file is opened at its end, so tellg gives its size in bytes.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    d.VolumeSize = static_cast<int64_t>(f.tellg());
    d.SectorSize = 512;
    d.Index = 0;
    DriveList.push_back(std::move(d));
    CurrentDrive = 0;
}

void resetAll() {
    ClearResults();
    DriveList.clear();
    CurrentDrive = -1;
    FatCopyDecided = false;
    UseSecondaryFat = false;
    // Registering null under the old name replaces the memory device, so no test sees the previous
    // image.
    if (!g_name.empty()) platform::registerDevice(g_name, nullptr);
    g_name.clear();
}

// Collects the command's standard output in 4096-byte reads until end of file. Its exit status is
// dropped, and a failed popen gives an empty string.
std::string runCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

std::string makeTempDir() {
    char tmpl[] = "/tmp/rtv-fat-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) throw std::runtime_error("mkdtemp failed");
    return d;
}

namespace {
// The path comes from mkdtemp plus "/data" and is single-quoted for the shell. The tool's first
// space-separated field is the hash.
std::string hashWith(const char* tool, const std::vector<uint8_t>& bytes) {
    const std::string dir = makeTempDir();
    const std::string path = dir + "/data";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string out = runCommand(std::string(tool) + " '" + path + "'");
    std::remove(path.c_str());
    std::remove(dir.c_str());
    return out.substr(0, out.find(' '));
}
} // namespace

std::string md5Hex(const std::vector<uint8_t>& bytes) { return hashWith("md5sum", bytes); }
std::string sha256Hex(const std::vector<uint8_t>& bytes) {
    rtv::test::TempDir dir;
    const std::string path = dir.file("data");
    // The temporary stream closes at the end of this statement, so every byte is on disk before
    // the file is hashed.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return rtv::test::sha256OfFile(path);
}

std::vector<uint8_t> readFixtureImage(const std::string& relative) {
    rtv::test::TempDir dir;
    // An empty unpacked path gives an empty vector; otherwise the bytes are read while dir still
    // exists.
    const std::string unpacked = rtv::test::unpackFixture(relative, dir);
    return unpacked.empty() ? std::vector<uint8_t>{} : rtv::test::readWholeFile(unpacked);
}

// Returns every entry with that name in any folder, in FoundFiles order, so copies of one name all
// come back.
std::vector<FileInfo*> findFiles(const std::string& name) {
    std::vector<FileInfo*> r;
    for (int32_t i = 0; i < FoundCount; ++i)
        if (FoundFiles[size_t(i)]->FileName.view() == name) r.push_back(FoundFiles[size_t(i)]);
    return r;
}

// Needs both the name and the exact folder path, and returns the first match or null.
FileInfo* findFile(const std::string& folderPath, const std::string& name) {
    for (int32_t i = 0; i < FoundCount; ++i) {
        FileInfo* f = FoundFiles[size_t(i)];
        if (f->FileName.view() == name && f->FolderPath.view() == folderPath) return f;
    }
    return nullptr;
}

// FAT16 gets 5000 clusters and FAT12 400. FAT16 entries are 2 bytes: 5002 * 2 = 10004 bytes, so 20
// sectors per FAT. FAT12 entries are 1.5 bytes: 402 * 3 / 2 + 1 = 604 bytes, so 2 sectors. The
// total is written to a 16-bit field, so it must stay below 65536 sectors.
HandImage::HandImage(bool fat16, uint16_t rootEntries) : m_fat16(fat16) {
    m_clusters = fat16 ? 5000 : 400;
    const uint32_t tableBytes = fat16 ? (m_clusters + 2) * 2 : (m_clusters + 2) * 3 / 2 + 1;
    m_sectorsPerFat = (tableBytes + 511) / 512;
    const uint32_t rootSectors = (uint32_t(rootEntries) * 32 + 511) / 512;
    const uint32_t reserved = 1;
    const uint32_t total = reserved + 2 * m_sectorsPerFat + rootSectors + m_clusters;
    Bytes.assign(size_t(total) * 512, 0);
    uint8_t* b = Bytes.data();
    // Boot sector fields: 512 bytes per sector, 1 sector per cluster, 2 FATs, root entry count,
    // 16-bit total sectors, media 0xF8, sectors per FAT, extended signature 0x29, type text at 54,
    // and 0xAA55 at 510.
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::memcpy(b + 3, "HANDMADE", 8);
    putLe(b + 11, 512, 2);
    b[13] = 1;
    putLe(b + 14, reserved, 2);
    b[16] = 2;
    putLe(b + 17, rootEntries, 2);
    putLe(b + 19, total, 2);
    b[21] = 0xF8;
    putLe(b + 22, m_sectorsPerFat, 2);
    b[38] = 0x29;
    std::memcpy(b + 54, fat16 ? "FAT16   " : "FAT12   ", 8);
    putLe(b + 510, 0xAA55, 2);
    m_rootOffset = size_t(reserved + 2 * m_sectorsPerFat) * 512;
    m_dataOffset = m_rootOffset + size_t(rootSectors) * 512;
    // Entries 0 and 1 are reserved: the media byte with its upper bits set, then an end-of-chain
    // mark.
    setFat(0, fat16 ? 0xFFF8 : 0xFF8);
    setFat(1, fat16 ? 0xFFFF : 0xFFF);
}

// Cluster 2 is the first data cluster and each cluster is one 512-byte sector, so cluster 5 starts
// 3 * 512 bytes into the data area.
size_t HandImage::clusterOffset(uint32_t cluster) const { return m_dataOffset + size_t(cluster - 2) * 512; }

// copy 0 writes both tables, while 1 or 2 writes only that one so a test can make the copies
// disagree. The tables begin after the single reserved sector. A FAT12 entry n sits at byte n * 3
// / 2: odd entries take the top 12 bits of that 16-bit word and even entries the bottom 12, and
// the other nibble is kept. For example, cluster 3 at byte 4 keeps that byte's low nibble, which
// belongs to cluster 2.
void HandImage::setFat(uint32_t cluster, uint32_t value, int copy) {
    for (int k = 1; k <= 2; ++k) {
        if (copy != 0 && copy != k) continue;
        uint8_t* t = Bytes.data() + 512 + size_t(k - 1) * m_sectorsPerFat * 512;
        if (m_fat16) {
            putLe(t + size_t(cluster) * 2, value & 0xFFFF, 2);
        } else {
            const size_t at = size_t(cluster) * 3 / 2;
            uint16_t v = uint16_t(t[at] | (t[at + 1] << 8));
            if (cluster & 1)
                v = uint16_t((v & 0x000F) | ((value & 0xFFF) << 4));
            else
                v = uint16_t((v & 0xF000) | (value & 0xFFF));
            putLe(t + at, v, 2);
        }
    }
}

// copy counts from 1, and the unpacking is the reverse of setFat's.
uint32_t HandImage::fat(uint32_t cluster, int copy) const {
    const uint8_t* t = Bytes.data() + 512 + size_t(copy - 1) * m_sectorsPerFat * 512;
    if (m_fat16) return uint32_t(t[cluster * 2] | (t[cluster * 2 + 1] << 8));
    const size_t at = size_t(cluster) * 3 / 2;
    uint16_t v = uint16_t(t[at] | (t[at + 1] << 8));
    return (cluster & 1) ? v >> 4 : v & 0xFFF;
}

// Pads the 8.3 name with spaces and cuts it at 11 bytes. The same time and date go into both the
// creation fields (14, 16) and the write fields (22, 24). The cluster is split into its high word
// at 20 and its low word at 26.
void HandImage::putEntry(size_t at, std::string_view name11, uint8_t attr, uint32_t firstCluster, uint32_t size,
                         uint16_t date, uint16_t time, uint8_t fine) {
    uint8_t* e = Bytes.data() + at;
    std::memset(e, ' ', 11);
    std::memcpy(e, name11.data(), std::min<size_t>(11, name11.size()));
    e[11] = attr;
    e[13] = fine;
    putLe(e + 14, time, 2);
    putLe(e + 16, date, 2);
    putLe(e + 20, firstCluster >> 16, 2);
    putLe(e + 22, time, 2);
    putLe(e + 24, date, 2);
    putLe(e + 26, firstCluster & 0xFFFF, 2);
    putLe(e + 28, size, 4);
}

// Long entries go in reverse order, so the one with the highest ordinal comes first and carries
// 0x40. Each holds 13 UTF-16 units at kOffsets; after the name comes a single 0, then 0xFFFF. A
// 20-unit name writes 0x42 with units 13-19, a 0 and five 0xFFFF, then 0x01 with units 0-12. When
// deleted, every entry starts with 0xE5, and the return value is the offset past the short entry.
size_t HandImage::putLongEntry(size_t at, std::u16string_view name, std::string_view name11, uint8_t attr,
                               uint32_t firstCluster, uint32_t size, bool deleted) {
    static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const size_t parts = (name.size() + 12) / 13;
    for (size_t k = parts; k-- > 0;) {
        uint8_t* e = Bytes.data() + at;
        std::memset(e, 0, 32);
        e[0] = deleted ? 0xE5 : uint8_t((k + 1) | (k + 1 == parts ? 0x40 : 0));
        e[11] = 0x0F;
        for (size_t i = 0; i < 13; ++i) {
            const size_t ci = k * 13 + i;
            uint16_t c = ci < name.size() ? name[ci] : (ci == name.size() ? 0 : 0xFFFF);
            putLe(e + kOffsets[i], c, 2);
        }
        at += 32;
    }
    std::string shortName(name11);
    if (deleted) shortName[0] = char(0xE5);
    putEntry(at, shortName, attr, firstCluster, size);
    return at + 32;
}

// "." points at the folder's own cluster and ".." at its parent; both are folders with size 0.
void HandImage::putDotEntries(uint32_t cluster, uint32_t parentCluster) {
    putEntry(clusterOffset(cluster), ".", 0x10, cluster, 0);
    putEntry(clusterOffset(cluster) + 32, "..", 0x10, parentCluster, 0);
}

// Fills exactly one cluster, 512 bytes, with the value.
void HandImage::fillCluster(uint32_t cluster, uint8_t value) {
    std::memset(Bytes.data() + clusterOffset(cluster), value, 512);
}

} // namespace rtv::fattest
