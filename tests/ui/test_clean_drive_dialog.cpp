// The Clean Drive dialog on disk images made here: its choices per drive,
// its questions, a wipe that runs, one that is stopped and one that fails,
// and screenshots of it idle, running and finished.
#include "ui/clean_drive_dialog.h"

#include "common/drive_discovery.h"
#include "platform/device.h"
#include "platform/disks.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace rtv;
using namespace rtv::ui;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The boxes the dialog shows, answered with `answer` for questions.
struct Boxes {
    QStringList texts;
    QStringList titles;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    void install() {
        setModalHook([this](QDialog& d) {
            auto* box = qobject_cast<QMessageBox*>(&d);
            if (!box) return int(QDialog::Rejected);
            texts << box->text();
            titles << box->windowTitle();
            return int(box->standardButtons().testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok);
        });
    }
    ~Boxes() { setModalHook(nullptr); }
};

class CleanDriveDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        image = dir.filePath("three.img");
        // Random bytes, three volumes and a free stretch at the end.
        ASSERT_EQ(QProcess::execute("bash", {"-c", "head -c " + QString::number(40 * MiB) + " /dev/urandom > '" +
                                                       image + "'"}),
                  0);
        ASSERT_EQ(QProcess::execute("python3", {QString(RETROVO_SOURCE_DIR) + "/scripts/fixtures/write_table.py", image,
                                                "mbr", "1M:8M:0c", "9M:4M:07", "13M:8M:06"}),
                  0);
        DriveSources.System = false;
        DriveImages = {image.toStdString()};
        EnumerateDrives();
        shots = QString(RETROVO_BINARY_DIR) + "/screenshots";
        QDir().mkpath(shots);
    }
    void TearDown() override {
        DriveImages.clear();
        DriveList.clear();
    }
    int itemOf(const std::string& device) const {
        for (const auto& d : DriveList)
            if (d.deviceName() == device) return d.Index + 1;
        return -1;
    }
    QByteArray bytes(qint64 offset, qint64 length) const {
        QFile f(image);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return {};
        return f.read(length);
    }
    // QTest's own checks do not report under GoogleTest: wait, then assert.
    static bool waitIdle(CleanDriveDialog& d) { return QTest::qWaitFor([&] { return !d.running(); }, 30000); }

    QTemporaryDir dir;
    QString image;
    QString shots;
};

} // namespace

TEST_F(CleanDriveDialogTest, ChoicesFollowTheSelectedDrive) {
    Boxes boxes;
    boxes.install();
    CleanDriveDialog d;
    EXPECT_EQ(d.windowTitle(), "CLEAN DRIVE");
    ASSERT_EQ(d.cbSelectDrive->count(), int(DriveList.size()) + 1);
    EXPECT_EQ(d.cbSelectDrive->itemText(0), "[Please select drive]");
    EXPECT_EQ(d.cbSelectDrive->itemText(2), "three.img #2 (4.00 MB)");
    EXPECT_TRUE(d.chkEraseFree->isChecked());
    EXPECT_FALSE(d.chkEraseFree->isEnabled());

    d.tbCleanClick();
    ASSERT_EQ(boxes.texts, QStringList{"Please select drive to clean"});

    // A volume of an image has no mount point: only erasing all of it.
    d.cbSelectDrive->setCurrentIndex(2);
    EXPECT_TRUE(d.chkEraseAll->isEnabled());
    EXPECT_FALSE(d.chkEraseFree->isEnabled());
    d.tbCleanClick();
    EXPECT_EQ(boxes.texts.last(), "Please select erase option (ALL or FREE)");
    d.chkEraseAll->click();
    EXPECT_TRUE(d.chkEraseFree->isChecked());
    EXPECT_FALSE(d.chkEraseFree->isEnabled());
    d.chkEraseAll->click();
    EXPECT_FALSE(d.chkEraseFree->isEnabled());
    // Answering No to the question leaves the drive alone.
    d.chkEraseAll->click();
    const QByteArray before = bytes(9 * MiB, 4 * MiB);
    boxes.answer = QMessageBox::No;
    d.tbCleanClick();
    EXPECT_EQ(boxes.texts.last(), "Are you sure you want to secure erase ALL data on selected drive?");
    EXPECT_FALSE(d.running());
    EXPECT_EQ(bytes(9 * MiB, 4 * MiB), before);
}

TEST_F(CleanDriveDialogTest, TheSystemDriveOffersOnlyFreeSpaceAndSaysWhy) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    std::string rootSource;
    for (const auto& m : platform::parseMountInfo(text.str()))
        if (m.MountPoint == "/" && m.Source.rfind("/dev/", 0) == 0) rootSource = m.Source;
    if (rootSource.empty()) GTEST_SKIP() << "the root file system is not on a block device here";
    DriveInfo system;
    system.VolumeName = rootSource;
    system.DisplayName = "/";
    system.SizeMB = 2048;
    system.ClusterSize = 4096;
    system.Index = int32_t(DriveList.size());
    DriveList.push_back(system);

    CleanDriveDialog d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const int item = d.cbSelectDrive->count() - 1;
    EXPECT_EQ(d.cbSelectDrive->itemText(item), "/ (2.00 GB) - System Drive");
    d.chkEraseAll->setEnabled(true);
    d.chkEraseAll->setChecked(true);
    d.cbSelectDrive->setCurrentIndex(item);
    EXPECT_FALSE(d.chkEraseAll->isEnabled());
    EXPECT_FALSE(d.chkEraseAll->isChecked());
    // The pointer over the disabled box brings up the balloon.
    QTest::mouseMove(&d, d.chkEraseAll->geometry().center());
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
    EXPECT_TRUE(QToolTip::text().contains("System Drive"));
    QTest::mouseMove(&d, d.imgLogo->geometry().center());
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}

