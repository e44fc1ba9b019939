#include "deepscan/deep_exfat.h"
#include "scan/engine_table.h"

#include "scan/engines.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace rtv;

namespace {

// The kind names are what listings and select lists carry, and each kind has
// exactly one writer: a row that claimed another row's kind would take over
// its files.
TEST(EngineTable, EveryFileKindHasItsNameAndOneWriter) {
    struct Case {
        uint8_t kind;
        const char* name;
        Writer writer;
    };
    const Case cases[] = {
        {EngineFat16, "fat", WriteFatFile},          {EngineFat32, "fat", WriteFatFile},
        {EngineNtfs, "ntfs", WriteNtfsFile},         {EngineDeepFat, "deep-fat", WriteDeepFatFile},
        {EngineDeepNtfs, "deep-ntfs", WriteDeepNtfsFile}, {EngineSmart, "smart", WriteSmartFile},
        {EngineExfat, "exfat", WriteExfatFile},      {EngineDeepExfat, "deep-exfat", WriteDeepExfatFile},
        {0, "unknown", nullptr},                     {9, "unknown", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        EXPECT_STREQ(engineKindName(c.kind), c.name);
        EXPECT_EQ(writerFor(c.kind), c.writer);
        int writers = 0;
        for (const Engine& e : engineTable())
            for (uint8_t k : e.kinds)
                if (k == c.kind && k != 0 && e.write) ++writers;
        EXPECT_EQ(writers, c.writer ? 1 : 0);
    }
    std::set<std::string> names;
    for (const Engine& e : engineTable()) EXPECT_TRUE(names.insert(e.name).second) << e.name;
}

// What --engine accepts and what a select list is told to add when its file
// came from another engine family than the one this run uses.
TEST(EngineTable, OptionsAndFamilies) {
    EXPECT_EQ(engineOptionList(), "auto, fat, ntfs, exfat, deep, raw or smart");
    EXPECT_EQ(engineForOption("auto"), nullptr);
    EXPECT_EQ(engineForOption("deep-raw"), nullptr);
    ASSERT_NE(engineForOption("deep"), nullptr);
    EXPECT_EQ(engineForOption("deep")->mode, ScanMode::Deep);

    EXPECT_EQ(engineOptionsFor(EngineNtfs), std::vector<std::string>{"auto"});
    EXPECT_EQ(engineOptionsFor(EngineDeepNtfs), (std::vector<std::string>{"deep", "raw"}));
    EXPECT_EQ(engineOptionsFor(EngineSmart), std::vector<std::string>{"smart"});
    EXPECT_EQ(engineOptionsFor(0), std::vector<std::string>{"auto"});

    struct Case {
        const char* chosen;
        uint8_t kind;
        bool finds;
    };
    const Case cases[] = {
        {"fat", EngineNtfs, true}, // the default scans are one family
        {"ntfs", EngineFat32, true},
        {"ntfs", EngineDeepNtfs, false},
        {"deep-fat32", EngineDeepNtfs, true},
        {"deep-raw", EngineDeepFat, true},
        {"deep-raw", EngineSmart, false},
        {"smart", EngineSmart, true},
        {"smart", EngineFat16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engineFamilyFinds(engineRow(c.chosen), c.kind), c.finds) << c.chosen << " kind " << int(c.kind);
}

} // namespace
