#include "config/messages.h"
#include "config/settings.h"
#include "platform/settings_store.h"
#include "platform/system.h"
#include "smartscan/smart_filters.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace rtv {
namespace {

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Every test gets an empty store and Documents folder of its own.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "rtv-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        setenv("RETROVO_CONFIG_DIR", (m_dir / "config").string().c_str(), 1);
        m_savedDocuments = DocumentsFolder;
        DocumentsFolder = (m_dir / "Documents").string();
        Settings = TProgramSettings{};
    }
    void TearDown() override {
        unsetenv("RETROVO_CONFIG_DIR");
        DocumentsFolder = m_savedDocuments;
        Settings = TProgramSettings{};
        installOverrideFile({});
        fs::remove_all(m_dir);
    }
    fs::path store() const { return platform::settingsStoreFile(); }

    // Every field away from its default.
    static TProgramSettings changed(const std::string& destination) {
        TProgramSettings s;
        s.UpdatePeriod = 3;
        s.LastUpdateCheck = 45000;
        s.KeepFolders = false;
        s.RestoreTimestamps = false;
        s.FatOptimization = false;
        s.CheckFileType = true;
        s.DeepScan = true;
        s.SmartScan = true;
        s.SmartScanMask = 0x00402 | SmartMask(1) << 40; // a format in each word
        s.DeepScanTuning = 2;
        s.RawScan = true;
        s.DetectExisting = false;
        s.SmartDetectExisting = false;
        s.DetectZeroSized = true;
        s.DisableExitPopup = true;
        s.WizardAtStartup = true;
        s.EfsRestore = true;
        s.SendBugReports = false;
        s.NetworkAsked = true;
        s.HexPreview = true;
        s.EfsWorkspaceDrive = "/dev/sdz1 \"work\"\n";
        s.DestinationPath = destination;
        s.ColumnWidth0 = -5;
        s.ColumnWidth1 = 1000;
        return s;
    }

    fs::path m_dir;
    std::string m_savedDocuments;
};

TEST_F(SettingsTest, DefaultsWhenNothingIsStored) {
    // What the program starts with, before any load.
    TProgramSettings start;
    EXPECT_EQ(start.Language, 10000);
    EXPECT_EQ(start.UpdatePeriod, 1);
    // Every format the tables hold, and nothing more.
    SmartMask everyFormat = 0;
    ensureSmartFormats();
    for (const TSmartFilterRec& f : SmartFilters) everyFormat |= SmartMask(1) << f.FormatId;
    EXPECT_EQ(start.SmartScanMask, everyFormat);
    EXPECT_EQ(start.DeepScanTuning, 7);
    EXPECT_TRUE(start.KeepFolders && start.RestoreTimestamps && start.FatOptimization &&
                start.DetectExisting && start.SendBugReports);
    EXPECT_FALSE(start.CheckFileType || start.DeepScan || start.SmartScan || start.RawScan ||
                 start.DetectZeroSized || start.DisableExitPopup || start.EfsRestore ||
                 start.HexPreview || start.WizardAtStartup);
    EXPECT_EQ(start.ColumnWidth0, 140);
    EXPECT_EQ(start.ColumnWidth1, 107);

    LoadSettings();
    TProgramSettings expected = start;
    expected.SmartDetectExisting = true; // only when nothing is stored yet
    expected.DestinationPath = DocumentsFolder;
    EXPECT_EQ(Settings, expected);
    EXPECT_TRUE(fs::is_directory(DocumentsFolder)); // made for the user
    EXPECT_FALSE(fs::exists(store()));              // loading writes nothing
}

