// The scan wizard driven through its pages: the page order, when Next is
// allowed, every row of the recommendation table and the settings Finish
// stores for each scan.
#include "common/drive_info.h"
#include "config/settings.h"
#include "smartscan/smart_filters.h"
#include "ui/scan_wizard.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::ui;

namespace {

// SetUp resets and saves the settings and puts one selected drive in the shared DriveList, so the
// drive page allows Next without a click. TearDown empties the list and stores the defaults again.
class ScanWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings = TProgramSettings{};
        SaveSettings();
        DriveInfo d;
        d.DisplayName = "stick.img";
        d.VolumeName = "stick.img";
        d.Index = 0;
        d.Selected = true;
        DriveList = {d};
    }
    void TearDown() override {
        DriveList.clear();
        Settings = TProgramSettings{};
        SaveSettings();
    }
};

// Fails the test if Next is disabled, naming the page in the message. As an ASSERT in a void
// helper, it returns only from this helper, not from the test.
void next(ScanWizard& w) {
    ASSERT_TRUE(w.btnNext->isEnabled()) << "page " << w.page();
    w.btnNext->click();
}

// One row of the recommendation table, as the user answers it.
struct Row {
    // The row's test name; best and good below are the expected scan labels, and the other strings
    // are object names looked up with findChild.
    const char* name;
    const char* data;   // object name of the data answer
    const char* reason; // object name of the reason answer
    const char* format; // object name of the format answer, or null
    // Object name of the performance answer.
    const char* perf;
    const char* best;
    const char* good; // null: none
};

// One row per case the table covers. A format answer is given only with the formatted reason,
// since the Format page appears only then.
const Row kRows[] = {
    {"PicturesFormattedOtherFs", "rbDataPictures", "rbReasonFmt", "rbFS_Changed", "rbPerfBalance", "SmartScan", "RawScan"},
    {"OfficeFormattedUnknownFs", "rbDataDocuments", "rbReasonFmt", "rbFS_Unknown", "rbPerfSpeed", "SmartScan", "RawScan"},
    {"PicturesFormattedSameFs", "rbDataPictures", "rbReasonFmt", "rbFS_Same", "rbPerfSpeed", "SmartScan", "DeepScan"},
    {"ArchivesDamaged", "rbDataArchives", "rbReasonDmg", nullptr, "rbPerfQuality", "SmartScan", "DeepScan"},
    {"PicturesDeleted", "rbDataPictures", "rbReasonDel", nullptr, "rbPerfSpeed", "SmartScan", "Default Scan"},
    {"PdfUnknownFastest", "rbDataOtherDocuments", "rbReasonUnkn", nullptr, "rbPerfSpeed", "Default Scan", "SmartScan"},
    {"OpenOfficeDeletedBalanced", "rbDataOpenOffice", "rbReasonDel", nullptr, "rbPerfBalance", "SmartScan", "Default Scan"},
    {"VideoFormattedSameFs", "rbDataVideo", "rbReasonFmt", "rbFS_Same", "rbPerfSpeed", "SmartScan", "DeepScan"},
    {"AudioDeletedBalanced", "rbDataAudio", "rbReasonDel", nullptr, "rbPerfBalance", "SmartScan", "Default Scan"},
    {"RawPhotosDamaged", "rbDataRaw", "rbReasonDmg", nullptr, "rbPerfQuality", "SmartScan", "DeepScan"},
    {"AllFormattedOtherFs", "rbDataAll", "rbReasonFmt", "rbFS_Changed", "rbPerfQuality", "RawScan", "SmartScan"},
    {"AllFormattedSameFs", "rbDataAll", "rbReasonFmt", "rbFS_Same", "rbPerfBalance", "DeepScan", "SmartScan"},
    {"AllDamaged", "rbDataAll", "rbReasonDmg", nullptr, "rbPerfSpeed", "DeepScan", "SmartScan"},
    {"AllDeletedFastest", "rbDataAll", "rbReasonDel", nullptr, "rbPerfSpeed", "Default Scan", nullptr},
    {"AllUnknownQuality", "rbDataAll", "rbReasonUnkn", nullptr, "rbPerfQuality", "DeepScan", "Default Scan"},
};

// Lets gtest print a Row by its name in failure messages.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class RecommendationTable : public ScanWizardTest, public ::testing::WithParamInterface<Row> {};

