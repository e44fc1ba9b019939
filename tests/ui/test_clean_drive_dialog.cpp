// The Clean Drive dialog on disk images made here: its choices per drive,
// its questions, a wipe that runs, one that is stopped and one that fails,
// and screenshots of it idle, running and finished.
#include "ui/clean_drive_dialog.h"

#include "common/drive_discovery.h"
#include "platform/device.h"
#include "platform/disks.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/widgets.h"

#include "main_window_fixture.h"
#include "support/fixture_files.h"
#include "support/loop_devices.h"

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

// The boxes the dialog shows, answered with `answer` for questions. With
// `shots` set each box is also shown, photographed there, and its text
// checked for being readable.
struct Boxes {
    QStringList texts;
    QStringList titles;
    QStringList unreadable; // texts of boxes whose words did not show
    QString shots;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    int see(QMessageBox& box) {
        texts << box.text();
        titles << box.windowTitle();
        if (!shots.isEmpty()) {
            box.show();
            if (QTest::qWaitForWindowExposed(&box)) {
                box.grab().save(shots + QString("/clean_drive_box_%1.png").arg(texts.size()));
                auto* label = box.findChild<QLabel*>("qt_msgbox_label");
                if (!label || !uitest::showsText(label)) unreadable << box.text();
            } else {
                unreadable << box.text();
            }
        }
        return int(box.standardButtons().testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok);
    }
    void install() {
        setModalHook([this](QDialog& d) {
            auto* box = qobject_cast<QMessageBox*>(&d);
            return box ? see(*box) : int(QDialog::Rejected);
        });
    }
    ~Boxes() { setModalHook(nullptr); }
};

// The free-space choice is ticked exactly when it can be taken.
void expectFreeTickFollowsEnabled(const CleanDriveDialog& d) {
    EXPECT_EQ(d.chkEraseFree->isChecked(), d.chkEraseFree->isEnabled());
}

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
    EXPECT_FALSE(d.chkEraseFree->isEnabled());
    expectFreeTickFollowsEnabled(d);

    d.tbCleanClick();
    ASSERT_EQ(boxes.texts, QStringList{"Please select drive to clean"});

    // A volume of an image has no mount point: only erasing all of it.
    d.cbSelectDrive->setCurrentIndex(2);
    EXPECT_TRUE(d.chkEraseAll->isEnabled());
    EXPECT_FALSE(d.chkEraseFree->isEnabled());
    d.tbCleanClick();
    EXPECT_EQ(boxes.texts.last(), "Please select erase option (ALL or FREE)");
    d.chkEraseAll->click();
    EXPECT_FALSE(d.chkEraseFree->isEnabled());
    expectFreeTickFollowsEnabled(d);
    d.chkEraseAll->click();
    EXPECT_FALSE(d.chkEraseFree->isEnabled());
    expectFreeTickFollowsEnabled(d);
    // Answering No to the question leaves the drive alone.
    d.chkEraseAll->click();
    const QByteArray before = bytes(9 * MiB, 4 * MiB);
    boxes.answer = QMessageBox::No;
    d.tbCleanClick();
    // The question names the drive: the image and the volume's bytes in it,
    // its name (random bytes have none) and its size.
    EXPECT_EQ(boxes.texts.last().toStdString(), "Are you sure you want to secure erase ALL data on selected drive?\n\n"
                                                "Device: " + image.toStdString() + ", bytes 9437184 to 13631488\n"
                                                "Volume name: (none)\n"
                                                "Size: 4.00 MB (4194304 bytes)");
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
    EXPECT_EQ(d.cbSelectDrive->itemText(item).toStdString(), "/ - " + rootSource + " (2.00 GB) - System Drive");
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
    boxes.shots = shots;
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
    // The question and the closing box, black on the box's light grey.
    EXPECT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.unreadable.isEmpty()) << boxes.unreadable.join(" | ").toStdString();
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

// ---- Real devices (root): a loop device in the system's drive list ----

