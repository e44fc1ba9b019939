// The settings dialog: loading and storing every control, the exclusive
// engines and the scan-mode bar, the format group boxes, the workspace list
// and the balloons.
#include "common/drive_info.h"
#include "config/settings.h"
#include "smartscan/smart_filters.h"
#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::ui;

namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings = TProgramSettings{};
        SaveSettings();
        DriveList.clear();
    }
    void TearDown() override {
        Settings = TProgramSettings{};
        SaveSettings();
    }
};

// Clicks a box as the user does (its clicked signal runs the rules).
void click(QCheckBox* b) {
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    b->click();
}

} // namespace

TEST_F(SettingsDialogTest, OkStoresEveryControlCancelStoresNothing) {
    Settings.UpdatePeriod = 3;
    Settings.SendBugReports = false;
    Settings.KeepFolders = false;
    Settings.DeepScan = true;
    Settings.RawScan = true;
    Settings.DeepScanTuning = 2;
    Settings.SmartScanMask = (1u << 1) | (1u << 19) | SmartMask(1) << 33; // MP3: past the first word
    Settings.EfsWorkspaceDrive = "X:";
    SaveSettings();
    Settings = TProgramSettings{}; // the dialog reads the store, not memory

    SettingsDialog d;
    d.loadControls();
    EXPECT_EQ(d.windowTitle(), QString::fromStdString(ProductName) + " - Settings");
    EXPECT_TRUE(d.UpdateHTMLCheckBox->isChecked());
    EXPECT_EQ(d.UpdatePeriod->currentText(), "Monthly");
    EXPECT_FALSE(d.LogHTMLCheckBox->isChecked());
    EXPECT_FALSE(d.KeepFolderHTMLCheckBox->isChecked());
    EXPECT_TRUE(d.RAWscanHTMLCheckBox->isChecked());
    EXPECT_EQ(d.tbTune->value(), 2);
    EXPECT_TRUE(d.formatBox(1)->isChecked());
    EXPECT_FALSE(d.formatBox(2)->isChecked());
    EXPECT_TRUE(d.formatBox(19)->isChecked());
    EXPECT_TRUE(d.formatBox(33)->isChecked());
    EXPECT_FALSE(d.formatBox(34)->isChecked());
    EXPECT_TRUE(d.allBox(4)->isChecked()); // PDF is its group's only member
    EXPECT_FALSE(d.chkAll->isChecked());
    EXPECT_EQ(d.lScanMode->text(), "Using: RawScan");
    EXPECT_EQ(d.pcSettings->currentIndex(), 0);

    // Changes then Cancel: nothing stored, and the next opening shows the store.
    click(d.KeepFolderHTMLCheckBox);
    click(d.ContentHTMLCheckBox);
    d.cancelClick();
    LoadSettings();
    EXPECT_FALSE(Settings.KeepFolders);
    EXPECT_FALSE(Settings.SmartScan);
    d.loadControls();
    EXPECT_FALSE(d.KeepFolderHTMLCheckBox->isChecked());
    EXPECT_FALSE(d.ContentHTMLCheckBox->isChecked());

    // Changes then OK: stored and saved.
    click(d.KeepFolderHTMLCheckBox);
    click(d.LogHTMLCheckBox);
    d.tbTune->setValue(5);
    d.formatBox(2)->setChecked(true); // disabled while SmartScan is off, still stored
    d.formatBox(19)->setChecked(false);
    click(d.DisablePopupHTMLCheckBox);
    d.tbSetClick();
    Settings = TProgramSettings{};
    LoadSettings();
    EXPECT_TRUE(Settings.KeepFolders);
    EXPECT_TRUE(Settings.SendBugReports);
    EXPECT_TRUE(Settings.DisableExitPopup);
    EXPECT_EQ(Settings.DeepScanTuning, 5);
    EXPECT_EQ(Settings.SmartScanMask, (1u << 1) | (1u << 2) | SmartMask(1) << 33);
    EXPECT_EQ(Settings.UpdatePeriod, 3);
    EXPECT_EQ(Settings.EfsWorkspaceDrive, ""); // no such volume: nothing chosen
}

TEST_F(SettingsDialogTest, UncheckedUpdatesStoreZeroWhateverTheList) {
    SettingsDialog d;
    d.loadControls();
    ASSERT_TRUE(d.UpdateHTMLCheckBox->isChecked()); // default weekly
    d.UpdatePeriod->setCurrentIndex(2);
    click(d.UpdateHTMLCheckBox);
    EXPECT_FALSE(d.UpdatePeriod->isEnabled());
    d.tbSetClick();
    LoadSettings();
    EXPECT_EQ(Settings.UpdatePeriod, 0);
    d.loadControls();
    EXPECT_FALSE(d.UpdatePeriod->isEnabled());
    click(d.UpdateHTMLCheckBox);
    EXPECT_TRUE(d.UpdatePeriod->isEnabled());
    d.UpdatePeriod->setCurrentIndex(1);
    d.tbSetClick();
    LoadSettings();
    EXPECT_EQ(Settings.UpdatePeriod, 2);
}