// Answers every page up to the Finish page.
void answer(ScanWizard& w, const Row& r) {
    next(w);
    ASSERT_EQ(w.page(), ScanWizard::tsReason);
    w.findChild<QRadioButton*>(r.reason)->click();
    next(w);
    if (r.format) {
        ASSERT_EQ(w.page(), ScanWizard::tsFormat);
        w.findChild<QRadioButton*>(r.format)->click();
        next(w);
    }
    ASSERT_EQ(w.page(), ScanWizard::tsData);
    w.findChild<QRadioButton*>(r.data)->click();
    next(w);
    w.findChild<QRadioButton*>(r.perf)->click();
    next(w);
    ASSERT_EQ(w.page(), ScanWizard::tsSelectDrives);
    next(w);
    ASSERT_EQ(w.page(), ScanWizard::tsFinish);
}

} // namespace

// Each row runs once keeping the best choice and once taking the good one. FatOptimization and
// CheckFileType start on and KeepFolders off, so the checks can tell which settings Finish
// overwrites.
TEST_P(RecommendationTable, BestAndGoodChoiceAndTheSettingsEachSets) {
    const Row& r = GetParam();
    for (bool takeGood : {false, true}) {
        if (takeGood && !r.good) continue;
        Settings = TProgramSettings{};
        Settings.FatOptimization = true;
        Settings.CheckFileType = true;
        Settings.KeepFolders = false;
        SaveSettings();
        ScanWizard w;
        answer(w, r);
        // A failed ASSERT inside answer only ends that helper, so the test stops here instead of
        // clicking on a wrong page.
        if (HasFatalFailure()) return;
        EXPECT_EQ(w.btnNext->text().remove('&'), "Finish");
        EXPECT_EQ(w.lBestChoice->text(), r.best);
        EXPECT_TRUE(w.rbBestChoice->isChecked());
        EXPECT_FALSE(w.lBestChoiceDescription->text().isEmpty());
        EXPECT_EQ(!w.rbGoodChoice->isHidden(), r.good != nullptr);
        if (r.good) {
            EXPECT_EQ(w.lGoodChoice->text(), r.good);
        }
        if (takeGood) w.rbGoodChoice->click();
        QString chosen = takeGood ? r.good : r.best;
        next(w);
        EXPECT_TRUE(w.finished());

        // Reset first, so the values checked can only come from what Finish saved.
        Settings = TProgramSettings{};
        LoadSettings(); // Finish saved them
        const TProgramSettings& s = Settings;
        const bool pictures = QString(r.data) == "rbDataPictures";
        // Default Scan clears every engine switch and both checks. DeepScan and RawScan turn on
        // DeepScan, check file types only for pictures, and detect existing files unless the
        // reason was deletion. They use tuning 0 for the quality answer and 3 otherwise.
        if (chosen == "Default Scan") {
            EXPECT_TRUE(s.KeepFolders && s.RestoreTimestamps);
            EXPECT_FALSE(s.FatOptimization || s.CheckFileType || s.DeepScan || s.SmartScan || s.RawScan);
        } else if (chosen == "DeepScan" || chosen == "RawScan") {
            EXPECT_TRUE(s.KeepFolders && s.RestoreTimestamps && s.DeepScan);
            EXPECT_EQ(s.CheckFileType, pictures);
            EXPECT_EQ(s.DetectExisting, QString(r.reason) != "rbReasonDel");
            EXPECT_EQ(s.DeepScanTuning, QString(r.perf) == "rbPerfQuality" ? 0 : 3);
            EXPECT_EQ(s.RawScan, chosen == "RawScan");
            EXPECT_FALSE(s.SmartScan);
            EXPECT_TRUE(s.FatOptimization); // left as it was
        } else {
            ASSERT_EQ(chosen, "SmartScan");
            EXPECT_TRUE(s.SmartScan);
            EXPECT_FALSE(s.DeepScan || s.DetectExisting || s.RawScan);
            // The formats of the group the answer names (0: all of them);
            // which format is in which group, test_formats.cpp pins.
            const QString data = r.data;
            // The expected mask has one bit per format ID in the answer's group, or in every group
            // when group stays 0 for the all answer; for example, a format with ID 3 sets bit 3.
            int32_t group = 0;
            if (data == "rbDataPictures") group = GroupImages;
            else if (data == "rbDataDocuments") group = GroupMsOffice;
            else if (data == "rbDataOpenOffice") group = GroupOpenOffice;
            else if (data == "rbDataOtherDocuments") group = GroupDocuments;
            else if (data == "rbDataArchives") group = GroupArchives;
            else if (data == "rbDataVideo") group = GroupVideo;
            else if (data == "rbDataAudio") group = GroupAudio;
            else if (data == "rbDataRaw") group = GroupRawPhotos;
            SmartMask mask = 0;
            // Called before SmartFilters is read.
            ensureSmartFormats();
            for (const TSmartFilterRec& f : SmartFilters)
                if (group == 0 || f.Group == group) mask |= SmartMask(1) << f.FormatId;
            EXPECT_NE(mask, 0u);
            EXPECT_EQ(s.SmartScanMask, mask);
        }
    }
}

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, RecommendationTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanWizardTest, PageOrderAndWhenNextIsAllowed) {
    // The drive starts unticked, so the drive page can be seen blocking Next.
    DriveList[0].Selected = false;
    ScanWizard w;
    EXPECT_EQ(w.page(), ScanWizard::tsWelcome);
    EXPECT_FALSE(w.btnBack->isEnabled());
    EXPECT_TRUE(w.btnNext->isEnabled());
    EXPECT_TRUE(w.lHeader->isHidden());
    next(w);
    EXPECT_FALSE(w.lHeader->isHidden());
    EXPECT_FALSE(w.btnNext->isEnabled()); // nothing answered yet
    w.rbReasonDel->click();
    EXPECT_TRUE(w.btnNext->isEnabled());
    next(w);
    EXPECT_EQ(w.page(), ScanWizard::tsData); // not formatted: no format question
    w.btnBack->click();
    EXPECT_EQ(w.page(), ScanWizard::tsReason);
    w.rbReasonFmt->click();
    next(w);
    EXPECT_EQ(w.page(), ScanWizard::tsFormat);
    EXPECT_FALSE(w.btnNext->isEnabled());
    w.rbFS_Same->click();
    next(w);
    w.btnBack->click();
    EXPECT_EQ(w.page(), ScanWizard::tsFormat); // formatted: Data goes back to Format
    next(w);
    w.rbDataAll->click();
    next(w);
    w.rbPerfSpeed->click();
    next(w);

    // The drive page: Next only while a drive is ticked, in the shared list.
    ASSERT_EQ(w.page(), ScanWizard::tsSelectDrives);
    // Counts calls to onDrivesChanged. Ticking the box must update the shared DriveList, enable
    // Next and make exactly one call.
    int rebuilt = 0;
    w.onDrivesChanged = [&] { ++rebuilt; };
    ASSERT_EQ(w.SelectDriveHTMLTreeview->topLevelItemCount(), 1);
    EXPECT_FALSE(w.btnNext->isEnabled());
    w.SelectDriveHTMLTreeview->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(DriveList[0].Selected);
    EXPECT_TRUE(w.btnNext->isEnabled());
    EXPECT_EQ(rebuilt, 1);
    w.SelectDriveHTMLTreeview->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(DriveList[0].Selected);
    EXPECT_FALSE(w.btnNext->isEnabled());
    w.SelectDriveHTMLTreeview->topLevelItem(0)->setCheckState(0, Qt::Checked);
    next(w);
    EXPECT_EQ(w.page(), ScanWizard::tsFinish);
    w.btnBack->click();
    // Going back from Finish must restore the Next label.
    EXPECT_EQ(w.btnNext->text().remove('&'), "Next >>");

    // Cancel stores nothing.
    w.reject();
    EXPECT_FALSE(w.finished());
    Settings = TProgramSettings{};
    LoadSettings();
    EXPECT_FALSE(Settings.DeepScan);
}

// The box shows the opposite of WizardAtStartup, and a click saves the change at once, without
// Finish. Setting the value true before loading ensures that the false read back comes from the
// store.
TEST_F(ScanWizardTest, WelcomeBoxSavesTheStartupSwitchAtOnce) {
    Settings.WizardAtStartup = true;
    SaveSettings();
    ScanWizard w;
    EXPECT_FALSE(w.WizardHTMLCheckBox->isChecked());
    w.WizardHTMLCheckBox->click();
    Settings = TProgramSettings{};
    Settings.WizardAtStartup = true;
    LoadSettings();
    EXPECT_FALSE(Settings.WizardAtStartup);
}
