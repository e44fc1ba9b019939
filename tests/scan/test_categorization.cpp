/*
 * Tests how the file-type table is built and how found files are sorted by it.
 * buildFileTypeTablesFrom parses XML into GroupList and CategoryList, and BuildFileTypeTables does
 * the same for the shipped table. CategorizeFiles then sets each found file's GroupId and
 * Categories bits and counts files per group and per category. The lists and found files are
 * shared global state, so every test calls resetEngineState before building. The hand-written
 * table reproduces the shipped one's shapes: a category naming a group defined under another name,
 * one extension in two groups, mixed element case, and groups no category names.
 */
#include "scan/categorization.h"

#include "scan_fixture.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {

// A small table with the same shapes as the shipped one: a category that
// names a group before it is defined, a category naming a group that is
// defined under another name, an extension in two groups, odd element case,
// comments and nesting.
const char* kTable = R"(<?xml version="1.0" encoding="UTF-8"?>
<filetypes>
  <!-- categories first -->
  <category name="Documents">
    <group name="Text Documents"/>
    <group name="HTML Document"/>
    <group name="Lotus 123"/>
    <group name="Text Documents"/>
  </category>
  <CATEGORY name="Photos and Images">
    <Group name="JPEG Standard Graphics"/>
  </CATEGORY>
  <!-- groups -->
  <section>
    <group name="JPEG Standard Graphics" imageindex="9">
      <file extension=".jpg"/><FILE extension=".JPEG"/><file extension=".Jpg"/>
    </group>
  </section>
  <group name="HTML Documents" imageindex="20"><file extension=".HTM"/></group>
  <group name="Lotus 123" imageindex="21"><file extension=".WK1"/><file extension=".WKS"/></group>
  <group name="MS Works 4 Database" imageindex="32"><file extension=".WDB"/><file extension=".WKS"/></group>
  <group name="text documents" imageindex="42"><file extension=".TXT"/></group>
  <group name="Bad Image" imageindex="x1"><file extension=".BAD"/></group>
  <group name="No Extensions" imageindex="7"/>
</filetypes>)";

// Finds a category by exact name, returning nullptr when there is none; callers assert on it or
// dereference it directly where the name is known to exist.
const TCategoryInfo* category(std::string_view name) {
    for (const auto& c : CategoryList)
        if (c.Name == name) return &c.Info;
    return nullptr;
}

// Looks in one category's own group list, so the same name can be found separately under Documents
// and under Uncategorized Files.
const TCategoryGroup* groupIn(std::string_view cat, std::string_view name) {
    const TCategoryInfo* c = category(cat);
    if (!c) return nullptr;
    for (const auto& g : c->Groups)
        if (g.Name == name) return &g;
    return nullptr;
}

// GroupId is the 1-based position in GroupList, and 0 means not found; for example GroupList[3]
// has id 4.
uint16_t groupIdOf(std::string_view name) {
    for (size_t i = 0; i < GroupList.size(); ++i)
        if (GroupList[i].Name == name) return static_cast<uint16_t>(i + 1);
    return 0;
}

// A category's position is also its bit in FileInfo::Categories; SIZE_MAX marks an unknown name.
size_t categoryIndex(std::string_view name) {
    for (size_t i = 0; i < CategoryList.size(); ++i)
        if (CategoryList[i].Name == name) return i;
    return SIZE_MAX;
}

// Builds the tables from kTable before each test; a failed build stops the test in SetUp.
class Categorization : public ::testing::Test {
protected:
    void SetUp() override {
        resetEngineState();
        ASSERT_TRUE(buildFileTypeTablesFrom(kTable));
    }
};

// Groups are numbered by first mention anywhere in the document, and later definitions with a
// case-insensitively equal name add to the same entry.
TEST_F(Categorization, GroupsTakeTheirIndexAtFirstMentionAndMergeDefinitions) {
    // Mentions inside categories come first in the document.
    ASSERT_GE(GroupList.size(), 4u);
    // The three groups mentioned by Documents come first, then the one mentioned by Photos and
    // Images, all before any group is defined.
    EXPECT_EQ(GroupList[0].Name, "Text Documents");
    EXPECT_EQ(GroupList[1].Name, "HTML Document");
    EXPECT_EQ(GroupList[2].Name, "Lotus 123");
    EXPECT_EQ(GroupList[3].Name, "JPEG Standard Graphics");
    // "text documents" merged case-insensitively into the first entry.
    ASSERT_EQ(GroupList[0].Extensions.size(), 1u);
    // The image index 42 comes from the lowercase "text documents" definition that was merged in.
    EXPECT_EQ(GroupList[0].imageIndex(), 42);
    // Upper-cased, no duplicates, image index on the first extension.
    const TCategoryGroup* jpeg = groupIn("Photos and Images", "JPEG Standard Graphics");
    ASSERT_NE(jpeg, nullptr);
    // ".Jpg" is dropped as a duplicate of ".jpg" once upper-cased, and each extension is followed
    // by a comma.
    EXPECT_EQ(jpeg->Extensions, ".JPG,.JPEG,");
    EXPECT_EQ(jpeg->ImageIndex, 9);
    // GroupIndex is the 0-based position in GroupList, one less than the GroupId a file would get.
    EXPECT_EQ(jpeg->GroupIndex, 3);
}