TEST_F(SettingsTest, RoundTripThroughTheStore) {
    fs::create_directories(m_dir / "out");
    const TProgramSettings saved = changed((m_dir / "out").string());
    Settings = saved;
    ASSERT_TRUE(SaveSettings(SettingsPart::General));
    // "lchk" belongs to the update-check part.
    Settings = TProgramSettings{};
    LoadSettings();
    TProgramSettings expected = saved;
    expected.LastUpdateCheck = 0;
    EXPECT_EQ(Settings, expected);

    Settings.LastUpdateCheck = 46001;
    Settings.UpdatePeriod = 0; // not part of the update-check save
    ASSERT_TRUE(SaveSettings(SettingsPart::UpdateCheck));
    LoadSettings();
    EXPECT_EQ(Settings.LastUpdateCheck, 46001);
    EXPECT_EQ(Settings.UpdatePeriod, 3);

    // Names and order of the stored values.
    auto keys = platform::parseStore(readText(store()));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].path, "SOFTWARE\\Kelvane\\Retrovo");
    std::vector<std::string> names;
    for (const auto& [name, value] : keys[0].values) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "path", "language", "chkp", "kfs", "rts", "efo", "cft", "ds", "sms",
                         "mask1", "mask2", "tune", "rs", "dtex", "sdtex", "zf", "dsp", "wizard", "efs",
                         "log", "ask", "efsd", "hex", "cw0", "cw1", "lchk"}));
}

TEST_F(SettingsTest, DestinationThatIsGoneLoadsAsDocumentsAndIsNotSaved) {
    fs::create_directories(m_dir / "gone");
    Settings.DestinationPath = (m_dir / "gone").string();
    ASSERT_TRUE(SaveSettings());
    fs::remove(m_dir / "gone");
    LoadSettings();
    EXPECT_EQ(Settings.DestinationPath, DocumentsFolder);
    ASSERT_TRUE(SaveSettings());
    auto key = platform::RegKey::openForReading(settingsKeyPath());
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->query("path"));
}

// Going back to the Documents folder must stick: the earlier choice may not
// come back from the store at the next load.
TEST_F(SettingsTest, ReturningToDocumentsForgetsTheEarlierDestination) {
    fs::create_directories(m_dir / "elsewhere");
    Settings.DestinationPath = (m_dir / "elsewhere").string();
    ASSERT_TRUE(SaveSettings());
    LoadSettings();
    ASSERT_EQ(Settings.DestinationPath, (m_dir / "elsewhere").string());
    Settings.DestinationPath = DocumentsFolder;
    ASSERT_TRUE(SaveSettings());
    LoadSettings();
    EXPECT_EQ(Settings.DestinationPath, DocumentsFolder);
}

TEST_F(SettingsTest, DestinationWithBlanksIsTrimmed) {
    fs::create_directories(m_dir / "out");
    auto key = platform::RegKey::openForWriting(settingsKeyPath());
    ASSERT_TRUE(key);
    key->setText("path", "  " + (m_dir / "out").string() + " \t");
    ASSERT_TRUE(key->commit());
    LoadSettings();
    EXPECT_EQ(Settings.DestinationPath, (m_dir / "out").string());
}

// The format selection was one 32-bit word ("mask1", formats 1-19) before
// the videos, audio and RAW photos came; it is two words now. A store written
// then keeps its meaning for the formats it could name, and the formats
// added since start on, as they do for a new user.
TEST_F(SettingsTest, SelectionStoredInOneWordKeepsItsMeaning) {
    fs::create_directories(m_dir / "out");
    const SmartMask added = AllSmartFormats & ~SmartMaskFirstWord;
    ASSERT_NE(added, 0u);
    const struct {
        const char* what;
        SmartMask stored; // as the one word held it
        SmartMask loaded;
    } cases[] = {
        {"every format of then", SmartMaskFirstWord, AllSmartFormats},
        {"pictures and PDF", 0x3E | SmartMask(1) << 19, 0x3E | SmartMask(1) << 19 | added},
        {"archives only", SmartMaskArchives, SmartMaskArchives | added},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings = changed((m_dir / "out").string());
        Settings.SmartScanMask = c.stored;
        ASSERT_TRUE(SaveSettings());
        // The store as the one-word program wrote it: no "mask2".
        std::string text = readText(store());
        const size_t at = text.find("\"mask2\"");
        ASSERT_NE(at, std::string::npos);
        text.erase(at, text.find('\n', at) + 1 - at);
        writeText(store(), text);
        Settings = TProgramSettings{};
        LoadSettings();
        EXPECT_EQ(Settings.SmartScanMask, c.loaded);
    }
    // Both words stored: the selection comes back as it was, past bit 31 too.
    Settings.SmartScanMask = SmartMask(1) << 2 | SmartMask(1) << 33;
    ASSERT_TRUE(SaveSettings());
    Settings = TProgramSettings{};
    LoadSettings();
    EXPECT_EQ(Settings.SmartScanMask, SmartMask(1) << 2 | SmartMask(1) << 33);
}

