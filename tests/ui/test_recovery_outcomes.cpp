// What the window says after a recovery: the summary counts files written
// exactly, partial, overwritten, failed and left by Stop, each file's status
// line says what became of it, and what was not written stays ticked.
#include "main_window_fixture.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace uitest {

namespace {

MainWindow* g_window = nullptr;

// Stop is clicked as soon as the first file is said to be written.
void clickStopAfterFirstFile(std::string_view line) {
    if (g_window && line.starts_with("Restored successfully: ")) {
        MainWindow* w = std::exchange(g_window, nullptr);
        w->stopButton()->click();
    }
}

// The rows of the list whose box is ticked, by name.
QStringList tickedNames(const MainWindow& w) {
    QStringList names;
    for (int r = 0; r < w.fileModel()->rowCount(); ++r)
        if (w.fileModel()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked)
            names << w.fileModel()->index(r, 0).data().toString();
    names.sort();
    return names;
}

} // namespace

TEST_F(MainWindowTest, StopIsNotCelebratedAndLeavesTheRestTicked) {
    const QJsonArray answers = uitest::answerFiles(uitest::fixturePath("ui/ui-deleted.json"));
    QStringList deleted;
    for (const QJsonValue& v : answers)
        if (v.toObject().value("deleted").toBool()) deleted << v.toObject().value("name").toString();
    deleted.sort();
    ASSERT_EQ(deleted.size(), 3);

    // Stop after the first file: one written, two never tried and still
    // ticked; the summary says the recovery stopped.
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showAndScan(w));
    w.selectAllBox()->click();
    g_window = &w;
    setStatusRecorder(&clickStopAfterFirstFile);
    w.recoverCommand();
    setStatusRecorder(nullptr);
    EXPECT_EQ(g_window, nullptr) << "Stop was never clicked";
    const QString status = statusText(w);
    EXPECT_EQ(status.count("Restored successfully"), 1) << status.toStdString();
    EXPECT_TRUE(status.contains("Undelete process interrupted"));
    EXPECT_TRUE(status.contains("Recovery summary: 3 files, 1 exact, 0 partial, 0 overwritten, 0 failed, "
                                "2 not attempted"))
        << status.toStdString();
    ASSERT_EQ(m_summaries.size(), 2);
    const QString summary = m_summaries[1];
    EXPECT_FALSE(summary.contains("We have recovered")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("stopped")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("<b>2</b> not attempted")) << summary.toStdString();
    EXPECT_EQ(uitest::filesBelow(m_out).size(), 1);
    EXPECT_EQ(tickedNames(w).size(), 2);
    // Recovering again writes the two that were left, and only those.
    w.recoverCommand();
    EXPECT_EQ(uitest::filesBelow(m_out).keys(), deleted);
    ASSERT_EQ(m_summaries.size(), 3);
    EXPECT_TRUE(m_summaries[2].contains("We have recovered")) << m_summaries[2].toStdString();
    EXPECT_TRUE(tickedNames(w).isEmpty());
}

TEST_F(MainWindowTest, APartialFileIsCountedAndStaysTicked) {
    // The NTFS image whole, then cut 1 MiB into big.bin's data: big.bin is
    // kept partial, every other file comes back as before or not at all.
    const QString image = uitest::unpack(fixturePath("ntfs/ntfs-deleted.img.zst"), m_tmp.path());
    ASSERT_FALSE(image.isEmpty());
    const QString whole = m_tmp.path() + "/whole";
    QMap<QString, QString> before;
    {
        Settings.DestinationPath = whole.toStdString();
        QDir().mkpath(whole);
        SaveSettings();
        MainWindow w;
        w.show();
        w.destinationEdit()->setText(whole);
        ASSERT_TRUE(w.addImage(image));
        w.startScan();
        w.selectAllBox()->click();
        w.recoverCommand();
        ASSERT_EQ(m_summaries.size(), 2);
        EXPECT_TRUE(m_summaries[1].contains("We have recovered")) << m_summaries[1].toStdString();
        before = uitest::filesBelow(whole);
    }
    ASSERT_TRUE(before.contains("big.bin"));
    QFile big(before["big.bin"]);
    ASSERT_TRUE(big.open(QIODevice::ReadOnly));
    const QByteArray head = big.read(4096);
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const qsizetype at = f.readAll().indexOf(head);
        ASSERT_GT(at, 0);
        f.close();
        ASSERT_TRUE(QFile::resize(image, at + (1 << 20)));
    }
    Settings.DestinationPath = m_out.toStdString();
    SaveSettings();
    m_summaries.clear();
    MainWindow w;
    w.show();
    w.destinationEdit()->setText(m_out);
    ASSERT_TRUE(w.addImage(image));
    w.startScan();
    w.selectAllBox()->click();
    w.recoverCommand();
    // Sorted by what is below the destination now.
    int exact = 0, partial = 0, failed = 0;
    const QMap<QString, QString> after = uitest::filesBelow(m_out);
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key())) ++failed;
        else if (uitest::sha256Of(after[it.key()]) == uitest::sha256Of(it.value())) ++exact;
        else ++partial;
    }
    EXPECT_GE(partial, 1);
    const QString status = statusText(w);
    EXPECT_TRUE(status.contains(QDir::toNativeSeparators(m_out + "/big.bin") + " (")) << status.toStdString();
    EXPECT_TRUE(status.contains(QString("Recovery summary: %1 files, %2 exact, %3 partial, 0 overwritten, %4 failed, "
                                        "0 not attempted")
                                    .arg(before.size())
                                    .arg(exact)
                                    .arg(partial)
                                    .arg(failed)))
        << status.toStdString();
    ASSERT_EQ(m_summaries.size(), 2);
    const QString summary = m_summaries[1];
    EXPECT_FALSE(summary.contains("We have recovered")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString("<b>%1</b> partial").arg(partial))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString("<b>%1</b> failed").arg(failed))) << summary.toStdString();
    // What was not written whole stays ticked, to be tried again from a
    // better copy.
    EXPECT_EQ(tickedNames(w).size(), partial + failed);
    EXPECT_TRUE(tickedNames(w).contains("big.bin"));
}

