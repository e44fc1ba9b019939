// Builders for hand-made exFAT structures (boot regions, entry sets) and the
// fixture volumes of tests/fixtures/exfat with their answer keys.
#pragma once

#include "exfat/exfat_boot.h"
#include "exfat/exfat_scan.h"
#include "support/fixture_files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtv::exfattest {

using namespace rtv::test;

// A boot region of 12 sectors for `g`, its checksum sector filled in.
std::vector<uint8_t> makeBootRegion(const ExfatGeometry& g);
// Writes the checksum sector of the region at `region` again.
void resealBootRegion(uint8_t* region, uint32_t sectorBytes);
// A plausible geometry: 512-byte sectors, 4 KiB clusters, 1000 clusters.
ExfatGeometry smallGeometry();

// One entry set: File, Stream, File Name entries, checksum written.
struct SetSpec {
    std::u16string name = u"file.txt";
    uint16_t attributes = 0x20;
    uint8_t streamFlags = 0x01;
    uint64_t validLength = 100, dataLength = 100;
    uint32_t firstCluster = 5;
    uint32_t created = 0, modified = 0;
    uint8_t created10ms = 0, createdOffset = 0;
    bool deleted = false;
};
std::vector<uint8_t> makeEntrySet(const SetSpec& spec);

struct KeyFile {
    std::string path; // "/Folder/name"
    uint64_t size = 0;
    std::string sha256;
    bool deleted = false;
};
std::vector<KeyFile> readAnswerKey(const std::string& image);
// What the key says of the volume: its label, sector and cluster size.
struct KeyVolume {
    std::string label;
    uint32_t sectorBytes = 0;
    uint64_t clusterBytes = 0;
};
KeyVolume answerKeyVolume(const std::string& image);

// A fixture image unpacked into its own folder.
struct Fixture {
    TempDir dir;
    std::string image;
    explicit Fixture(const std::string& name);
};

// "/Folder/name" of a found file.
std::string slashPath(const ExfatFound& f);
// The file's bytes through the writer; `result` gets its WriteResult.
std::vector<uint8_t> copyOut(const ExfatVolume& volume, const ExfatFound& f, int* result = nullptr);
std::string sha256Of(const std::vector<uint8_t>& bytes);

} // namespace rtv::exfattest
