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

const TCategoryInfo* category(std::string_view name) {
    for (const auto& c : CategoryList)
        if (c.Name == name) return &c.Info;
    return nullptr;
}

const TCategoryGroup* groupIn(std::string_view cat, std::string_view name) {
    const TCategoryInfo* c = category(cat);
    if (!c) return nullptr;
    for (const auto& g : c->Groups)
        if (g.Name == name) return &g;
    return nullptr;
}

uint16_t groupIdOf(std::string_view name) {
    for (size_t i = 0; i < GroupList.size(); ++i)
        if (GroupList[i].Name == name) return static_cast<uint16_t>(i + 1);
    return 0;
}

size_t categoryIndex(std::string_view name) {
    for (size_t i = 0; i < CategoryList.size(); ++i)
        if (CategoryList[i].Name == name) return i;
    return SIZE_MAX;
}

class Categorization : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        ASSERT_TRUE(buildFileTypeTablesFrom(kTable));
    }
};

TEST_F(Categorization, GroupsTakeTheirIndexAtFirstMentionAndMergeDefinitions) {
    // Mentions inside categories come first in the document.
    ASSERT_GE(GroupList.size(), 4u);
    EXPECT_EQ(GroupList[0].Name, "Text Documents");
    EXPECT_EQ(GroupList[1].Name, "HTML Document");
    EXPECT_EQ(GroupList[2].Name, "Lotus 123");
    EXPECT_EQ(GroupList[3].Name, "JPEG Standard Graphics");
    // "text documents" merged case-insensitively into the first entry.
    ASSERT_EQ(GroupList[0].Extensions.size(), 1u);
    EXPECT_EQ(GroupList[0].imageIndex(), 42);
    // Upper-cased, no duplicates, image index on the first extension.
    const TCategoryGroup* jpeg = groupIn("Photos and Images", "JPEG Standard Graphics");
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Extensions, ".JPG,.JPEG,");
    EXPECT_EQ(jpeg->ImageIndex, 9);
    EXPECT_EQ(jpeg->GroupIndex, 3);
}

TEST_F(Categorization, CategoryShapes) {
    const TCategoryInfo* docs = category("Documents");
    ASSERT_NE(docs, nullptr);
    // The repeated group is listed once; the misnamed one is an empty group.
    ASSERT_EQ(docs->Groups.size(), 3u);
    EXPECT_EQ(docs->Groups[1].Name, "HTML Document");
    EXPECT_EQ(docs->Groups[1].Extensions, ",");
    EXPECT_EQ(docs->Groups[1].ImageIndex, 64);

    // Groups no category names land in "Uncategorized Files", in list
    // order, and "Other Files" closes it.
    ASSERT_EQ(CategoryList.back().Name, "Uncategorized Files");
    std::vector<std::string> rest;
    for (const auto& g : CategoryList.back().Info.Groups) rest.push_back(g.Name);
    EXPECT_EQ(rest, (std::vector<std::string>{"HTML Documents", "MS Works 4 Database", "Bad Image",
                                              "No Extensions", "Other Files"}));
    EXPECT_EQ(groupIn("Uncategorized Files", "Bad Image")->ImageIndex, -1);
    EXPECT_EQ(groupIn("Uncategorized Files", "No Extensions")->ImageIndex, 64);
    EXPECT_EQ(groupIn("Uncategorized Files", "No Extensions")->Extensions, ",");
    const TCategoryGroup* other = groupIn("Uncategorized Files", "Other Files");
    EXPECT_EQ(other->GroupIndex, OtherFilesGroupIndex);
    EXPECT_EQ(other->Extensions, ",");
}

TEST_F(Categorization, FilesByExtension) {
    struct Case {
        const char* name;
        const char* group;                 // decides GroupId; nullptr: Other Files
        std::vector<const char*> categories;
    };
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
    for (const Case& c : cases) addFile({.name = c.name});
    CategorizeFiles();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const FileInfo& f = *FoundFiles[i];
        EXPECT_EQ(f.GroupId, cases[i].group ? groupIdOf(cases[i].group) : OtherFilesGroupId);
        std::bitset<256> want;
        for (const char* cat : cases[i].categories) want.set(categoryIndex(cat));
        EXPECT_EQ(f.Categories, want);
    }
    // Every match counts: .wks counts in both groups and both categories.
    EXPECT_EQ(groupIn("Documents", "Lotus 123")->FileCount, 1);
    EXPECT_EQ(groupIn("Uncategorized Files", "MS Works 4 Database")->FileCount, 1);
    EXPECT_EQ(groupIn("Photos and Images", "JPEG Standard Graphics")->FileCount, 2);
    EXPECT_EQ(groupIn("Uncategorized Files", "Other Files")->FileCount, 4);
    EXPECT_EQ(category("Documents")->FileCount, 2);
    // page.htm, sheet.wks and the four Other Files.
    EXPECT_EQ(category("Uncategorized Files")->FileCount, 6);

    // A second run starts the counts afresh.
    CategorizeFiles();
    EXPECT_EQ(category("Documents")->FileCount, 2);
}

TEST(CategorizationTable, BrokenTableLeavesOnlyOtherFiles) {
    resetAll();
    EXPECT_FALSE(buildFileTypeTablesFrom("<filetypes><group name='x'>"));
    ASSERT_EQ(CategoryList.size(), 1u);
    EXPECT_EQ(CategoryList[0].Name, "Uncategorized Files");
    ASSERT_EQ(CategoryList[0].Info.Groups.size(), 1u);
    EXPECT_EQ(CategoryList[0].Info.Groups[0].Name, "Other Files");
    addFile({.name = "a.jpg"});
    CategorizeFiles();
    EXPECT_EQ(FoundFiles[0]->GroupId, OtherFilesGroupId);
    EXPECT_TRUE(FoundFiles[0]->Categories.test(0));
}

TEST(CategorizationTable, DeepNestingDoesNotExhaustTheStack) {
    resetAll();
    std::string xml = "<filetypes>";
    for (int i = 0; i < 200000; ++i) xml += "<x>";
    xml += "<group name='Deep'><file extension='.dp'/></group>";
    for (int i = 0; i < 200000; ++i) xml += "</x>";
    xml += "</filetypes>";
    buildFileTypeTablesFrom(xml);
    ASSERT_FALSE(GroupList.empty());
    EXPECT_EQ(GroupList[0].Name, "Deep");
}

} // namespace