TEST_F(SettingsDialogTest, EnginesExcludeEachOtherAndTheBarNamesTheScan) {
    SettingsDialog d;
    d.loadControls();
    EXPECT_EQ(d.lScanMode->text(), "Using: DefaultScan");
    EXPECT_FALSE(d.RAWscanHTMLCheckBox->isEnabled());
    EXPECT_FALSE(d.gbTuning->isEnabled());
    EXPECT_FALSE(d.chkSmartDetectExisting->isEnabled());
    EXPECT_FALSE(d.scContentTree->isEnabled());
    EXPECT_FALSE(d.formatBox(1)->isEnabled());

    click(d.DeepScanHTMLCheckBox);
    EXPECT_EQ(d.lScanMode->text(), "Using: DeepScan");
    for (QWidget* w : std::initializer_list<QWidget*>{d.RAWscanHTMLCheckBox, d.DetectExistingHTMLCheckBox, d.gbTuning, d.lQuality, d.lSpeed})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    click(d.RAWscanHTMLCheckBox);
    EXPECT_EQ(d.lScanMode->text(), "Using: RawScan");

    // SmartScan on: DeepScan, RawScan and the tuning go off.
    click(d.ContentHTMLCheckBox);
    EXPECT_FALSE(d.DeepScanHTMLCheckBox->isChecked());
    EXPECT_FALSE(d.RAWscanHTMLCheckBox->isChecked());
    EXPECT_FALSE(d.RAWscanHTMLCheckBox->isEnabled());
    EXPECT_FALSE(d.gbTuning->isEnabled());
    EXPECT_TRUE(d.chkSmartDetectExisting->isEnabled());
    EXPECT_TRUE(d.formatBox(7)->isEnabled());
    EXPECT_EQ(d.lScanMode->text(), "Using: SmartScan");

    // DeepScan on again: SmartScan goes off.
    click(d.DeepScanHTMLCheckBox);
    EXPECT_FALSE(d.ContentHTMLCheckBox->isChecked());
    EXPECT_FALSE(d.scContentTree->isEnabled());
    EXPECT_EQ(d.lScanMode->text(), "Using: DeepScan");
    click(d.DeepScanHTMLCheckBox);
    EXPECT_EQ(d.lScanMode->text(), "Using: DefaultScan");

    // The bar follows the page shown.
    QWidget* bar = d.findChild<QWidget*>("ModeShape");
    ASSERT_NE(bar, nullptr);
    for (int page = 0; page < 3; ++page) {
        d.pcSettings->setCurrentIndex(page);
        EXPECT_EQ(bar->parentWidget(), d.pcSettings->widget(page));
    }

    d.tbSetClick();
    LoadSettings();
    EXPECT_FALSE(Settings.DeepScan);
    EXPECT_FALSE(Settings.SmartScan);
    EXPECT_FALSE(Settings.RawScan);
}

TEST_F(SettingsDialogTest, FormatBoxesPropagateThroughTheirGroups) {
    SettingsDialog d;
    d.loadControls();
    click(d.ContentHTMLCheckBox);
    ASSERT_TRUE(d.chkAll->isChecked()); // every format by default
    const int archives = 3;

    // One archive box off: its "All", its category and "All Supported File Types" go off.
    click(d.findChild<QCheckBox*>("chkRar"));
    EXPECT_FALSE(d.allBox(archives)->isChecked());
    EXPECT_FALSE(d.categoryBox(archives)->isChecked());
    EXPECT_FALSE(d.chkAll->isChecked());
    EXPECT_TRUE(d.categoryBox(0)->isChecked()); // other groups untouched
    click(d.findChild<QCheckBox*>("chkRar"));
    EXPECT_TRUE(d.allBox(archives)->isChecked());
    EXPECT_TRUE(d.categoryBox(archives)->isChecked());
    EXPECT_TRUE(d.chkAll->isChecked());

    // An "All" box sets its members.
    click(d.allBox(1));
    for (int f = 6; f <= 11; ++f) EXPECT_FALSE(d.formatBox(f)->isChecked()) << f;
    EXPECT_FALSE(d.categoryBox(1)->isChecked());
    EXPECT_FALSE(d.chkAll->isChecked());
    // A category box sets its "All" box and the members.
    click(d.categoryBox(1));
    for (int f = 6; f <= 11; ++f) EXPECT_TRUE(d.formatBox(f)->isChecked()) << f;
    EXPECT_TRUE(d.allBox(1)->isChecked());
    EXPECT_TRUE(d.chkAll->isChecked());
    // chkAll clears everything, then sets everything.
    click(d.chkAll);
    for (const TSmartFilterRec& r : SmartFilters) EXPECT_FALSE(d.formatBox(r.FormatId)->isChecked()) << r.FormatId;
    for (int g = 0; g < 8; ++g) EXPECT_FALSE(d.allBox(g)->isChecked()) << g;
    d.tbSetClick();
    LoadSettings();
    EXPECT_EQ(Settings.SmartScanMask & AllSmartFormats, 0u);
    EXPECT_TRUE(Settings.SmartScan);
    d.loadControls();
    click(d.chkAll);
    for (const TSmartFilterRec& r : SmartFilters) EXPECT_TRUE(d.formatBox(r.FormatId)->isChecked()) << r.FormatId;
    d.tbSetClick();
    LoadSettings();
    EXPECT_EQ(Settings.SmartScanMask & AllSmartFormats, AllSmartFormats);
}