TEST_F(Categorization, CategoryShapes) {
    const TCategoryInfo* docs = category("Documents");
    ASSERT_NE(docs, nullptr);
    // The repeated group is listed once; the misnamed one is an empty group.
    ASSERT_EQ(docs->Groups.size(), 3u);
    EXPECT_EQ(docs->Groups[1].Name, "HTML Document");
    // No group is defined under "HTML Document", only "HTML Documents", so it holds just the comma
    // and takes image index 64.
    EXPECT_EQ(docs->Groups[1].Extensions, ",");
    EXPECT_EQ(docs->Groups[1].ImageIndex, 64);

    // Groups no category names land in "Uncategorized Files", in list
    // order, and "Other Files" closes it.
    ASSERT_EQ(CategoryList.back().Name, "Uncategorized Files");
    std::vector<std::string> rest;
    for (const auto& g : CategoryList.back().Info.Groups) rest.push_back(g.Name);
    EXPECT_EQ(rest, (std::vector<std::string>{"HTML Documents", "MS Works 4 Database", "Bad Image",
                                              "No Extensions", "Other Files"}));
    // An imageindex that is not a number, such as x1, becomes -1.
    EXPECT_EQ(groupIn("Uncategorized Files", "Bad Image")->ImageIndex, -1);
    EXPECT_EQ(groupIn("Uncategorized Files", "No Extensions")->ImageIndex, 64);
    EXPECT_EQ(groupIn("Uncategorized Files", "No Extensions")->Extensions, ",");
    const TCategoryGroup* other = groupIn("Uncategorized Files", "Other Files");
    // Other Files is added by the build itself, not by the table, and is always the last group of
    // Uncategorized Files here.
    EXPECT_EQ(other->GroupIndex, OtherFilesGroupIndex);
    EXPECT_EQ(other->Extensions, ",");
}

TEST_F(Categorization, FilesByExtension) {
    struct Case {
        const char* name;
        const char* group;                 // decides GroupId; nullptr: Other Files
        std::vector<const char*> categories;
    };
    // ".JPG" is all extension and still matches; "trailing.", "odd.JP", "README" and "x.abc" match
    // no group; "a.jpg.txt" is judged by its last extension only.
    const Case cases[] = {
        {"photo.JPeg", "JPEG Standard Graphics", {"Photos and Images"}},
        {".JPG", "JPEG Standard Graphics", {"Photos and Images"}},
        {"sheet.wks", "MS Works 4 Database", {"Documents", "Uncategorized Files"}},
        {"page.htm", "HTML Documents", {"Uncategorized Files"}},
        {"README", nullptr, {"Uncategorized Files"}},
        {"x.abc", nullptr, {"Uncategorized Files"}},
        {"trailing.", nullptr, {"Uncategorized Files"}},
        {"a.jpg.txt", "Text Documents", {"Documents"}},
        {"odd.JP", nullptr, {"Uncategorized Files"}},
    };
    // Only the name is set; every other field keeps FileSpec's defaults, and FoundFiles[i] lines
    // up with cases[i].
    for (const Case& c : cases) addFile({.name = c.name});
    CategorizeFiles();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const FileInfo& f = *FoundFiles[i];
        // sheet.wks matches both Lotus 123 and MS Works 4 Database; its GroupId is that of MS
        // Works 4 Database, the one defined later.
        EXPECT_EQ(f.GroupId, cases[i].group ? groupIdOf(cases[i].group) : OtherFilesGroupId);
        std::bitset<256> want;
        for (const char* cat : cases[i].categories) want.set(categoryIndex(cat));
        EXPECT_EQ(f.Categories, want);
    }
    // Every match counts: .wks counts in both groups and both categories.
    EXPECT_EQ(groupIn("Documents", "Lotus 123")->FileCount, 1);
    EXPECT_EQ(groupIn("Uncategorized Files", "MS Works 4 Database")->FileCount, 1);
    EXPECT_EQ(groupIn("Photos and Images", "JPEG Standard Graphics")->FileCount, 2);
    // README, x.abc, "trailing." and odd.JP make up the four Other Files.
    EXPECT_EQ(groupIn("Uncategorized Files", "Other Files")->FileCount, 4);
    // sheet.wks (through Lotus 123) and a.jpg.txt (through Text Documents).
    EXPECT_EQ(category("Documents")->FileCount, 2);
    // page.htm, sheet.wks and the four Other Files.
    EXPECT_EQ(category("Uncategorized Files")->FileCount, 6);

    // A second run starts the counts afresh.
    CategorizeFiles();
    // Still 2, not 4: the counts are reset before each run rather than added to.
    EXPECT_EQ(category("Documents")->FileCount, 2);
}