namespace {

// The system's drive list narrowed to one loop device (a /sys/block of the
// test's own that holds only it), beside the images; undone at the end.
class OnlyLoopDevice {
public:
    OnlyLoopDevice(const std::string& device, const QString& folder) : m_saved(DriveSources) {
        const QString sys = folder + "/sysblock";
        QDir().mkpath(sys);
        const QString name = QString::fromStdString(device).section('/', -1);
        m_ok = QFile::link("/sys/block/" + name, sys + "/" + name);
        DriveSources.System = true;
        DriveSources.Paths.SysBlock = sys.toStdString();
        EnumerateDrives();
    }
    ~OnlyLoopDevice() { DriveSources = m_saved; }
    bool ok() const { return m_ok; }

private:
    DiscoverySources m_saved;
    bool m_ok = false;
};

int itemNaming(const CleanDriveDialog& d, const std::string& text) {
    for (int i = 1; i < d.cbSelectDrive->count(); ++i)
        if (d.cbSelectDrive->itemText(i).contains(QString::fromStdString(text))) return i;
    return -1;
}

std::string makeRandomImage(const QString& path, qint64 size) {
    const std::string p = path.toStdString();
    const auto r = rtv::test::runCommand("head -c " + std::to_string(size) + " /dev/urandom > " + rtv::test::shellQuote(p));
    return r.status == 0 ? p : std::string();
}

} // namespace