// The groups of videos, audio and RAW photos are made from the format
// tables alone: their members, and the types their hint names.
TEST_F(SettingsDialogTest, VideoAudioAndRawGroupsComeFromTheTables) {
    Settings.SmartScan = true; // the format boxes are open only then
    SaveSettings();
    SettingsDialog d;
    d.loadControls();
    const struct {
        int row;
        int8_t group;
        const char* some; // an extension the hint names
    } groups[] = {{5, GroupVideo, "MKV"}, {6, GroupAudio, "FLAC"}, {7, GroupRawPhotos, "DNG"}};
    for (const auto& g : groups) {
        SCOPED_TRACE(g.row);
        EXPECT_TRUE(d.categoryBox(g.row)->toolTip().contains(g.some)) << d.categoryBox(g.row)->toolTip().toStdString();
        ASSERT_TRUE(d.allBox(g.row)->isChecked());
        click(d.allBox(g.row));
        for (const TSmartFilterRec& r : SmartFilters)
            EXPECT_EQ(d.formatBox(r.FormatId)->isChecked(), r.Group != g.group) << r.FormatId;
        click(d.allBox(g.row));
    }
    click(d.allBox(5));
    d.tbSetClick();
    LoadSettings();
    EXPECT_EQ(Settings.SmartScanMask, AllSmartFormats & ~SmartMaskVideo);
}

TEST_F(SettingsDialogTest, WorkspaceListsEmptyMountedNtfsVolumesOnly) {
    QTemporaryDir a, b, c;
    QDir(a.path()).mkdir("System Volume Information"); // folders only: offered
    QFile(b.path() + "/data.bin").open(QIODevice::WriteOnly);
    {
        QFile f(c.path() + "/notes.txt"); // a file with data: refused
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    auto volume = [](const QString& mount, uint8_t fs) {
        DriveInfo d;
        d.DisplayName = mount.toStdString();
        d.VolumeName = "/dev/sdz1";
        d.FsKind = fs;
        return d;
    };
    DriveList = {volume(a.path(), FsNtfs), volume(b.path(), FsNtfs), volume(c.path(), FsNtfs),
                 volume(a.path(), FsFat32), volume("Unassigned", FsNtfs)};
    DriveList.push_back(volume(a.path(), FsNtfs));
    DriveList.back().DevicePath = "/dev/sdz"; // an unallocated region is no volume
    QStringList expect = {a.path(), b.path()}; // an empty file holds no data
    expect.sort();
    EXPECT_EQ(efsWorkspaceCandidates(DriveList), expect);

    Settings.EfsRestore = true;
    Settings.EfsWorkspaceDrive = b.path().toStdString();
    SaveSettings();
    SettingsDialog d;
    d.loadControls();
    EXPECT_TRUE(d.cbDrive->isEnabled());
    EXPECT_EQ(d.cbDrive->count(), 2);
    EXPECT_EQ(d.cbDrive->currentText(), b.path());
    click(d.EnableEfsHTMLCheckBox);
    EXPECT_FALSE(d.cbDrive->isEnabled());
    EXPECT_FALSE(d.lWorkspaceDrive->isEnabled());
    DriveList.clear();
}

TEST_F(SettingsDialogTest, BalloonsOverTheEngineBoxesAndTheAdminTestLink) {
    SettingsDialog d;
    d.loadControls();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_FALSE(d.ltest->isVisible()); // admin mode only
    d.pcSettings->setCurrentIndex(1);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(d.DeepScanHTMLCheckBox, &enter);
    EXPECT_TRUE(d.balloonText().startsWith("DeepScan\n")) << d.balloonText().toStdString();
    EXPECT_FALSE(d.balloonText().contains("<br", Qt::CaseInsensitive));
    EXPECT_GT(d.balloonText().count('\n'), 1);
    QCoreApplication::sendEvent(d.RAWscanHTMLCheckBox, &enter);
    EXPECT_TRUE(d.balloonText().isEmpty());
    QCoreApplication::sendEvent(d.ContentHTMLCheckBox, &enter);
    EXPECT_TRUE(d.balloonText().startsWith("SmartScan\n"));

    QString raised;
    d.onTestBugReport = [&](const QString& t) { raised = t; };
    emit d.ltest->linkActivated("#test");
    EXPECT_EQ(raised, d.windowTitle() + " bug reporting system test!");
    d.cancelClick();
}
