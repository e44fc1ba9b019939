#include "scan/filter.h"

#include "scan_fixture.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {

constexpr double May1 = 45413; // 2024-05-01 00:00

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

TEST_F(Filter, DateRangeExcludesBothBounds) {
    FilterState.FilterDate = true;
    FilterState.FilterDateFrom = May1;
    FilterState.FilterDateTo = May1 + 2; // 3 May
    struct Case {
        double modified, created;
        bool accepted;
    } cases[] = {
        {May1 + 0.5, 0, true},       // 1 May, noon
        {May1 + 1.99, 0, true},      // 2 May, late
        {May1 + 2, 0, false},        // 3 May 00:00
        {May1 + 2.5, 0, false},      // 3 May
        {May1, 0, false},            // exactly the From bound
        {May1 - 0.1, May1 + 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accepts({.name = "f", .created = c.created, .modified = c.modified}), c.accepted)
            << c.modified;
    FilterState.FilterDateKind = 1; // creation time
    EXPECT_TRUE(accepts({.name = "f", .created = May1 + 1, .modified = 0}));
    FilterState.FilterDateTo = FilterState.FilterDateFrom; // one day: nothing passes
    EXPECT_FALSE(accepts({.name = "f", .created = May1 + 0.5}));
}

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
    for (const auto& [spec, accepted] : cases) EXPECT_EQ(accepts(spec), accepted) << spec.name;
}

TEST_F(Filter, FilesOfUnknownOrRemovedDrivesNeverPass) {
    EXPECT_FALSE(FilterIsOn());
    EXPECT_TRUE(accepts({.name = "a", .letter = 'c'}));
    EXPECT_FALSE(accepts({.name = "a", .drive = 255}));
    EXPECT_FALSE(accepts({.name = "a", .letter = 'D'}));
}

} // namespace
