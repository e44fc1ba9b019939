// retrovo-cli scan on a FAT volume whose two table copies disagree: the
// choice comes from --fat-copy, or from the defaults without a terminal.
#include "support/missing_equipment.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Built program; the test skips when it is absent.
const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";

// Writes the low width bytes of v little-endian: v = 0xAA55, width 2 gives 55 AA.
void put(std::vector<uint8_t>& b, size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// FAT16, 512-byte sectors and clusters, 5,000 clusters. Folder DIR (cluster
// 20) goes on in cluster 21 by the first table copy only; cluster 21 holds
// the deleted file HIDDEN.TXT.
std::vector<uint8_t> disagreeingVolume() {
    // 1 reserved sector, two 20-sector tables, 32 root sectors and 5000 data sectors: 5073 sectors
    // in all.
    const uint32_t clusters = 5000, perFat = 20, rootSectors = 32, total = 1 + 2 * perFat + rootSectors + clusters;
    std::vector<uint8_t> b(size_t(total) * 512, 0);
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(b.data(), jump, 3);
    std::memcpy(b.data() + 3, "HANDMADE", 8);
    // Boot sector fields: 512-byte sectors, 1 sector per cluster, 1 reserved sector, 2 tables, 512
    // root entries, 5073 sectors, media F8, 20 sectors per table, extended signature 0x29.
    put(b, 11, 512, 2);
    b[13] = 1;
    put(b, 14, 1, 2);
    b[16] = 2;
    put(b, 17, 512, 2);
    put(b, 19, total, 2);
    b[21] = 0xF8;
    put(b, 22, perFat, 2);
    b[38] = 0x29;
    std::memcpy(b.data() + 54, "FAT16   ", 8);
    put(b, 510, 0xAA55, 2);
    // Each table entry is 2 bytes after the one reserved sector: copy 2, cluster 20 lies at 512 +
    // 20 * 512 + 40 = 10792.
    auto fat = [&](int copy, uint32_t cluster, uint32_t value) {
        put(b, 512 + size_t(copy - 1) * perFat * 512 + cluster * 2, value, 2);
    };
    for (int copy : {1, 2}) {
        fat(copy, 0, 0xFFF8);
        fat(copy, 1, 0xFFFF);
        fat(copy, 21, 0xFFFF);
    }
    // The only difference between the copies: copy 1 chains DIR from cluster 20 to 21, copy 2 ends
    // it at 20.
    fat(1, 20, 21);
    fat(2, 20, 0xFFFF);
    // Root starts after 41 sectors (byte 20992); data starts 32 sectors later (byte 37376).
    const size_t root = size_t(1 + 2 * perFat) * 512, data = root + rootSectors * 512;
    auto entry = [&](size_t at, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
        std::memcpy(b.data() + at, name11, 11);
        b[at + 11] = attr;
        put(b, at + 24, 0x5821, 2);
        put(b, at + 26, cluster, 2);
        put(b, at + 28, size, 4);
    };
    // Data clusters are numbered from 2, so cluster 2 is the first one.
    auto clusterAt = [&](uint32_t c) { return data + size_t(c - 2) * 512; };
    entry(root, "DIR        ", 0x10, 20, 0);
    entry(clusterAt(20), ".          ", 0x10, 20, 0);
    entry(clusterAt(20) + 32, "..         ", 0x10, 0, 0);
    // Entries 2 to 15 fill the rest of the 16-entry cluster 20, so DIR can only reach cluster 21
    // through the table chain.
    for (int i = 2; i < 16; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "LIVE%02d  TXT", i);
        entry(clusterAt(20) + size_t(i) * 32, name, 0x20, 0, 0);
    }
    // 0xE5 in the first byte marks the entry deleted; the scan shows that byte as '_', hence the
    // search for "_IDDEN.TXT".
    entry(clusterAt(21), "\xE5IDDEN  TXT", 0x20, 30, 10);
    return b;
}

// Returns stdout with status set to the exit code, or -1 when the program did not exit normally;
// if popen fails, status is left as given.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int s = ::pclose(p);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

TEST(CliFatCopy, OptionOrDefaultsDecideWhichTableCopyIsBelieved) {
    if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
    char dirTemplate[] = "/tmp/rtv-cli-fat-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const fs::path dir = dirTemplate;
    const fs::path img = dir / "disagree.img";
    {
        const auto bytes = disagreeingVolume();
        std::ofstream(img, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    struct Case {
        const char* options;
        bool listed;
    };
    // Only table copy 1 leads to cluster 21, so only --fat-copy 1 lists the deleted file; with no
    // option the default must act as copy 2 does.
    const Case cases[] = {{" --fat-copy 1", true}, {" --fat-copy 2", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        int status = -1;
        const std::string out =
            run("'" + kCli.string() + "' scan '" + img.string() + "'" + c.options + " < /dev/null 2>&1", status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("_IDDEN.TXT") != std::string::npos, c.listed) << out;
        // Without a terminal nobody is asked.
        EXPECT_EQ(out.find("inconsistency"), std::string::npos) << out;
    }
    int status = -1;
    // A third copy does not exist on a two-table volume, so the option is refused with exit 2.
    run("'" + kCli.string() + "' scan '" + img.string() + "' --fat-copy 3 < /dev/null 2>&1", status);
    EXPECT_EQ(status, 2);
    fs::remove_all(dir);
}

} // namespace
