// retrovo-cli scan --engine smart with a format list: the list decides what
// is looked for, and a word that names no format is a usage error.
#include "support/missing_equipment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";

struct Result {
    int status = -1;
    std::string out;
};

Result shell(const std::string& command) {
    Result r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

TEST(CliSmart, FormatListChoosesWhatIsFound) {
    if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
    const fs::path img = fs::temp_directory_path() / ("retrovo-cli-smart-" + std::to_string(::getpid()) + ".img");
    ASSERT_EQ(shell("xz -dc '" + std::string(RETROVO_TEST_FIXTURES) + "/smartscan/fat32-pictures.img.xz' > '" +
                    img.string() + "'")
                  .status,
              0);
    const std::string cli = "'" + kCli.string() + "' scan '" + img.string() + "' --engine smart ";
    // The volume's deleted pictures are a PNG and a JPEG.
    struct Case {
        const char* formats;
        const char* want;
        const char* notWanted;
    } cases[] = {
        {"png", "00000001.PNG", ".JPG"},
        {"jpg", "00000001.JPG", ".PNG"},
        {"images", ".JPG", ".BMP"},
    };
    for (const Case& c : cases) {
        const Result r = shell(cli + "--formats " + c.formats + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << c.formats;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.formats << ": " << r.out;
        EXPECT_EQ(r.out.find(c.notWanted), std::string::npos) << c.formats << ": " << r.out;
    }
    EXPECT_EQ(shell(cli + "--formats jpg,xyz 2>/dev/null").status, 2);
    fs::remove(img);
}

} // namespace
