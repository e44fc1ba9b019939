// Recover File and the destination box: nothing is made on the drive files
// come from before the same-disk question is answered, and each question is
// asked once.
#include "main_window_fixture.h"

#include "support/fixture_files.h"
#include "support/loop_devices.h"

#include <QApplication>
#include <QFile>

using namespace uitest;

namespace {

// The deleted file of the NTFS volume below, and one that stays.
constexpr const char* DeletedName = "holiday.jpg";
constexpr const char* KeptName = "notes.txt";

QByteArray patterned(int size, char seed) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = char(seed + i * 7 + (i >> 8));
    return data;
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

TEST_F(MainWindowTest, ANewFolderOnTheScannedVolumeIsMadeOnlyAfterTheSameDiskQuestion) {
    RTV_SKIP_UNLESS_POSSIBLE(rtv::test::loopDevicesUnavailable());
    // An NTFS volume on a loop device with one file deleted through ntfs-3g.
    const std::string image = (m_tmp.path() + "/ntfs.img").toStdString();
    ASSERT_EQ(rtv::test::runCommand("truncate -s 16M " + rtv::test::shellQuote(image)).status, 0);
    ASSERT_EQ(rtv::test::runCommand("mkntfs -F -Q -q " + rtv::test::shellQuote(image)).status, 0);
    rtv::test::LoopDevice loop(image);
    ASSERT_FALSE(loop.path().empty());
    const std::string mp = (m_tmp.path() + "/mnt").toStdString();
    {
        rtv::test::FuseMount mount(loop.path(), mp, true);
        ASSERT_TRUE(mount.ok()) << mount.error();
        const QString dir = QString::fromStdString(mp);
        ASSERT_TRUE(writeFile(dir + "/" + DeletedName, patterned(40000, 'j')));
        ASSERT_TRUE(writeFile(dir + "/" + KeptName, patterned(3000, 't')));
        ASSERT_TRUE(QFile::remove(dir + "/" + DeletedName));
        ASSERT_TRUE(mount.unmount());
    }
    // Mounted again, as the user has it while recovering.
    rtv::test::FuseMount mount(loop.path(), mp, true);
    ASSERT_TRUE(mount.ok()) << mount.error();
    const std::string before = rtv::test::sha256OfFile(loop.path());
    ASSERT_FALSE(before.empty());

    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(w.addImage(QString::fromStdString(loop.path())));
    w.startScan();
    ASSERT_TRUE(listedNames(w).contains(DeletedName)) << statusText(w).toStdString();
    const int row = [&] {
        for (int r = 0; r < w.fileModel()->rowCount(); ++r)
            if (w.fileModel()->fileAt(r)->FileName.view() == DeletedName) return r;
        return -1;
    }();
    ASSERT_GE(row, 0);
    clickCheckBox(w.fileView(), row);
    ASSERT_EQ(w.fileModel()->fileAt(row)->Checked, 1);

    // A folder that does not exist yet, two levels below the mount point.
    // The user would have it made, but not on the disk recovered from.
    const QString target = QString::fromStdString(mp) + "/Recovered/Photos";
    setModalHook([this](QDialog& d) {
        const int answered = answer(d);
        if (!qobject_cast<QMessageBox*>(&d)) return answered;
        return int(m_boxes.last().startsWith("We STRONGLY") ? QMessageBox::No : QMessageBox::Yes);
    });
    const struct {
        const char* how;
        std::function<void()> recover;
    } ways[] = {
        {"Ctrl+R in the destination box", [&] { QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier); }},
        {"leaving the box, then Recover File",
         [&] {
             w.fileView()->setFocus(); // the box's own check runs now
             QApplication::processEvents();
             w.recoverCommand();
         }},
    };
    for (const auto& way : ways) {
        m_boxes.clear();
        w.destinationEdit()->setFocus();
        w.destinationEdit()->setText(target);
        way.recover();
        // The same-disk question comes first, and No ends it there.
        EXPECT_EQ(m_boxes.size(), 1) << way.how << ": " << m_boxes.join(" | ").toStdString();
        EXPECT_TRUE(m_boxes.value(0).startsWith("We STRONGLY recommend restoring files to a different disk"))
            << way.how << ": " << m_boxes.join(" | ").toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(mp) + "/Recovered")) << way.how;
        EXPECT_EQ(w.fileModel()->fileAt(row)->Checked, 1) << way.how;
    }

    // Not one byte of the volume changed, and the deleted file is still there.
    ASSERT_EQ(rtv::test::runCommand("sync").status, 0);
    EXPECT_EQ(rtv::test::sha256OfFile(loop.path()), before);
    w.startScan();
    EXPECT_TRUE(listedNames(w).contains(DeletedName)) << statusText(w).toStdString();
    w.close();
}

TEST_F(MainWindowTest, CtrlRInTheDestinationBoxAsksToMakeTheFolderOnce) {
    // As exec() does, each box takes the focus from the window, and with it
    // from the destination box.
    setModalHook([this](QDialog& d) {
        d.show();
        QApplication::setActiveWindow(&d);
        QApplication::processEvents();
        return answer(d);
    });
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showAndScan(w));
    QApplication::setActiveWindow(&w);
    ASSERT_GT(w.fileModel()->rowCount(), 0);
    clickCheckBox(w.fileView(), 0);
    const QString name = w.fileModel()->index(0, 0).data().toString();
    const QString target = m_tmp.path() + "/new/folder";

    w.destinationEdit()->setFocus();
    w.destinationEdit()->setText(target);
    m_boxAnswer = QMessageBox::Yes;
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(m_boxes.filter("The path specified does not exist.").size(), 1) << m_boxes.join(" | ").toStdString();
    EXPECT_TRUE(filesBelow(target).contains(name)) << statusText(w).toStdString();
    EXPECT_EQ(Settings.DestinationPath, target.toStdString());
}

} // namespace
