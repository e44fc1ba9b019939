/*
 * Checks FilterAccepts on files built by the shared scan fixture. Each test switches fields of the
 * global FilterState before probing. The accepts helper adds the file to the found list before
 * asking the filter, so every probe leaves one more file behind.
 */
#include "scan/filter.h"

#include "scan_fixture.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {

class Filter : public ::testing::Test {
protected:
    void SetUp() override {
        resetEngineState();
        addDrive('C');
    }
    void TearDown() override { resetEngineState(); }
    bool accepts(const FileSpec& s) {
        FileInfo& f = addFile(s);
        return FilterAccepts(f);
    }
};

// The match ignores case, so "doc" accepts "Report.DOC". An empty fragment with FilterName still
// on rejects every name.
TEST_F(Filter, NameFragment) {
    FilterState.FilterName = true;
    FilterState.FilterNameText = "doc";
    EXPECT_TRUE(FilterIsOn());
    EXPECT_TRUE(accepts({.name = "Report.DOC"}));
    EXPECT_TRUE(accepts({.name = "mydocs.txt"}));
    EXPECT_FALSE(accepts({.name = "report.pdf"}));
    // The fragment is looked for in the name only.
    EXPECT_FALSE(accepts({.name = "a.txt", .folder = "C:\\docs\\"}));
    FilterState.FilterNameText.clear();
    EXPECT_FALSE(accepts({.name = "anything"}));
}

// Days are serial numbers with the time as a fraction of a day. The range runs from the start of
// From through the last second of To, so To + 1 is already outside, and a To before From accepts
// nothing.
TEST_F(Filter, DateRangeHoldsBothDaysWhole) {
    FilterState.FilterDate = true;
    const double Dec12 = 46368, Dec13 = Dec12 + 1; // 2026-12-12 and 13, 00:00
    struct Case {
        const char* what;
        double from, to;  // the days chosen
        double modified;
        bool accepted;
    } cases[] = {
        {"one day, its first moment", Dec13, Dec13, Dec13, true},
        {"one day, noon", Dec13, Dec13, Dec13 + 0.5, true},
        {"one day, 23:59:59", Dec13, Dec13, Dec13 + 86399.0 / 86400, true},
        {"one day, the next midnight", Dec13, Dec13, Dec13 + 1, false},
        {"one day, the day before", Dec13, Dec13, Dec13 - 0.0001, false},
        {"two days, the first", Dec12, Dec13, Dec12 + 0.25, true},
        {"two days, the second", Dec12, Dec13, Dec13 + 0.75, true},
        {"two days, after them", Dec12, Dec13, Dec13 + 1.2, false},
        {"To before From", Dec13, Dec12, Dec13 + 0.5, false},
    };
    for (const Case& c : cases) {
        FilterState.FilterDateFrom = c.from;
        FilterState.FilterDateTo = c.to;
        EXPECT_EQ(accepts({.name = "f", .created = 0, .modified = c.modified}), c.accepted) << c.what;
    }
    // The creation time, when that is the kind chosen.
    FilterState.FilterDateFrom = FilterState.FilterDateTo = Dec13;
    // Kind 1 compares the creation time: the second file is rejected although its modified time
    // lies inside the day.
    FilterState.FilterDateKind = 1;
    EXPECT_TRUE(accepts({.name = "f", .created = Dec13 + 0.5, .modified = 0}));
    EXPECT_FALSE(accepts({.name = "f", .created = Dec12 + 0.5, .modified = Dec13 + 0.5}));
}

// Kind 0 keeps sizes above FilterSizeBytes and kind 1 keeps sizes below it, both strictly. With 0
// bytes, kind 0 drops the empty file and kind 1 drops every file; with 2048, kind 1 admits 2047
// but not 2048.
TEST_F(Filter, SizeBoundsAreStrict) {
    FilterState.FilterSize = true;
    FilterState.FilterSizeKind = 0;
    FilterState.FilterSizeBytes = 0;
    EXPECT_FALSE(accepts({.name = "empty", .size = 0}));
    EXPECT_TRUE(accepts({.name = "one", .size = 1}));
    FilterState.FilterSizeKind = 1;
    EXPECT_FALSE(accepts({.name = "one", .size = 1}));
    EXPECT_FALSE(accepts({.name = "empty", .size = 0}));
    FilterState.FilterSizeBytes = 2048;
    EXPECT_TRUE(accepts({.name = "small", .size = 2047}));
    EXPECT_FALSE(accepts({.name = "equal", .size = 2048}));
}

TEST_F(Filter, HiddenFiles) {
    FilterState.HideOverwritten = true;
    FilterState.HideTemporary = true;
    const std::pair<FileSpec, bool> cases[] = {
        {{.name = "a.txt", .folder = "C:\\Temp\\"}, false},
        {{.name = "x.tmp"}, false},
        {{.name = "template.doc"}, false},
        {{.name = "report.doc", .folder = "C:\\Tmp-old\\"}, true},
        {{.name = "gone.doc", .status = 0}, false},
        {{.name = "error.doc", .status = -1}, true},
    };
    // A folder Temp, a .tmp name and template.doc are hidden, a folder Tmp-old is not; status 0 is
    // hidden, status -1 is not.
    for (const auto& [spec, accepted] : cases) EXPECT_EQ(accepts(spec), accepted) << spec.name;
}

// With no filter on, the drive check still applies: lowercase 'c' matches drive C, while drive
// index 255 and the unadded D are rejected.
TEST_F(Filter, FilesOfUnknownOrRemovedDrivesNeverPass) {
    EXPECT_FALSE(FilterIsOn());
    EXPECT_TRUE(accepts({.name = "a", .letter = 'c'}));
    EXPECT_FALSE(accepts({.name = "a", .drive = 255}));
    EXPECT_FALSE(accepts({.name = "a", .letter = 'D'}));
}

} // namespace