TEST_F(CleanDriveDialogTest, EraseAllRunsToTheEndWithScreenshots) {
    Boxes boxes;
    boxes.install();
    CleanDriveDialog d;
    int invalid = 0, started = 0, finished = 0;
    QObject::connect(&d, &CleanDriveDialog::resultsInvalid, [&] { ++invalid; });
    QObject::connect(&d, &CleanDriveDialog::wipeStarted, [&] { ++started; });
    QObject::connect(&d, &CleanDriveDialog::wipeFinished, [&] { ++finished; });
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const int item = itemOf(platform::windowName(image.toStdString(), 9 * MiB, 4 * MiB));
    ASSERT_GT(item, 0);
    d.cbSelectDrive->setCurrentIndex(item);
    d.chkEraseAll->click();
    EXPECT_TRUE(d.grab().save(shots + "/clean_drive_idle.png"));

    d.tbCleanClick(); // answered Yes; the worker's notices wait in the queue
    ASSERT_TRUE(d.running());
    EXPECT_EQ(d.imgScan->caption(), "Stop Cleaning");
    EXPECT_FALSE(d.cbSelectDrive->isEnabled());
    EXPECT_FALSE(d.chkEraseAll->isEnabled());
    EXPECT_TRUE(d.ProgressBar->isVisible());
    EXPECT_FALSE(d.close()); // refused while the wipe runs
    // Notices as a long free-space wipe sends them, for the pictures.
    d.WMCleanNotify(cnTotalClusters, 16384);
    d.WMCleanNotify(cnClustersDone, 6144);
    d.WMCleanNotify(cnProgress, 38);
    EXPECT_EQ(d.txtProgressInfo->text(), "<b>6144</b> of <b>16384</b> clusters processed");
    EXPECT_TRUE(d.grab().save(shots + "/clean_drive_running.png"));
    d.WMCleanNotify(cnStageCount, 3);
    d.WMCleanNotify(cnStage, 2);
    EXPECT_EQ(d.txtProgressInfo->text(), "Finalizing cleanup: Stage <b>2</b> of <b>3</b>. Please wait ...");
    EXPECT_EQ(d.ProgressBar->maximum(), 0); // marquee
    EXPECT_TRUE(d.grab().save(shots + "/clean_drive_stage.png"));

    ASSERT_TRUE(waitIdle(d));
    EXPECT_EQ(boxes.texts.last(), "All data on Drive three.img #2 has been securely erased.");
    EXPECT_EQ(boxes.titles.last(), "Drive Cleaning Complete");
    EXPECT_EQ(d.imgScan->caption(), "Start Cleaning");
    EXPECT_FALSE(d.ProgressBar->isVisible());
    EXPECT_TRUE(d.cbSelectDrive->isEnabled());
    EXPECT_TRUE(d.lMessage->text().isEmpty());
    EXPECT_EQ(bytes(9 * MiB, 4 * MiB), QByteArray(4 * MiB, '\0'));
    EXPECT_NE(bytes(13 * MiB, 4096), QByteArray(4096, '\0'));
    EXPECT_EQ(invalid, 2);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(d.grab().save(shots + "/clean_drive_finished.png"));
    EXPECT_TRUE(d.close());
}

TEST_F(CleanDriveDialogTest, AStoppedWipeEndsWithoutTheSuccessBox) {
    Boxes boxes;
    boxes.install();
    CleanDriveDialog d;
    const int item = itemOf(image.toStdString()); // the free stretch
    ASSERT_GT(item, 0);
    d.cbSelectDrive->setCurrentIndex(item);
    d.chkEraseAll->click();
    d.tbCleanClick();
    ASSERT_TRUE(d.running());
    d.tbCleanClick(); // Stop, answered Yes
    EXPECT_EQ(boxes.texts.last(), "Do you want to cancel the secure erase?");
    EXPECT_EQ(d.imgScan->state(), 6);
    EXPECT_FALSE(CleaningActive);
    ASSERT_TRUE(waitIdle(d));
    EXPECT_FALSE(boxes.titles.contains("Drive Cleaning Complete"));
    EXPECT_EQ(d.imgScan->state(), 2);
}

TEST_F(CleanDriveDialogTest, AFailedWipeShowsTheErrorAndNoSuccessBox) {
    platform::registerDevice("test:refusing", platform::makeMemoryDevice(std::vector<uint8_t>(MiB, 0xAB), 512, false));
    DriveInfo refusing;
    refusing.VolumeName = "test:refusing";
    refusing.DisplayName = "Refusing";
    refusing.SizeMB = 1;
    refusing.ClusterSize = 512;
    refusing.Index = int32_t(DriveList.size());
    DriveList.push_back(refusing);
    Boxes boxes;
    boxes.install();
    {
        CleanDriveDialog d;
        d.cbSelectDrive->setCurrentIndex(d.cbSelectDrive->count() - 1);
        d.chkEraseAll->click();
        d.tbCleanClick();
        ASSERT_TRUE(waitIdle(d));
        EXPECT_TRUE(d.lMessage->text().startsWith("Write error at byte 0")) << d.lMessage->text().toStdString();
        EXPECT_FALSE(boxes.titles.contains("Drive Cleaning Complete"));
    }
    platform::registerDevice("test:refusing", nullptr);
}
