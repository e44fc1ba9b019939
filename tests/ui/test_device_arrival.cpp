// Storage devices arriving and leaving while the main window runs: before
// any results (ticked at once), with results listed (the rescan question
// after 1.5 s), during a scan (the drive forgotten, its files kept), and a
// real loop device seen through the system's notifications.
#include "ui/device_arrival.h"

#include "main_window_fixture.h"
#include "support/missing_equipment.h"

#include <QProcess>
#include <QSignalSpy>

#include <unistd.h>

using namespace uitest;
using platform::BlockDeviceEvent;

namespace {

BlockDeviceEvent event(BlockDeviceEvent::Kind kind, const std::string& dev, const std::string& disk) {
    BlockDeviceEvent e;
    e.EventKind = kind;
    e.DevicePath = dev;
    e.Disk = disk;
    e.Partition = dev != disk;
    return e;
}

// Names a drive entry of `image` the way the tree shows it.
QTreeWidgetItem* driveItemOf(MainWindow& w, const QString& image) {
    QTreeWidgetItem* root = w.driveTree()->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        int index = root->child(i)->data(0, Qt::UserRole + 2).toInt();
        if (index >= 0 && index < int(DriveList.size()) && QString::fromStdString(DriveList[index].Parent) == image)
            return root->child(i);
    }
    return nullptr;
}

// Removes the drive during the scan, from the first status line the scan writes.
class RemovingWindow : public MainWindow {
public:
    QString removeDuringScan;
    int addLine(std::string_view text, int kind, bool showDialog) override {
        int r = MainWindow::addLine(text, kind, showDialog);
        if (!removeDuringScan.isEmpty() && scanning() && QThread::currentThread() == thread()) {
            QString device = std::exchange(removeDuringScan, {});
            driveRemoved({device}, {device});
        }
        return r;
    }
};

} // namespace

TEST(DeviceArrivalSource, OneStickWithTwoPartitionsIsOneArrival) {
    DeviceArrival source{DeviceArrival::NoSource{}};
    QSignalSpy arrived(&source, &DeviceArrival::arrived);
    QSignalSpy removed(&source, &DeviceArrival::removed);
    using K = BlockDeviceEvent::Kind;
    source.deliver({event(K::Arrival, "/dev/sdb", "/dev/sdb"), event(K::Arrival, "/dev/sdb1", "/dev/sdb")});
    source.deliver({event(K::Arrival, "/dev/sdb2", "/dev/sdb")});
    ASSERT_TRUE(arrived.wait(3000));
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0][0].toStringList(), QStringList({"/dev/sdb", "/dev/sdb1", "/dev/sdb2"}));
    EXPECT_EQ(arrived[0][1].toStringList(), QStringList({"/dev/sdb1", "/dev/sdb2"}));
    EXPECT_EQ(removed.size(), 0);

    // Suspended (the Clean Drive dialog is open): nothing is reported. The
    // removal of sdb2 while suspended must appear neither on its own nor in
    // the next report, which names sdb1 alone.
    source.setSuspended(true);
    source.deliver({event(K::Removal, "/dev/sdb2", "/dev/sdb")});
    source.setSuspended(false);
    source.deliver({event(K::Removal, "/dev/sdb1", "/dev/sdb"), event(K::Removal, "/dev/sdb", "/dev/sdb")});
    ASSERT_TRUE(removed.wait(3000));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][0].toStringList(), QStringList({"/dev/sdb1", "/dev/sdb"}));
    EXPECT_EQ(removed[0][1].toStringList(), QStringList({"/dev/sdb1"}));
}

TEST_F(MainWindowTest, ArrivalBeforeResultsIsTickedAtOnce) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    // The device appears in the system (here: an image the window has not seen).
    ASSERT_EQ(AddDriveImage(QFileInfo(image).absoluteFilePath().toStdString()), "");
    w.driveArrived({image}, {image});
    EXPECT_TRUE(statusText(w).contains("Drive connected: " + image));
    QTreeWidgetItem* item = driveItemOf(w, image);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->checkState(0), Qt::Checked);
    EXPECT_TRUE(w.pendingDevices().isEmpty());
    EXPECT_EQ(w.devicePromptTicks(), 0);
    EXPECT_TRUE(m_boxes.isEmpty()); // no question

    // Pulled out again while idle: gone from the list and the tree.
    DriveImages.clear();
    w.driveRemoved({image}, {image});
    EXPECT_TRUE(statusText(w).contains("Drive removed: " + image));
    EXPECT_EQ(driveItemOf(w, image), nullptr);
    EXPECT_TRUE(DriveList.empty());
}

