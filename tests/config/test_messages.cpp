/*
 * Checks the program's built-in texts and resources against the data files they are built from,
 * and checks the name list against the table. Each test calls the lookup functions directly, with
 * no module or override file installed, so every answer comes from the program's own table. The
 * message-file test reads the source tree at run time and maps each entry to the id that ownString
 * expects.
 */
#include "config/message_ids.h"
#include "config/messages.h"
#include "config/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace rtv {
namespace {

// A null arg selects the LoadMessage overload without an argument.
struct MessageCase {
    int n;
    const char* arg;
    const char* expected;
};

// Texts whose exact form matters: blanks at the ends, inner quotes, markup,
// both placeholders, a non-ASCII character, a negative number for a constant.
TEST(OwnMessageTable, TextsComeOutAsStoredWithPlaceholdersFilled) {
    const MessageCase cases[] = {
        {0, nullptr, "English"},
        {35, "12", " Scan Complete. Files with potentially recoverable content: 12"},
        {34, nullptr, " Building list. Please wait ... "},
        {5, nullptr, " -  Main"},
        {121, nullptr, "This will cancel the file scan. Are you sure wish to exit Retrovo?"},
        {167, "/mnt/x", "Unable to write to \"/mnt/x\". Disk full?"},
        {4, nullptr, "Fast Search ()"},
        {91, "3 MB", "Total file size: <b>3 MB</b>"},
        {136, nullptr,
         "We STRONGLY recommend restoring files to a different disk \xE2\x80\x93 ideally a flash "
         "drive. Restoring files to the same disk significantly reduces the probability that "
         "your data can be recovered."},
        {732, nullptr,
         "*Use selected drive as workspace (must be an empty NTFS volume):             !!! ALL "
         "DATA ON A SELECTED DRIVE CAN BE LOST !!!"},
        {788, nullptr,
         "This feature is disabled for System Drives. Erasing all data on a System Drive would "
         "remove the Windows Operating System from your computer."},
        {17, "x", ""},  // a gap in the numbering
        {789, "x", ""}, // past the end
        {-1402, nullptr, "Retrovo"},
        {-1401, nullptr, "46056"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.arg ? LoadMessage(c.n, c.arg) : LoadMessage(c.n), c.expected);
    }
}

TEST(OwnMessageTable, ReplacesEveryPlaceholderButNothingElse) {
    // "%s" in the argument is not expanded a second time, and "%0" is
    // replaced before the argument goes in.
    EXPECT_EQ(LoadMessage(72, "%0 and %s"), "Error: %0 and %s");
}

TEST(OwnMessageTable, DefaultWhenNoSourceHasTheText) {
    // 10017 is string 10000 + 17, the gap in the numbering above, so the default is returned;
    // 10001 exists, so the default is ignored.
    EXPECT_EQ(LoadStringRes(10017, "fallback"), "fallback");
    EXPECT_EQ(LoadStringRes(10001, "fallback"), "Drives");
}

// A name points at a text of the table, and no two names share a number (the
// compiler accepts both mistakes).
TEST(MessageNames, EachNamesItsOwnTextOfTheTable) {
    struct Named {
        const char* name;
        int number;
    };
    // RTV_MESSAGES expands the row macro once for each name, producing a pair of the name as a
    // string and its number.
    const Named names[] = {
#define RTV_MESSAGE_ROW(name, number) {#name, number},
        RTV_MESSAGES(RTV_MESSAGE_ROW)
#undef RTV_MESSAGE_ROW
    };
    std::map<int, const char*> seen;
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        // A name's number is a message number, and its text is stored at 10000 + number.
        EXPECT_FALSE(ownString(10000 + n.number).empty());
        // emplace refuses a number already seen and returns the first name that claimed it, which
        // is shown in the failure message.
        auto [it, fresh] = seen.emplace(n.number, n.name);
        EXPECT_TRUE(fresh) << "number " << n.number << " also named " << it->second;
    }
    for (int id : {StrSiteAddress, StrBuildVariant, StrProductKeyName, StrProductName, StrWizardMode})
        EXPECT_FALSE(ownString(id).empty()) << id;
    EXPECT_FALSE(LoadResData(ResFileTypeTable).empty());
}

std::string readSource(const std::string& relative) {
    std::ifstream in(std::string(RETROVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    // A missing file reads as empty, which the callers' ASSERT_FALSE reports.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the program carries must be the data file, every entry and every byte.
TEST(OwnMessageTable, HoldsEveryEntryOfTheDataFile) {
    std::string text = readSource("src/config/data/messages.txt");
    ASSERT_FALSE(text.empty());
    // The greedy .* runs to the last quote, so inner quotes stay in the text. The optional \r
    // accepts files with CRLF line ends.
    std::regex entry(R"re((@?)(\d+): "(.*)"\r?)re");
    std::smatch m;
    size_t start = 0, entries = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines and lines starting with ';' are not entries.
        if (line.empty() || line[0] == ';') continue;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
        // A leading '@' gives the id as written; otherwise 10000 is added, so an entry "35" is
        // checked as 10035.
        int id = std::stoi(m[2]) + (m[1].length() ? 0 : 10000);
        EXPECT_EQ(ownString(id), m[3].str()) << line;
        ++entries;
    }
    // Guards against a file made only of comments, which would otherwise pass with nothing
    // checked.
    EXPECT_GT(entries, 0u);
}

TEST(OwnResources, FileTypeTableIsTheDataFile) {
    std::string file = readSource("src/config/data/filetypes.xml");
    ASSERT_FALSE(file.empty());
    std::vector<uint8_t> res = LoadResData(150);
    EXPECT_EQ(std::string(res.begin(), res.end()), file);
    // The program has no resource 151, and asking for it yields an empty vector.
    EXPECT_TRUE(LoadResData(151).empty());
}

TEST(StartupValues, ComeFromTheProductConstants) {
    EXPECT_EQ(ProductKeyName, "Retrovo");
    EXPECT_EQ(ProductName, "Retrovo");
    EXPECT_EQ(BuildVariant, 46056);
    EXPECT_EQ(WizardMode, "2");
    EXPECT_EQ(ProgramVersion, RETROVO_VERSION);
    EXPECT_EQ(settingsKeyPath(), "SOFTWARE\\Kelvane\\Retrovo");
}

} // namespace
} // namespace rtv
