#include "config/messages.h"
#include "config/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace rtv {
namespace {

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
    EXPECT_EQ(LoadStringRes(10017, "fallback"), "fallback");
    EXPECT_EQ(LoadStringRes(10001, "fallback"), "Drives");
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
