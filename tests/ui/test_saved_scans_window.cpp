// The window's rating-reason column, Save Scan / Open Scan and the recovery
// report it offers to open; screenshots of the column and of the report page.
#include "main_window_fixture.h"

#include "scan/recovery_report.h"

#include <QFile>
#include <QHeaderView>
#include <QTextBrowser>

namespace uitest {

namespace {

// Finds the row whose Name cell, trimmed of surrounding whitespace, equals name; returns -1 when
// there is none.
int rowNamed(const MainWindow& w, const QString& name) {
    for (int r = 0; r < w.fileModel()->rowCount(); ++r)
        if (w.fileModel()->index(r, FileListModel::Name).data().toString().trimmed() == name) return r;
    return -1;
}

// A missing row gives "(not listed)", so a failing expectation names the problem instead of
// reading an invalid index.
QString reasonOf(const MainWindow& w, const QString& name) {
    const int r = rowNamed(w, name);
    return r < 0 ? QString("(not listed)") : w.fileModel()->index(r, FileListModel::Reason).data().toString();
}

} // namespace

TEST_F(MainWindowTest, TheReasonColumnSaysWhoTookTheClustersAndASavedScanOpensWithoutAScan) {
    const QString image = uitest::unpack(fixturePath("ntfs/ntfs-reused.img.zst"), m_tmp.path());
    ASSERT_FALSE(image.isEmpty());
    const QString shots = QString(RETROVO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(shots);
    // The first window saves the scan here, and the second and third windows read it back.
    const QString saved = m_tmp.path() + "/reused.rtvscan";
    QStringList names;
    {
        MainWindow w;
        w.resize(1400, 600);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(w.addImage(image));
        w.startScan();
        EXPECT_EQ(w.fileModel()->headerData(FileListModel::Reason, Qt::Horizontal, Qt::DisplayRole).toString(),
                  "Why");
        EXPECT_EQ(reasonOf(w, "photo.jpg"), "2 of 12 clusters now used by \\Users\\ann\\new.docx");
        EXPECT_EQ(reasonOf(w, "spare.bin"), "clusters free");
        QTest::qWait(30);
        EXPECT_TRUE(w.grab().save(shots + "/rating_reasons.png"));
        names = listedNames(w);
        ASSERT_TRUE(w.saveScanTo(saved)) << statusText(w).toStdString();
    }
    // Each block builds its own MainWindow, which is destroyed at the block's closing brace;
    // ClearResults runs between the blocks.
    ClearResults();
    {
        // A new start of the window: the saved scan fills the list as the
        // scan did, reasons and all.
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(w.openSavedScan(saved)) << statusText(w).toStdString();
        EXPECT_EQ(listedNames(w), names);
        EXPECT_EQ(reasonOf(w, "photo.jpg"), "2 of 12 clusters now used by \\Users\\ann\\new.docx");
        // The status must not report a finished scan, showing the list came from the saved file
        // alone.
        EXPECT_FALSE(statusText(w).contains("Scan complete")) << "it scanned";

        // Recovered from the saved scan: the summary offers the report page.
        w.selectAllBox()->click();
        QUrl opened;
        // The URL opener and modal hook stand in for the browser and the dialogs. The summary
        // dialog's report button is clicked and its URL captured, while every other dialog gets
        // the fixture's answer.
        setUrlOpener([&](const QUrl& u) {
            opened = u;
            return true;
        });
        setModalHook([&](QDialog& d) {
            if (auto* summary = qobject_cast<SummaryWindow*>(&d)) {
                auto* report = summary->findChild<QPushButton*>("reportButton");
                EXPECT_NE(report, nullptr);
                if (report) report->click();
                return int(QDialog::Accepted);
            }
            return answer(d);
        });
        w.recoverCommand();
        // The opener is removed right after recovery so it does not outlive the captured reference
        // to opened.
        setUrlOpener(nullptr);
        ASSERT_FALSE(LastRecoveryReport.html.empty()) << statusText(w).toStdString();
        EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(LastRecoveryReport.html)));
        QFile page(QString::fromStdString(LastRecoveryReport.html));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        QTextBrowser view;
        view.resize(1100, 300);
        view.setHtml(QString::fromUtf8(page.readAll()));
        EXPECT_TRUE(view.toPlainText().contains("photo.jpg"));
        view.show();
        QTest::qWait(30);
        EXPECT_TRUE(view.grab().save(shots + "/recovery_report.png"));
    }
    ClearResults();
    {
        // The image changed since: the saved scan is refused and says why.
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // XOR with 0x55 always changes the byte at offset 4096, so the image on disk no longer
        // matches the one that was scanned.
        f.seek(4096);
        const char b = f.peek(1).at(0);
        f.write(QByteArray(1, char(b ^ 0x55)));
        f.close();
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // Cleared so that only the message boxes raised by this open are counted.
        m_boxes.clear();
        EXPECT_FALSE(w.openSavedScan(saved));
        ASSERT_EQ(m_boxes.size(), 1);
        EXPECT_TRUE(m_boxes[0].contains("is not the disk this scan was saved from")) << m_boxes[0].toStdString();
        // A refused scan must leave the list empty.
        EXPECT_EQ(w.fileModel()->rowCount(), 0);
    }
}

} // namespace uitest