TEST_F(MainWindowTest, ArrivalWithResultsAsksToRescanWhenIdle) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    ASSERT_TRUE(w.addImage(image));
    w.startScan();
    ASSERT_GT(FoundCount, 0);
    const int found = FoundCount;

    m_boxAnswer = QMessageBox::No;
    w.driveArrived({"/dev/sdx1"}, {"/dev/sdx1"});
    EXPECT_EQ(w.devicePromptTicks(), 15); // 1.5 s of 100 ms ticks
    EXPECT_EQ(FoundCount, found);          // nothing refreshed yet
    // Counting down, and no question before the count is out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.devicePromptTicks() <= 2; }, 5000));
    EXPECT_TRUE(m_boxes.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.isEmpty(); }, 5000));
    EXPECT_EQ(w.devicePromptTicks(), 0);
    EXPECT_EQ(m_boxes.last(), "A new Mass Storage Device has been detected. Do you wish to rescan?");
    EXPECT_EQ(FoundCount, found); // No: results stay
    EXPECT_EQ(w.pendingDevices(), QStringList({"/dev/sdx1"}));

    // Yes: the drives are refreshed and scanned again.
    m_boxes.clear();
    m_boxAnswer = QMessageBox::Yes;
    int summaries = m_summaries.size();
    w.driveArrived({"/dev/sdx2"}, {"/dev/sdx2"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_summaries.size() > summaries; }, 10000));
    EXPECT_EQ(m_boxes.size(), 1);
    EXPECT_EQ(FoundCount, found);
}

TEST_F(MainWindowTest, RemovalDuringAScanKeepsTheFilesWithoutADrive) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    RemovingWindow w;
    ASSERT_TRUE(w.addImage(image));
    const std::string parent = QFileInfo(image).absoluteFilePath().toStdString();
    w.removeDuringScan = QString::fromStdString(parent);
    w.startScan();
    EXPECT_TRUE(w.removeDuringScan.isEmpty()); // it did run during the scan
    EXPECT_TRUE(statusText(w).contains("Drive removed: "));
    ASSERT_GT(FoundCount, 0);
    for (int32_t i = 0; i < FoundCount; ++i) EXPECT_EQ(FoundFiles[size_t(i)]->DriveIndex, RemovedDriveIndex);
    EXPECT_EQ(RemovedDriveIndex, 255);
    for (const DriveInfo& d : DriveList) EXPECT_NE(d.Parent, parent);
    // They stay among the results, but a drive that is gone cannot be read:
    // the view leaves them out.
    EXPECT_EQ(w.fileModel()->rowCount(), 0);
    EXPECT_EQ(driveItemOf(w, image), nullptr);
}

TEST_F(MainWindowTest, LoopDeviceArrivesAndLeavesThroughTheSystem) {
    if (geteuid() != 0) SKIP_FOR_MISSING("attaching a loop device needs root");
    if (QProcess::execute("losetup", {"--version"}) != 0) SKIP_FOR_MISSING("no losetup");
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    DriveSources.System = true; // the loop device is one of the system's disks
    DeviceArrival::setSystemSourceEnabled(true);
    MainWindow w;
    DeviceArrival::setSystemSourceEnabled(false);
    ASSERT_STRNE(w.deviceArrival()->source(), "none");
    QProcess attach;
    attach.start("losetup", {"-f", "--show", "-r", "-P", image});
    ASSERT_TRUE(attach.waitForFinished(10000));
    const QString loop = QString::fromUtf8(attach.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(loop.startsWith("/dev/loop")) << attach.readAllStandardError().toStdString();
    struct Detach {
        QString dev;
        ~Detach() { QProcess::execute("losetup", {"-d", dev}); }
    } detach{loop};

    ASSERT_TRUE(QTest::qWaitFor([&] { return statusText(w).contains("Drive connected: " + loop); }, 10000))
        << statusText(w).toStdString();
    // No results yet: the new drive is in the list at once, ticked.
    auto entry = [&]() -> const DriveInfo* {
        for (const DriveInfo& d : DriveList)
            if (QString::fromStdString(d.VolumeName) == loop) return &d;
        return nullptr;
    };
    ASSERT_NE(entry(), nullptr);
    EXPECT_TRUE(entry()->Selected);
    EXPECT_EQ(entry()->FsKind, FsFat);

    ASSERT_EQ(QProcess::execute("losetup", {"-d", loop}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusText(w).contains("Drive removed: " + loop); }, 10000))
        << statusText(w).toStdString();
    EXPECT_EQ(entry(), nullptr);
    DriveSources.System = false;
}

TEST_F(MainWindowTest, ABurstOfArrivalsIsOneQuestionAndNoneOverADialog) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    ASSERT_TRUE(w.addImage(image));
    w.startScan();
    ASSERT_GT(FoundCount, 0);

    // Four devices arrive, 0.4 s apart, while a dialog (the wizard, say)
    // is open and stays open 2 s past the last: no question over it.
    QStringList questions;
    int boxesWhileOpen = -1;
    setModalHook([&](QDialog& d) {
        if (auto* box = qobject_cast<QMessageBox*>(&d)) {
            questions << box->text();
            return int(QMessageBox::No);
        }
        for (int i = 1; i <= 4; ++i) {
            const QString dev = QString("/dev/sdx%1").arg(i);
            w.driveArrived({dev}, {dev});
            QTest::qWait(400);
        }
        QTest::qWait(2000);
        boxesWhileOpen = questions.size();
        return int(QDialog::Rejected);
    });
    QDialog wizard;
    runModal(wizard);
    EXPECT_EQ(boxesWhileOpen, 0);
    // Once it is closed: one question for the four, and no other after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty(); }, 5000));
    QTest::qWait(2500);
    EXPECT_EQ(questions.size(), 1) << questions.join('\n').toStdString();
    EXPECT_EQ(w.devicePromptTicks(), 0);
}