// A file cut anywhere loads what lies before the cut and defaults for the
// rest; nothing crashes and nothing half-read comes through.
TEST_F(SettingsTest, StoreCutAnywhereLoadsWhatIsWhole) {
    fs::create_directories(m_dir / "out");
    const TProgramSettings saved = changed((m_dir / "out").string());
    Settings = saved;
    ASSERT_TRUE(SaveSettings());
    const std::string whole = readText(store());

    // Cut in the middle of the "tune" line: everything before it is loaded,
    // "tune" and everything after it take their defaults.
    size_t tune = whole.find("\"tune\"=");
    ASSERT_NE(tune, std::string::npos);
    writeText(store(), whole.substr(0, tune + 12));
    LoadSettings();
    EXPECT_EQ(Settings.SmartScanMask, saved.SmartScanMask);
    EXPECT_EQ(Settings.DestinationPath, saved.DestinationPath);
    EXPECT_EQ(Settings.DeepScanTuning, 7);
    EXPECT_TRUE(Settings.DetectExisting);
    EXPECT_EQ(Settings.ColumnWidth1, 107);
    EXPECT_FALSE(Settings.SmartDetectExisting); // the key exists: stored default

    const TProgramSettings defaults = [] {
        TProgramSettings d;
        return d;
    }();
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        writeText(store(), whole.substr(0, cut));
        Settings = TProgramSettings{};
        LoadSettings();
        const TProgramSettings& s = Settings;
        // Each field is either what was saved or its default.
        EXPECT_TRUE(s.UpdatePeriod == saved.UpdatePeriod || s.UpdatePeriod == defaults.UpdatePeriod);
        // A cut after "mask1" reads as a store from before "mask2": its
        // formats 1-19 as saved, the later ones on.
        const SmartMask firstWordOnly = (saved.SmartScanMask & SmartMaskFirstWord) | (AllSmartFormats & ~SmartMaskFirstWord);
        EXPECT_TRUE(s.SmartScanMask == saved.SmartScanMask || s.SmartScanMask == AllSmartFormats ||
                    s.SmartScanMask == firstWordOnly);
        EXPECT_TRUE(s.DeepScanTuning == saved.DeepScanTuning || s.DeepScanTuning == 7);
        EXPECT_TRUE(s.EfsWorkspaceDrive == saved.EfsWorkspaceDrive || s.EfsWorkspaceDrive.empty());
        EXPECT_TRUE(s.DestinationPath == saved.DestinationPath || s.DestinationPath == DocumentsFolder);
        EXPECT_TRUE(s.ColumnWidth1 == saved.ColumnWidth1 || s.ColumnWidth1 == 107);
        if (cut == whole.size()) {
            TProgramSettings expected = saved;
            expected.LastUpdateCheck = 0;
            EXPECT_EQ(s, expected);
        }
    }
}