TEST_F(MainWindowTest, AnOverwrittenFileIsWrittenButNotCalledRestored) {
    // fat12.img holds one deleted file whose clusters a newer file took.
    const QString image = m_tmp.path() + "/fat12.img";
    QProcess xz;
    xz.setStandardOutputFile(image);
    xz.start("xz", {"-dc", fixturePath("fat/fat12.img.xz")});
    ASSERT_TRUE(xz.waitForFinished(30000) && xz.exitCode() == 0);
    MainWindow w;
    w.show();
    ASSERT_TRUE(w.addImage(image));
    w.startScan();
    w.selectAllBox()->click();
    w.recoverCommand();
    const QString victim = QDir::toNativeSeparators(m_out + "/_ictim.bin");
    const QString status = statusText(w);
    EXPECT_TRUE(status.contains("Restored, but its content is most likely another file's (rated Overwritten): " +
                                victim))
        << status.toStdString();
    EXPECT_FALSE(status.contains("Restored successfully: " + victim)) << status.toStdString();
    EXPECT_TRUE(QFile::exists(victim));
    ASSERT_EQ(m_summaries.size(), 2);
    EXPECT_FALSE(m_summaries[1].contains("We have recovered")) << m_summaries[1].toStdString();
    EXPECT_TRUE(m_summaries[1].contains("<b>1</b> overwritten")) << m_summaries[1].toStdString();
    // Written whole, so no longer ticked.
    EXPECT_TRUE(tickedNames(w).isEmpty());
}

TEST_F(MainWindowTest, AReadOnlyDestinationNamesEachFileAndKeepsItsTick) {
    const QString ro = m_tmp.path() + "/ro";
    ASSERT_TRUE(QDir().mkpath(ro));
    // Root writes through file modes: it gets a read-only file system.
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "ro,size=1m", "rtv-test", ro}), 0);
    else
        ASSERT_TRUE(QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    struct Unmount {
        QString dir;
        bool root;
        ~Unmount() {
            if (root) QProcess::execute("umount", {dir});
            else QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } unmount{ro, root};
    Settings.DestinationPath = ro.toStdString();
    Settings.KeepFolders = true;
    SaveSettings();

    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showAndScan(w));
    w.destinationEdit()->setText(ro);
    w.selectAllBox()->click();
    const QStringList ticked = tickedNames(w);
    ASSERT_EQ(ticked.size(), 3);
    m_boxes.clear();
    w.recoverCommand();
    const QString status = statusText(w);
    const QString why = root ? "Read-only file system" : "Permission denied";
    // The file in a folder is named by its own path, not its folder's
    // parent's.
    for (const QString& path : {"/docs/Quarterly Report.txt", "/Meeting Notes.txt", "/Sunset Beach.png"})
        EXPECT_TRUE(status.contains("Error: " + why + ": " + QDir::toNativeSeparators(ro + path)))
            << path.toStdString() << "\n"
            << status.toStdString();
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString(); // one summary, not a box per file
    ASSERT_EQ(m_summaries.size(), 2);
    EXPECT_FALSE(m_summaries[1].contains("We have recovered")) << m_summaries[1].toStdString();
    EXPECT_TRUE(m_summaries[1].contains("<b>3</b> failed")) << m_summaries[1].toStdString();
    // Still ticked, to be recovered elsewhere.
    EXPECT_EQ(tickedNames(w), ticked);
}

} // namespace uitest
