// Helpers of the FAT tests: volumes as drives, hand-built images, hashes.
#pragma once

#include "common/byte_view.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "platform/device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtv::fattest {

// Puts a volume image into the drive list as the only drive and makes it
// current. The image is registered under `name`.
void useImage(const std::vector<uint8_t>& image, uint8_t fsKind, const std::string& name = "mem:fat");
// The same for an image file on disk (opened through the device layer).
void useImageFile(const std::string& path, uint8_t fsKind);
// Empties results, the drive list and the registered device.
void resetAll();

// Output of a shell command (decompressing fixtures, hashing).
std::string runCommand(const std::string& command);
// Hex digests: MD5 through the system's md5sum, SHA-256 through the shared
// test helper (which works on Windows too).
std::string md5Hex(const std::vector<uint8_t>& bytes);
std::string sha256Hex(const std::vector<uint8_t>& bytes);
// Unpacks tests/fixtures/<relative> (.xz or .zst) into memory; empty when
// that fails.
std::vector<uint8_t> readFixtureImage(const std::string& relative);
std::string makeTempDir();

// The files of FoundFiles whose name is `name` (any folder).
std::vector<FileInfo*> findFiles(const std::string& name);
FileInfo* findFile(const std::string& folderPath, const std::string& name);

// A small FAT12/FAT16 volume built byte by byte for cases no tool makes.
// 512-byte sectors, one sector per cluster, two table copies.
class HandImage {
public:
    // fat16: 16-bit table with 5,000 clusters; else 12-bit with 400.
    explicit HandImage(bool fat16 = true, uint16_t rootEntries = 512);

    std::vector<uint8_t> Bytes;

    uint32_t clusterCount() const { return m_clusters; }
    size_t clusterOffset(uint32_t cluster) const;
    size_t rootOffset() const { return m_rootOffset; }
    // Sets a table entry in both copies (or only in `copy` 1 or 2).
    void setFat(uint32_t cluster, uint32_t value, int copy = 0);
    uint32_t fat(uint32_t cluster, int copy = 1) const;
    // Writes a 32-byte short entry at byte `at` of the image.
    void putEntry(size_t at, std::string_view name11, uint8_t attr, uint32_t firstCluster, uint32_t size,
                  uint16_t date = 0x5821, uint16_t time = 0x6000, uint8_t fine = 0);
    // Writes long-name entries for `name` followed by the short entry,
    // starting at byte `at`; returns the byte after the short entry.
    size_t putLongEntry(size_t at, std::u16string_view name, std::string_view name11, uint8_t attr,
                        uint32_t firstCluster, uint32_t size, bool deleted);
    // Writes "." and ".." entries at the start of a directory cluster.
    void putDotEntries(uint32_t cluster, uint32_t parentCluster);
    // Fills a cluster with `value` bytes.
    void fillCluster(uint32_t cluster, uint8_t value);

private:
    bool m_fat16;
    uint32_t m_clusters;
    uint32_t m_sectorsPerFat;
    size_t m_rootOffset;
    size_t m_dataOffset;
};

} // namespace rtv::fattest