TEST_F(SettingsTest, ForeignOrDamagedStoreGivesDefaults) {
    fs::create_directories(store().parent_path());
    const struct {
        const char* what;
        std::string text;
        int32_t updatePeriod;
        bool smartDetectExisting; // true: no key was found
    } cases[] = {
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), 1, true},
        {"another program's file", "[General]\nfoo=bar\n", 1, true},
        {"valid start, garbage after",
         "[SOFTWARE\\Kelvane\\Retrovo]\n\"chkp\"=dword:00000002\n\xff\xfe garbage\n"
         "\"tune\"=dword:00000001\n", 2, false},
        {"number without all its digits",
         "[SOFTWARE\\Kelvane\\Retrovo]\n\"chkp\"=dword:0000002\n", 1, false},
        {"text without its closing quote",
         "[SOFTWARE\\Kelvane\\Retrovo]\n\"efsd\"=\"abc\n\"chkp\"=dword:00000002\n", 1, false},
        {"bad escape", "[SOFTWARE\\Kelvane\\Retrovo]\n\"efsd\"=\"a\\qb\"\n\"chkp\"=dword:00000002\n",
         1, false},
        {"a key path in any case", "[software\\KELVANE\\retrovo]\n\"chkp\"=dword:00000003\n", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(store(), c.text);
        Settings = TProgramSettings{};
        LoadSettings();
        EXPECT_EQ(Settings.UpdatePeriod, c.updatePeriod);
        EXPECT_EQ(Settings.SmartDetectExisting, c.smartDetectExisting);
        EXPECT_EQ(Settings.DeepScanTuning, 7);
        EXPECT_EQ(Settings.DestinationPath, DocumentsFolder);
    }
    // Saving over a damaged file replaces it with a whole one.
    writeText(store(), "[SOFTWARE\\Kelvane\\Retrovo]\n\"chkp\"=dword:00000002\n\x01\x02");
    Settings = TProgramSettings{};
    Settings.DeepScanTuning = 3;
    ASSERT_TRUE(SaveSettings());
    bool complete = false;
    platform::parseStore(readText(store()), &complete);
    EXPECT_TRUE(complete);
    LoadSettings();
    EXPECT_EQ(Settings.DeepScanTuning, 3);
}

TEST_F(SettingsTest, SavingKeepsOtherKeysAndNeverLeavesHalfAFile) {
    auto other = platform::RegKey::openForWriting("SOFTWARE\\Someone\\Else");
    ASSERT_TRUE(other);
    other->setText("x", "kept");
    ASSERT_TRUE(other->commit());
    ASSERT_TRUE(SaveSettings());
    auto again = platform::RegKey::openForReading("\\SOFTWARE\\Someone\\Else");
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadRegString(again.get(), "x", ""), "kept");
    for (const auto& e : fs::directory_iterator(store().parent_path()))
        EXPECT_EQ(e.path().filename(), "settings.conf"); // no temporary left behind

    // A store folder that cannot be made: saving is a silent no-op.
    writeText(m_dir / "plainfile", "x");
    setenv("RETROVO_CONFIG_DIR", (m_dir / "plainfile" / "config").string().c_str(), 1);
    Settings.DeepScanTuning = 1;
    EXPECT_FALSE(SaveSettings());
    LoadSettings();
    EXPECT_EQ(Settings.DeepScanTuning, 7);
}

// The value readers, over every stored type.
TEST_F(SettingsTest, ValueReadersTakeOnlyTheirTypes) {
    using platform::RegValue;
    auto key = platform::RegKey::openForWriting(settingsKeyPath());
    ASSERT_TRUE(key);
    key->set("dword", RegValue::number(4000000000u));
    key->set("text", RegValue::text("2"));
    key->set("expand", RegValue::text("$HOME/x", platform::RegExpandString));
    key->set("zeroend", RegValue::text(std::string("abc\0", 4)));
    key->set("bin4", {platform::RegBinary, {1, 2, 0, 0}});
    key->set("bin2", {platform::RegBinary, {0x34, 0x12}});
    key->set("bin6", {platform::RegBinary, {1, 0, 0, 0, 9, 9}});
    key->set("bigendian", {5, {0, 0, 0, 1}});
    key->set("chkp", RegValue::text("2")); // a number stored as text is not a number
    ASSERT_TRUE(key->commit());
    auto k = platform::RegKey::openForReading(settingsKeyPath());
    ASSERT_TRUE(k);

    const struct {
        const char* name;
        const char* text;
        uint32_t number;
    } cases[] = {
        {"dword", "4000000000", 4000000000u},
        {"text", "2", 77},
        {"expand", "$HOME/x", 77},
        {"zeroend", "abc", 77},
        {"bin4", "513", 513},
        {"bin2", "", 0x1234},
        {"bin6", "", 1},
        {"bigendian", "", 77},
        {"missing", "dflt", 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadRegString(k.get(), c.name, "dflt"), c.text);
        EXPECT_EQ(ReadRegNumber(k.get(), c.name, 77), c.number);
    }
    EXPECT_EQ(ReadRegString(nullptr, "dword", "dflt"), "dflt");
    EXPECT_EQ(ReadRegNumber(nullptr, "dword", 5), 5u);
    LoadSettings();
    EXPECT_EQ(Settings.UpdatePeriod, 1);
}