TEST(CategorizationTable, BrokenTableLeavesOnlyOtherFiles) {
    resetEngineState();
    // An unclosed element makes the build report failure, but it still leaves the fallback
    // category with its Other Files group.
    EXPECT_FALSE(buildFileTypeTablesFrom("<filetypes><group name='x'>"));
    ASSERT_EQ(CategoryList.size(), 1u);
    EXPECT_EQ(CategoryList[0].Name, "Uncategorized Files");
    ASSERT_EQ(CategoryList[0].Info.Groups.size(), 1u);
    EXPECT_EQ(CategoryList[0].Info.Groups[0].Name, "Other Files");
    addFile({.name = "a.jpg"});
    CategorizeFiles();
    EXPECT_EQ(FoundFiles[0]->GroupId, OtherFilesGroupId);
    // With only the fallback category present, its bit is 0.
    EXPECT_TRUE(FoundFiles[0]->Categories.test(0));
}

TEST(CategorizationTable, DeepNestingDoesNotExhaustTheStack) {
    resetEngineState();
    std::string xml = "<filetypes>";
    // 200000 levels of unknown elements wrap a group; the build's return value is ignored, and
    // only whether the group was still found is checked.
    for (int i = 0; i < 200000; ++i) xml += "<x>";
    xml += "<group name='Deep'><file extension='.dp'/></group>";
    for (int i = 0; i < 200000; ++i) xml += "</x>";
    xml += "</filetypes>";
    buildFileTypeTablesFrom(xml);
    ASSERT_FALSE(GroupList.empty());
    EXPECT_EQ(GroupList[0].Name, "Deep");
}

} // namespace

namespace {

// The shipped table, as the program carries it.
class ShippedTable : public ::testing::Test {
protected:
    // Builds from the table the program carries rather than from a string; the expected names
    // below are read off that table.
    void SetUp() override {
        resetEngineState();
        ASSERT_TRUE(BuildFileTypeTables());
    }
};

TEST_F(ShippedTable, CategoriesAndTheirGroups) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
        {"Archives", {"7-Zip archives", "ARJ archives", "Cabinet compression", "GZIP compression",
                      "LZH compression", "RAR compression", "TAR archive", "ZIP/ZIPX compression"}},
        {"Documents", {"Help", "HTML Document", "Lotus 123", "Lotus WordPro", "MS Excel WorkSheet",
                       "MS Word Document", "MS Write/WordPad", "OpenOffice Document",
                       "OpenOffice Spreadsheet", "OpenOffice Presentation", "PDF Document",
                       "Text Documents", "WordPerfect 6 and 7",
                       "WordPerfect Documents and Graphics v8", "XML Documents",
                       "MS PowerPoint Presentation"}},
        {"Movies and Videos", {"ASF,WMA,WMV Multimedia", "AVI Multimedia",
                               "Quicktime MOV Multimedia", "MPEG Multimedia"}},
        {"Photos and Images", {"Bitmap", "GIF graphics", "JPEG Standard Graphics", "PNG Graphics",
                               "TIFF Graphics"}},
        {"Music and Audio", {"Audio Interchange", "MP3 Music", "Musical Instrument Digital Interface",
                             "RealAudio", "WAVE Multimedia"}},
    };
    // The five named categories, then Uncategorized Files last.
    ASSERT_EQ(CategoryList.size(), want.size() + 1);
    for (size_t j = 0; j < want.size(); ++j) {
        EXPECT_EQ(CategoryList[j].Name, want[j].first);
        std::vector<std::string> names;
        for (const auto& g : CategoryList[j].Info.Groups) names.push_back(g.Name);
        EXPECT_EQ(names, want[j].second) << want[j].first;
    }
    // The quirk: "Documents" names "HTML Document", an empty group.
    const TCategoryGroup* html = groupIn("Documents", "HTML Document");
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->Extensions, ",");
    EXPECT_EQ(html->ImageIndex, 64);
    // ...and the group with the extensions ends up uncategorized.
    const TCategoryGroup* htmls = groupIn("Uncategorized Files", "HTML Documents");
    ASSERT_NE(htmls, nullptr);
    EXPECT_EQ(htmls->Extensions, ".HTM,.PHP,.HTML,.SHTML,.PHTML,");
    EXPECT_EQ(htmls->ImageIndex, 20);
    EXPECT_EQ(CategoryList.back().Info.Groups.back().Name, "Other Files");
}