TEST_F(CleanDriveDialogTest, TheFreeSpaceChoiceIsTickedExactlyWhenItCanBeTaken) {
    RTV_NEED_LOOP_DEVICES();
    const std::string disk = makeRandomImage(dir.filePath("mounted.img"), 40 * MiB);
    ASSERT_FALSE(disk.empty());
    rtv::test::LoopDevice loop(disk);
    ASSERT_FALSE(loop.path().empty());
    ASSERT_EQ(rtv::test::runCommand("mkfs.vfat -F 32 -n FREETICK " + loop.path() + " >/dev/null").status, 0);
    // Mounted as a user mounts it: the mount table names fusefat, not the device.
    const std::string mp = dir.filePath("mnt").toStdString();
    rtv::test::FuseMount mount(loop.path(), mp, false, true);
    ASSERT_TRUE(mount.ok()) << mount.error();
    OnlyLoopDevice only(loop.path(), dir.path());
    ASSERT_TRUE(only.ok());

    Boxes boxes;
    boxes.install();
    CleanDriveDialog d;
    const int mounted = itemNaming(d, loop.path());
    ASSERT_GT(mounted, 0);
    EXPECT_EQ(d.cbSelectDrive->itemText(mounted).toStdString(), mp + " - " + loop.path() + " (40.00 MB)");
    const int imageVolume = itemOf(platform::windowName(image.toStdString(), 9 * MiB, 4 * MiB));
    ASSERT_GT(imageVolume, 0);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool freeOffered;
    } steps[] = {
        {"the mounted volume", [&] { d.cbSelectDrive->setCurrentIndex(mounted); }, true},
        {"ALL ticked", [&] { d.chkEraseAll->click(); }, false},
        {"ALL unticked", [&] { d.chkEraseAll->click(); }, true},
        {"a volume of an image", [&] { d.cbSelectDrive->setCurrentIndex(imageVolume); }, false},
        {"the mounted volume again", [&] { d.cbSelectDrive->setCurrentIndex(mounted); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(d.chkEraseFree->isEnabled(), s.freeOffered);
        expectFreeTickFollowsEnabled(d);
    }
    // What the box shows is what Start takes.
    boxes.answer = QMessageBox::No;
    d.tbCleanClick();
    ASSERT_FALSE(boxes.texts.isEmpty());
    EXPECT_TRUE(boxes.texts.last().startsWith("Are you sure you want to secure erase FREE space on selected drive?"))
        << boxes.texts.last().toStdString();
    EXPECT_TRUE(boxes.texts.last().contains("Volume name: FREETICK")) << boxes.texts.last().toStdString();
}

namespace {

class CleanDriveFromTheWindow : public uitest::MainWindowTest {};

} // namespace

TEST_F(CleanDriveFromTheWindow, EraseAllOfALoopDeviceRunsToTheEndAndTheWindowAnswersAfterwards) {
    RTV_NEED_LOOP_DEVICES();
    constexpr qint64 size = 64 * MiB;
    const std::string disk = makeRandomImage(m_tmp.path() + "/disk.img", size);
    ASSERT_FALSE(disk.empty());
    rtv::test::LoopDevice loop(disk);
    ASSERT_FALSE(loop.path().empty());
    ASSERT_EQ(rtv::test::runCommand("mkfs.vfat -F 32 -n CLEANME " + loop.path() + " >/dev/null").status, 0);
    OnlyLoopDevice only(loop.path(), m_tmp.path());
    ASSERT_TRUE(only.ok());

    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // The dialog runs as it does for a user (its own event loop); the test
    // picks the drive, ticks ALL and presses Start with the mouse, and closes
    // the dialog with Escape once the closing box has been answered.
    int visits = 0;
    QString itemText;
    QList<int> progress;
    setModalHook([&](QDialog& d) -> int {
        auto* clean = qobject_cast<CleanDriveDialog*>(&d);
        if (!clean) {
            const int r = answer(d);
            auto* box = qobject_cast<QMessageBox*>(&d);
            if (box && box->windowTitle() == "Drive Cleaning Complete")
                if (QWidget* owner = box->parentWidget())
                    QTimer::singleShot(0, owner, [owner] { QTest::keyClick(owner, Qt::Key_Escape); });
            return r;
        }
        if (++visits > 1) return int(QDialog::Rejected); // the second click only has to arrive
        QObject::connect(clean->ProgressBar, &QProgressBar::valueChanged, clean, [&, clean](int v) {
            if (clean->ProgressBar->isVisible()) progress << v;
        });
        QTimer::singleShot(0, clean, [&, clean] {
            const int item = itemNaming(*clean, loop.path());
            if (item < 0) return;
            itemText = clean->cbSelectDrive->itemText(item);
            clean->cbSelectDrive->setCurrentIndex(item);
            QTest::mouseClick(clean->chkEraseAll, Qt::LeftButton, {}, QPoint(6, clean->chkEraseAll->height() / 2));
            QTest::mouseClick(clean->imgScan, Qt::LeftButton);
        });
        // Should the wipe never end, stop it and let the test fail below.
        QTimer::singleShot(120000, clean, [clean] {
            CleaningActive = false;
            QTimer::singleShot(10000, clean, [clean] { clean->hide(); });
        });
        return clean->exec();
    });
    QTest::mouseClick(w.cleanCommand(), Qt::LeftButton);
    ASSERT_EQ(visits, 1);

    EXPECT_EQ(itemText.toStdString(), "Unassigned - " + loop.path() + " (64.00 MB)");
    ASSERT_GE(m_boxes.size(), 2) << m_boxes.join(" | ").toStdString();
    EXPECT_EQ(m_boxes[0].toStdString(), "Are you sure you want to secure erase ALL data on selected drive?\n\n"
                          "Device: " + loop.path() + "\nVolume name: CLEANME\nSize: 64.00 MB (67108864 bytes)");
    EXPECT_EQ(m_boxes[1].toStdString(), "All data on Drive Unassigned (" + loop.path() + ") has been securely erased.");
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progress.contains(100)) << progress.size();
    std::ifstream in(loop.path(), std::ios::binary);
    std::vector<char> all(static_cast<size_t>(size), 1);
    in.read(all.data(), size);
    EXPECT_EQ(in.gcount(), size);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](char c) { return c == 0; }));

    // The window still takes the mouse: the command opens the dialog again.
    QTest::mouseClick(w.cleanCommand(), Qt::LeftButton);
    EXPECT_EQ(visits, 2);
}