TEST_F(SettingsTest, CommandLineSwitches) {
    const std::string res = std::string(RETROVO_TEST_FIXTURES) + "/config/override.res";
    const struct {
        std::vector<std::string> args;
        bool admin;
        bool picture;
        bool overridden;
    } cases[] = {
        {{}, false, true, false},
        {{"/A"}, true, true, false},
        {{"-a"}, true, true, false},
        {{"/admin", "-n"}, true, false, false},
        {{"-N"}, false, false, false},
        {{"A", "N", "--help", "-x", "/"}, false, true, false},
        {{"-RS", res}, false, true, true},
        {{"/rs", res, "/A"}, true, true, true},
        {{"-rs", (m_dir / "missing.res").string()}, false, true, false},
        {{"-rs", "/A"}, false, true, false}, // the argument after RS is its file, always
        {{"-RS"}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        AdminMode = false;
        ShowStartupPicture = true;
        installOverrideFile({});
        ParseCommandLine(c.args);
        EXPECT_EQ(AdminMode, c.admin);
        EXPECT_EQ(ShowStartupPicture, c.picture);
        EXPECT_EQ(!overrideFile().empty(), c.overridden);
        EXPECT_EQ(LoadMessage(35, "1"),
                  c.overridden ? " Fertig: 1 "
                               : " Scan Complete. Files with potentially recoverable content: 1");
    }
    AdminMode = false;
    ShowStartupPicture = true;

    // A relative name is made absolute against the working folder.
    fs::path cwd = fs::current_path();
    fs::copy_file(res, m_dir / "rel.res");
    fs::current_path(m_dir);
    ParseCommandLine({"-rs", "rel.res"});
    fs::current_path(cwd);
    EXPECT_EQ(overrideFile(), (m_dir / "rel.res").string());
}

// Local time for each date with the rules in force at that date, not the
// offset of the day the program started.
TEST(UtcToLocalTest, FollowsTheRulesOfEachDate) {
    const char* saved = getenv("TZ");
    std::string savedTz = saved ? saved : "";
    auto day = [](int y, int m, int d, int h, int mi, int s) {
        // days since 1899-12-30 of a civil date (proleptic Gregorian)
        y -= m <= 2;
        int era = (y >= 0 ? y : y - 399) / 400;
        int yoe = y - era * 400;
        int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        double days1970 = era * 146097 + doe - 719468;
        return days1970 + 25569 + (h * 3600 + mi * 60 + s) / 86400.0;
    };
    const struct {
        const char* tz;
        double utc;
        double local;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", day(2024, 1, 15, 12, 0, 0), day(2024, 1, 15, 13, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", day(2024, 7, 15, 12, 0, 0), day(2024, 7, 15, 14, 0, 0)},
        // The change on 31 March 2024 at 01:00 UTC.
        {"CET-1CEST,M3.5.0,M10.5.0/3", day(2024, 3, 31, 0, 59, 59), day(2024, 3, 31, 1, 59, 59)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", day(2024, 3, 31, 1, 0, 0), day(2024, 3, 31, 3, 0, 0)},
        // Southern summer in January.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", day(2024, 1, 10, 0, 0, 0), day(2024, 1, 10, 11, 0, 0)},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", day(2024, 6, 10, 0, 0, 0), day(2024, 6, 10, 10, 0, 0)},
        {"EST5EDT,M3.2.0,M11.1.0", day(2023, 12, 24, 3, 30, 0), day(2023, 12, 23, 22, 30, 0)},
        {"UTC0", day(1980, 1, 1, 0, 0, 0), day(1980, 1, 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tz << " " << c.utc);
        setenv("TZ", c.tz, 1);
        platform::reloadTimeZone();
        EXPECT_NEAR(UtcToLocal(c.utc), c.local, 0.5 / 86400);
    }
    // A date no calendar knows falls back to the start-up offset.
    TimeZoneBias = -60;
    EXPECT_DOUBLE_EQ(UtcToLocal(1e300), 1e300);
    EXPECT_TRUE(std::isnan(UtcToLocal(NAN)));
    if (saved) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    platform::reloadTimeZone();
    initStartupValues();
}

} // namespace
} // namespace rtv