TEST_F(ShippedTable, GroupPicturesAndExtensions) {
    struct G {
        const char* name;
        int image;
        const char* extensions;
    };
    const G groups[] = {
        {"JPEG Standard Graphics", 9, ".JPG,.JPEG,"},
        {"TIFF Graphics", 13, ".TIF,.EPX,.NEF,.TIFF,"},
        {"Lotus 123", 21, ".WK1,.WK2,.WK3,.WK4,.WKS,.FM3,.WB1,.123,"},
        {"MS Works 4 Database", 32, ".WDB,.WPS,.WKS,"},
        {"Unknown OLE", 43, ".$$$,"},
        {"ZIP/ZIPX compression", 52, ".ZIPX,.ZIP,.JAR,"},
        {"DBase-FoxPro Database", 64, ".DBF,.SCX,.DBC,"},
        {"Adobe Photoshop", 66, ".PSD,"},
        {"Application", 67, ".EXE,.COM,"},
        {"OpenOffice Presentation", 73, ".ODP,"},
    };
    // Searches every category, since a group may sit under any of them; the last match wins.
    for (const G& g : groups) {
        const TCategoryGroup* found = nullptr;
        for (const auto& c : CategoryList)
            for (const auto& cg : c.Info.Groups)
                if (cg.Name == g.name) found = &cg;
        ASSERT_NE(found, nullptr) << g.name;
        EXPECT_EQ(found->ImageIndex, g.image) << g.name;
        EXPECT_EQ(found->Extensions, g.extensions) << g.name;
    }
    // 71 groups defined with extensions, plus the empty "HTML Document".
    EXPECT_EQ(GroupList.size(), 72u);
}

// The same file shapes as FilesByExtension, checked against the shipped table; FoundFiles follows
// the order of addFile.
TEST_F(ShippedTable, QuirkyFiles) {
    addFile({.name = "sheet.WKS"});
    addFile({.name = "page.htm"});
    addFile({.name = "photo.JPeg"});
    addFile({.name = ".JPG"});
    addFile({.name = "notes"});
    addFile({.name = "x.abc"});
    CategorizeFiles();
    const size_t docs = categoryIndex("Documents"), rest = categoryIndex("Uncategorized Files"),
                 photos = categoryIndex("Photos and Images");
    // .WKS: both groups and both categories; the later match decides GroupId.
    EXPECT_TRUE(FoundFiles[0]->Categories.test(docs));
    EXPECT_TRUE(FoundFiles[0]->Categories.test(rest));
    EXPECT_EQ(FoundFiles[0]->GroupId, groupIdOf("MS Works 4 Database"));
    EXPECT_EQ(groupIn("Documents", "Lotus 123")->FileCount, 1);
    EXPECT_EQ(groupIn("Uncategorized Files", "MS Works 4 Database")->FileCount, 1);
    // page.htm is not a document.
    EXPECT_EQ(FoundFiles[1]->Categories.count(), 1u);
    EXPECT_TRUE(FoundFiles[1]->Categories.test(rest));
    EXPECT_EQ(groupIn("Uncategorized Files", "HTML Documents")->FileCount, 1);
    // The empty HTML Document group catches no .htm file, so Documents counts only sheet.WKS.
    EXPECT_EQ(groupIn("Documents", "HTML Document")->FileCount, 0);
    EXPECT_EQ(category("Documents")->FileCount, 1);
    EXPECT_TRUE(FoundFiles[2]->Categories.test(photos));
    EXPECT_TRUE(FoundFiles[3]->Categories.test(photos));
    EXPECT_EQ(groupIn("Photos and Images", "JPEG Standard Graphics")->FileCount, 2);
    EXPECT_EQ(FoundFiles[4]->GroupId, OtherFilesGroupId);
    EXPECT_EQ(FoundFiles[5]->GroupId, OtherFilesGroupId);
    EXPECT_EQ(groupIn("Uncategorized Files", "Other Files")->FileCount, 2);
    // sheet.WKS, page.htm, and the two Other Files (notes and x.abc).
    EXPECT_EQ(category("Uncategorized Files")->FileCount, 4);
}

} // namespace
