// The main window driven as a user would: add a disk image, scan it, browse
// the trees, filter, tick and recover; plus the close query and the
// screenshots of the window, the filter dialog and a picture preview.
#include "main_window_fixture.h"

#include <QHeaderView>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include "ui/thumbnail_view.h"
#include "ui/texts.h"

#include <algorithm>
#include <map>

#include <functional>
#include <memory>

using namespace uitest;

TEST_F(MainWindowTest, ScanBrowseFilterTickAndRecoverAnImage) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    QJsonArray answers = uitest::answerFiles(uitest::fixturePath("ui/ui-deleted.json"));
    ASSERT_EQ(answers.size(), 5);

    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // The image's volume comes into the drive tree, ticked for the scan.
    ASSERT_TRUE(w.addImage(image));
    QTreeWidgetItem* drives = w.driveTree()->topLevelItem(0);
    ASSERT_EQ(drives->childCount(), 1);
    EXPECT_TRUE(drives->child(0)->text(0).startsWith("ui-deleted.img")) << drives->child(0)->text(0).toStdString();
    EXPECT_EQ(drives->child(0)->checkState(0), Qt::Checked);
    EXPECT_FALSE(w.addImage(m_tmp.path() + "/no-such.img"));

    w.startScan();
    QString status = statusText(w);
    // Named as the drive list names it, not by its internal window name.
    EXPECT_TRUE(status.contains("Scan ui-deleted.img (FAT16) ...")) << status.toStdString();
    EXPECT_TRUE(status.contains("Scan Complete. Files with potentially recoverable content: 3")) << status.toStdString();
    EXPECT_FALSE(status.contains("Building list")); // removed once the list is built
    ASSERT_EQ(m_summaries.size(), 1);
    EXPECT_TRUE(m_summaries[0].contains("Successfully found <b>3</b> files. <b>1</b> are PHOTO related files.<br><b>2</b> "
                                        "are DOCUMENT related files. <b>0</b> are miscellaneous files."))
        << m_summaries[0].toStdString();
    EXPECT_EQ(w.scanStep()->state(), 4);
    EXPECT_EQ(w.recoverStep()->state(), 2);

    // The folder root lists every deleted file, and only those.
    EXPECT_EQ(listedNames(w), QStringList({"Meeting Notes.txt", "Quarterly Report.txt", "Sunset Beach.png"}));

    // Folder tree: the drive node lists its root folder, "docs" its own file.
    QTreeWidgetItem* root = w.folderTree()->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* driveNode = root->child(0);
    w.folderTree()->setCurrentItem(driveNode);
    EXPECT_EQ(listedNames(w), QStringList({"Meeting Notes.txt", "Sunset Beach.png"}));
    driveNode->setExpanded(true);
    QTreeWidgetItem* docs = childNamed(driveNode, "DOCS");
    if (!docs) docs = childNamed(driveNode, "docs");
    ASSERT_NE(docs, nullptr);
    w.folderTree()->setCurrentItem(docs);
    EXPECT_EQ(listedNames(w), QStringList({"Quarterly Report.txt"}));

    // Type tree: every node lists as many files as its caption counts.
    QTreeWidgetItem* types = w.typeTree()->topLevelItem(0);
    ASSERT_GT(types->childCount(), 0);
    int checkedNodes = 0;
    std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* n = node->child(i);
            w.typeTree()->setCurrentItem(n);
            QString t = n->text(0);
            int open = t.lastIndexOf('('), close = t.lastIndexOf(')');
            ASSERT_GT(open, 0) << t.toStdString();
            EXPECT_EQ(w.fileModel()->rowCount(), t.mid(open + 1, close - open - 1).toInt()) << t.toStdString();
            ++checkedNodes;
            visit(n);
        }
    };
    visit(types);
    EXPECT_GE(checkedNodes, 2);

    // Back to everything; the filter narrows by name and comes off again.
    w.folderTree()->setCurrentItem(root);
    EXPECT_EQ(w.fileModel()->rowCount(), 3);
    m_filterAction = [](FilterDialog& d) {
        d.NameHTMLCheckBox->setChecked(true);
        d.NameAdvEdit->setText("REPORT");
        d.tbSetClick();
    };
    w.filterClick();
    EXPECT_EQ(listedNames(w), QStringList({"Quarterly Report.txt"}));
    EXPECT_EQ(w.filterCommand()->text(), "FILTER ON");
    m_filterAction = [](FilterDialog& d) {
        EXPECT_TRUE(d.NameHTMLCheckBox->isChecked()); // loaded from the filter
        EXPECT_EQ(d.NameAdvEdit->text(), "REPORT");
        d.tbClearClick();
    };
    w.filterClick();
    EXPECT_EQ(w.fileModel()->rowCount(), 3);
    EXPECT_EQ(w.filterCommand()->text(), "FILTER");

    // Tick everything with the select-all box.
    EXPECT_TRUE(w.totalLabel()->isHidden());
    w.selectAllBox()->click();
    int64_t sum = 0;
    for (const QJsonValue& v : answers)
        if (v.toObject().value("deleted").toBool()) sum += v.toObject().value("size").toInteger();
    EXPECT_EQ(ListState.SelectedSize, uint64_t(sum));
    EXPECT_FALSE(w.totalLabel()->isHidden());
    EXPECT_TRUE(w.totalLabel()->text().startsWith("Total file size:"));

    // Recover them: each deleted file comes back byte for byte.
    w.recoverCommand();
    status = statusText(w);
    EXPECT_TRUE(status.contains("Start undelete"));
    EXPECT_TRUE(status.contains("End undelete"));
    EXPECT_EQ(status.count("Restored successfully"), 3) << status.toStdString();
    QMap<QString, QString> written = uitest::filesBelow(m_out);
    for (const QJsonValue& v : answers) {
        QJsonObject f = v.toObject();
        if (!f.value("deleted").toBool()) {
            EXPECT_FALSE(written.contains(f.value("name").toString()));
            continue;
        }
        QString name = f.value("name").toString();
        ASSERT_TRUE(written.contains(name)) << name.toStdString();
        EXPECT_EQ(uitest::sha256Of(written[name]), f.value("sha256").toString()) << name.toStdString();
    }
    ASSERT_EQ(m_summaries.size(), 2);
    EXPECT_TRUE(m_summaries[1].contains("We have recovered"));
    // A recovery unticks what it wrote.
    EXPECT_EQ(ListState.SelectedSize, 0u);
    EXPECT_TRUE(w.totalLabel()->isHidden());
    EXPECT_FALSE(w.selectAllBox()->isChecked());
}

TEST_F(MainWindowTest, RecoverWithoutTicksOrDestinationWritesNothing) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    ASSERT_TRUE(w.addImage(image));
    w.startScan();
    ASSERT_EQ(w.fileModel()->rowCount(), 3);

    w.recoverCommand();
    ASSERT_FALSE(m_boxes.isEmpty());
    EXPECT_TRUE(m_boxes.last().contains("Please select the files you want to recover.")) << m_boxes.last().toStdString();

    uitest::clickCheckBox(w.fileView(), 0);
    Settings.DestinationPath.clear();
    SaveSettings();
    w.destinationEdit()->clear();
    w.recoverCommand();
    EXPECT_EQ(m_boxes.last(), "Please specify destination path");
    EXPECT_TRUE(uitest::filesBelow(m_out).isEmpty());
    EXPECT_GT(ListState.SelectedSize, 0u); // still ticked
}

TEST_F(MainWindowTest, CloseQueryAndExitReminder) {
    Settings.DisableExitPopup = false;
    SaveSettings();
    {
        MainWindow w;
        w.show();
        m_otherAnswer = ExitClosed; // the reminder closed by its system box
        EXPECT_FALSE(w.close());
        EXPECT_EQ(m_others.size(), 1);
        m_otherAnswer = ExitContinue;
        EXPECT_TRUE(w.close());
    }
    ShuttingDown = false; // closing the window ended that run of the program
    // "Start SmartScan" keeps the window open and scans once with the
    // rescan's settings; the previous settings come back afterwards.
    {
        QString image = unpackUiImage();
        ASSERT_FALSE(image.isEmpty());
        static bool smartDuringScan, keepFoldersDuringScan;
        smartDuringScan = false;
        keepFoldersDuringScan = true;
        engineRow("smart").scan = [](TScanThread*) -> int32_t {
            smartDuringScan = Settings.SmartScan;
            keepFoldersDuringScan = Settings.KeepFolders;
            return 1;
        };
        ShuttingDown = false; // the window closed above ended "the program"
        MainWindow w;
        w.show();
        ASSERT_TRUE(w.addImage(image));
        m_otherAnswer = ExitRescanSmart;
        EXPECT_FALSE(w.close());
        QTest::qWait(400); // the deferred action runs the scan
        EXPECT_TRUE(smartDuringScan);
        EXPECT_FALSE(keepFoldersDuringScan);
        EXPECT_FALSE(Settings.SmartScan);
        EXPECT_TRUE(Settings.KeepFolders);
        EXPECT_TRUE(statusText(w).contains("Scan " + QFileInfo(image).fileName()));
        resetEngineTable();
        m_otherAnswer = ExitContinue;
    }
    ShuttingDown = false;
    Settings.DisableExitPopup = true;
    SaveSettings();
    {
        MainWindow w;
        w.show();
        m_others.clear();
        EXPECT_TRUE(w.close());
        EXPECT_TRUE(m_others.isEmpty()); // nothing asked
    }
}

TEST_F(MainWindowTest, StepPicturesFollowThePointer) {
    StepButton b(StepKind::Recover);
    b.resize(100, 80);
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    b.setBaseState(2);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&b, &enter);
    EXPECT_EQ(b.state(), 3);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &leave);
    EXPECT_EQ(b.state(), 2);
    b.setBaseState(6);
    QApplication::sendEvent(&b, &enter);
    EXPECT_EQ(b.state(), 6); // no hover picture when disabled
    int clicks = 0;
    QObject::connect(&b, &StepButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    b.setBaseState(4);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(MainWindowTest, Screenshots) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    QString shots = QString(RETROVO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(shots);
    m_shots = shots;

    MainWindow w;
    w.resize(1000, 680);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.addImage(image));
    w.startScan();
    ASSERT_EQ(w.fileModel()->rowCount(), 3);
    QTest::qWait(50);
    QImage main = w.grab().toImage();
    ASSERT_FALSE(main.isNull());
    EXPECT_TRUE(main.save(shots + "/main_window.png"));

    m_filterAction = [&](FilterDialog& d) {
        d.NameHTMLCheckBox->setChecked(true);
        d.NameAdvEdit->setText("notes");
        d.show();
        QTest::qWait(50);
        QImage dlg = d.grab().toImage();
        EXPECT_FALSE(dlg.isNull());
        EXPECT_TRUE(dlg.save(shots + "/filter_dialog.png"));
        d.reject();
    };
    w.filterClick();
    EXPECT_EQ(w.fileModel()->rowCount(), 3); // cancelled: nothing changed

    int pictureRow = -1;
    for (int r = 0; r < w.fileModel()->rowCount(); ++r)
        if (w.fileModel()->index(r, 0).data().toString().endsWith(".png")) pictureRow = r;
    ASSERT_GE(pictureRow, 0);
    w.fileView()->setCurrentIndex(w.fileModel()->index(pictureRow, 0));
    EXPECT_EQ(w.lowerPane()->currentIndex(), 1); // the preview is in front
    QPixmap pm = w.previewImage()->pixmap();
    ASSERT_FALSE(pm.isNull());
    // The 300 x 200 picture with its 200-pixel information column, scaled
    // down to fit the pane with its proportions kept.
    QSize room = w.previewImage()->parentWidget()->parentWidget()->size();
    EXPECT_LE(pm.width(), room.width()) << pm.width() << "x" << pm.height();
    EXPECT_LE(pm.height(), room.height()) << pm.width() << "x" << pm.height();
    EXPECT_NEAR(double(pm.width()) / pm.height(), 500.0 / 200.0, 0.05);
    QTest::qWait(50);
    QImage preview = w.grab().toImage();
    EXPECT_TRUE(preview.save(shots + "/picture_preview.png"));
}

TEST_F(MainWindowTest, WizardScanRunsWithItsSettingsThenTheOldOnesAreBack) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    Settings.DeepScan = true;
    Settings.KeepFolders = false;
    Settings.SmartScanMask = 1u << 19;
    SaveSettings();
    TProgramSettings before = Settings;

    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.addImage(image));
    EXPECT_EQ(w.scanModeLabel()->text(), "Using: DeepScan");
    bool drivePageTicked = false;
    m_wizardAction = [&](ScanWizard& wz) {
        wz.btnNext->click();
        wz.rbReasonFmt->click();
        wz.btnNext->click();
        wz.rbFS_Same->click();
        wz.btnNext->click();
        wz.rbDataPictures->click();
        wz.btnNext->click();
        wz.rbPerfBalance->click();
        wz.btnNext->click();
        ASSERT_EQ(wz.page(), ScanWizard::tsSelectDrives);
        ASSERT_EQ(w.wizard(), &wz); // device arrival refreshes this tree too
        drivePageTicked = wz.SelectDriveHTMLTreeview->topLevelItem(0)->checkState(0) == Qt::Checked;
        wz.btnNext->click();
        EXPECT_EQ(wz.lBestChoice->text(), "SmartScan");
        EXPECT_EQ(wz.lGoodChoice->text(), "DeepScan");
        wz.btnNext->click(); // Finish
    };
    w.runWizard();
    EXPECT_TRUE(drivePageTicked);
    EXPECT_EQ(w.wizard(), nullptr);
    // The scan starts at the next tick, with the wizard's settings.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_summaries.size() == 1; }, 30000)) << statusText(w).toStdString();
    EXPECT_TRUE(m_settingsAtSummary.SmartScan);
    EXPECT_FALSE(m_settingsAtSummary.DeepScan);
    EXPECT_EQ(m_settingsAtSummary.SmartScanMask, SmartMaskImages); // the picture formats
    EXPECT_FALSE(listedNames(w).filter(QRegularExpression("\\.png$", QRegularExpression::CaseInsensitiveOption)).isEmpty())
        << listedNames(w).join(", ").toStdString();
    // Afterwards the settings from before are back, in memory and stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.scanning() && Settings.DeepScan; }, 10000));
    before.LastUpdateCheck = Settings.LastUpdateCheck; // the window's update check keeps its own date
    EXPECT_EQ(Settings, before);
    Settings = TProgramSettings{};
    LoadSettings();
    EXPECT_EQ(Settings, before);
    EXPECT_EQ(w.scanModeLabel()->text(), "Using: DeepScan");
    SettingsDialog* d = w.settingsDialog();
    d->loadControls();
    EXPECT_TRUE(d->DeepScanHTMLCheckBox->isChecked());
    EXPECT_FALSE(d->ContentHTMLCheckBox->isChecked());

    // Cancel: no scan, nothing changed. A scan would start 100 ms after the
    // wizard closes; none starts or ends within ten times that.
    m_wizardAction = [](ScanWizard& wz) { wz.btnCancel->click(); };
    w.runWizard();
    EXPECT_FALSE(QTest::qWaitFor([&] { return w.scanning() || m_summaries.size() != 1; }, 1000));
    EXPECT_EQ(m_summaries.size(), 1);
    EXPECT_EQ(Settings, before);
}

TEST(BootSectorSave, HexDumpLayout) {
    uint8_t sector[512] = {};
    const char text[] = "MSWIN4.1";
    std::memcpy(sector + 3, text, 8);
    sector[0] = 0xEB;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    QList<QByteArray> lines = MainWindow::sectorHexDump(sector, sizeof sector).split('\n');
    ASSERT_EQ(lines.size(), 33); // 32 lines, each ended by CR LF
    EXPECT_EQ(lines[0], "000: eb 00 00 4d 53 57 49 4e 34 2e 31 00 00 00 00 00  .  MSWIN4.1     \r");
    EXPECT_EQ(lines[31], "1f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 aa" + QByteArray(16, ' ') + "U.\r");
    // A short last line is padded with three blanks per missing byte.
    QByteArray shortDump = MainWindow::sectorHexDump(sector, 3);
    EXPECT_EQ(shortDump, "000: eb 00 00" + QByteArray(39, ' ') + "  .  \r\n");
}

namespace {
std::atomic<bool> g_engineRunning{false};

// An engine that keeps scanning until it is told to stop, reporting from the
// worker as the real ones do.
int32_t untilStopped(TScanThread* thread) {
    g_engineRunning = true;
    ThreadStatus(thread, "stand-in engine running");
    for (int i = 0; i < 20000 && !StopRequested; ++i) {
        ThreadProgress(thread, i % 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_engineRunning = false;
    return 1;
}

// Runs `action` on the window's thread once the stand-in engine runs (on a
// loaded machine the worker may start late), or after ten seconds at most.
void whenEngineRuns(QObject* context, std::function<void()> action) {
    auto* timer = new QTimer(context);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, context, [timer, waited, action] {
        if (!g_engineRunning.load() && ++*waited < 1000) return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start(10);
}
} // namespace

TEST_F(MainWindowTest, StopAndCloseDuringAScan) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    engineRow("fat").scan = untilStopped;
    {
        MainWindow w;
        w.show();
        ASSERT_TRUE(w.addImage(image));
        // The Stop button is clicked while the worker runs; the window keeps
        // handling events meanwhile.
        whenEngineRuns(&w, [&] {
            EXPECT_TRUE(g_engineRunning.load());
            EXPECT_TRUE(w.stopButton()->isEnabled());
            EXPECT_TRUE(w.fileModel()->live());
            EXPECT_EQ(w.scanStep()->caption(), "Stop Scan");
            w.stopButton()->click();
        });
        w.startScan();
        QString status = statusText(w);
        EXPECT_TRUE(status.contains("stand-in engine running")) << status.toStdString();
        EXPECT_TRUE(status.contains("Process interrupted")) << status.toStdString();
        EXPECT_FALSE(w.stopButton()->isEnabled());
        EXPECT_EQ(w.scanStep()->caption(), "Start Scan");

        // Closing during a scan asks first; "No" keeps it running, "Yes"
        // stops it and the window closes once the scan has wound down.
        Settings.DisableExitPopup = true;
        bool closedDuringScan = true;
        whenEngineRuns(&w, [&] {
            m_boxAnswer = QMessageBox::No;
            EXPECT_FALSE(w.close());
            EXPECT_TRUE(g_engineRunning.load());
            m_boxAnswer = QMessageBox::Yes;
            w.close();
            closedDuringScan = !w.isVisible();
        });
        w.startScan();
        EXPECT_FALSE(closedDuringScan);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(m_boxes.join('\n').contains("This will cancel the file scan."));
    }
    resetEngineTable();
}

namespace {
std::atomic<int> g_rowsShown{-1};

// Finds 500 pictures, then 500 notes, then drops 100 of the notes again (a
// better copy of a record turned up), waiting after each step until the
// window lists what it found so far.
int32_t findsInSteps(TScanThread* thread) {
    g_engineRunning = true;
    const DriveInfo& drive = DriveList[size_t(CurrentDrive)];
    auto find = [&](const std::string& name) {
        FileInfo* f = AddFoundFile();
        f->FileName = name;
        f->FolderPath = std::string("?:\\");
        f->ParentNo = RootFolderNo;
        f->DriveIndex = uint8_t(CurrentDrive);
        f->DriveLetter = drive.DriveLetter;
        f->Status = StatusExcellent;
        f->FileSize = 1000;
        f->Created = f->Modified = 45000.5; // 2023-03-15 12:00
        ++FoundCount;
    };
    auto waitShown = [&](int rows) {
        for (int i = 0; i < 5000 && g_rowsShown.load() != rows; ++i) {
            LetFrontEndRun(thread);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    for (int i = 0; i < 500; ++i) find("photo_" + std::to_string(i) + ".jpg");
    waitShown(500);
    for (int i = 0; i < 500; ++i) find("note_" + std::to_string(i) + ".txt");
    waitShown(1000);
    FoundCount -= 100;
    waitShown(900);
    g_engineRunning = false;
    return 1;
}
} // namespace

TEST_F(MainWindowTest, FoundFilesAppearWhileTheScanRuns) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    engineRow("fat").scan = findsInSteps;
    g_rowsShown = -1;
    MainWindow w;
    w.resize(1000, 680);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.addImage(image));
    // What the window showed at each batch while the engine still ran.
    struct Seen {
        int rows;
        QString firstName, lastName, types;
    };
    std::vector<Seen> seen;
    FileListModel* model = w.fileModel();
    auto record = [&] {
        if (!g_engineRunning.load() || !model->live()) return;
        const int rows = model->rowCount();
        QString types;
        for (QTreeWidgetItemIterator it(w.typeTree()); *it; ++it) types += (*it)->text(0) + ";";
        seen.push_back({rows, model->index(0, FileListModel::Name).data().toString(),
                        rows > 0 ? model->index(rows - 1, FileListModel::Name).data().toString() : QString(), types});
        if (rows == 1000) {
            const QString shots = QString(RETROVO_BINARY_DIR) + "/screenshots";
            QDir().mkpath(shots);
            w.repaint();
            EXPECT_TRUE(w.grab().save(shots + "/list_filling.png"));
        }
        g_rowsShown = rows;
    };
    // A batch ends with the copied rows redrawn.
    QObject::connect(model, &QAbstractItemModel::dataChanged, &w, record);
    w.startScan();
    resetEngineTable();

    ASSERT_GE(seen.size(), 3u);
    auto at = [&](int rows) {
        auto it = std::find_if(seen.begin(), seen.end(), [rows](const Seen& s) { return s.rows == rows; });
        return it == seen.end() ? nullptr : &*it;
    };
    const Seen* first = at(500);
    const Seen* second = at(1000);
    const Seen* dropped = at(900);
    ASSERT_TRUE(first && second && dropped);
    EXPECT_EQ(first->firstName, "photo_0.jpg");
    EXPECT_EQ(first->lastName, ""); // far below the visible rows: not copied
    EXPECT_EQ(second->firstName, "photo_0.jpg");
    EXPECT_TRUE(first->types.contains("(500)")) << first->types.toStdString();
    // The scan ended: every file it kept is listed and can be ticked.
    EXPECT_FALSE(model->live());
    ASSERT_EQ(model->rowCount(), 900);
    EXPECT_TRUE(model->flags(model->index(0, FileListModel::Name)) & Qt::ItemIsUserCheckable);
    EXPECT_NE(model->fileAt(899), nullptr);
}

TEST_F(MainWindowTest, PictureViewShowsThumbnailsAndTicks) {
    // The five pictures of a FAT32 volume, two of them deleted, as the
    // DeepScan finds them.
    const QString image = m_tmp.path() + "/pictures.img";
    ASSERT_EQ(QProcess::execute("sh", {"-c", "xz -dc '" + fixturePath("smartscan/fat32-pictures.img.xz") + "' > '" +
                                                 image + "'"}),
              0);
    MainWindow w;
    w.resize(1000, 680);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.addImage(image));
    Settings.DeepScan = true;
    w.startScan();
    FileListModel* model = w.fileModel();
    ThumbnailView* view = w.thumbnailView();
    w.showPictures(true);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(w.fileView()->isVisible());
    ASSERT_TRUE(view->waitIdle(20000));

    // Each picture's thumbnail, at most 128 pixels a side, proportions kept.
    const std::map<QString, QSize> sizes = {{"baseline.jpg", {128, 96}},  {"progressive.jpg", {128, 85}},
                                            {"picture.png", {96, 64}},    {"picture.gif", {120, 90}},
                                            {"picture.bmp", {100, 80}}};
    int pictures = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        const FileInfo* f = model->fileAt(r);
        // A deleted FAT entry has lost its name's first letter.
        const QString name = qs(f->FileName.view()).toLower();
        const auto kind = std::find_if(sizes.begin(), sizes.end(),
                                       [&](const auto& s) { return s.first.mid(1) == name.mid(1); });
        if (kind == sizes.end()) continue;
        SCOPED_TRACE(name.toStdString());
        ++pictures;
        const QImage* thumb = view->thumbnail(f, r);
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(thumb->size(), kind->second);
    }
    EXPECT_EQ(pictures, 5);

    // Ticking in the picture view ticks the file in the list.
    const QModelIndex first = model->index(0, FileListModel::Name);
    view->setCurrentIndex(first);
    EXPECT_EQ(w.fileView()->currentIndex().row(), 0); // one current file for both views
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(model->fileAt(0)->Checked);
    EXPECT_EQ(ListState.SelectedSize, uint64_t(model->fileAt(0)->FileSize));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_FALSE(model->fileAt(0)->Checked);

    QTest::qWait(50);
    const QString shots = QString(RETROVO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(w.grab().save(shots + "/thumbnail_view.png"));

    // Back to the list: the same rows.
    w.showPictures(false);
    EXPECT_TRUE(w.fileView()->isVisible());
    EXPECT_FALSE(view->isVisible());
}

TEST_F(MainWindowTest, StatusFromAnotherThreadLandsOnTheMainThread) {
    MainWindow w;
    int before = w.statusList()->count();
    std::atomic<bool> done{false};
    int index = -2;
    // An engine that reports without its scan thread, from a worker.
    std::thread worker([&] {
        index = AddStatus("  reported from a worker \n", KindPlain, false);
        ReplaceStatus("replaced from a worker");
        SetProgress(42);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_EQ(index, before);
    EXPECT_EQ(w.statusList()->item(before)->text(), "replaced from a worker");
    EXPECT_EQ(w.progressBar()->value(), 42);
}

TEST_F(MainWindowTest, SortingAndFilteringKeepTheCurrentFile) {
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showAndScan(w));
    ASSERT_EQ(w.fileModel()->rowCount(), 3);
    QTableView* view = w.fileView();
    auto currentName = [&] { return view->currentIndex().siblingAtColumn(0).data().toString(); };
    for (int r = 0; r < 3; ++r)
        if (w.fileModel()->index(r, 0).data().toString() == "Meeting Notes.txt")
            view->setCurrentIndex(w.fileModel()->index(r, FileListModel::Path));
    ASSERT_EQ(currentName(), "Meeting Notes.txt");

    // Meeting, Quarterly, Sunset: by name the file is first one way round
    // and last the other.
    QHeaderView* header = view->horizontalHeader();
    const struct {
        int section;
        int row; // where the file is then; -1: not asked
    } clicks[] = {{FileListModel::Name, 0}, {FileListModel::Name, 2}, {FileListModel::Size, -1}};
    for (const auto& c : clicks) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c.section) + header->sectionSize(c.section) / 2,
                                 header->height() / 2));
        EXPECT_EQ(currentName(), "Meeting Notes.txt") << c.section;
        if (c.row >= 0) {
            EXPECT_EQ(view->currentIndex().row(), c.row) << c.section;
        }
        EXPECT_EQ(view->currentIndex().column(), int(FileListModel::Path)) << c.section;
        EXPECT_TRUE(view->selectionModel()->isRowSelected(view->currentIndex().row())) << c.section;
    }

    // A filter that keeps it listed keeps it current; one that hides it
    // leaves no current row.
    const struct {
        const char* name;
        const char* current; // "": none
    } filters[] = {{"meeting", "Meeting Notes.txt"}, {"sunset", ""}};
    for (const auto& f : filters) {
        m_filterAction = [&f](FilterDialog& d) {
            d.NameHTMLCheckBox->setChecked(true);
            d.NameAdvEdit->setText(f.name);
            d.tbSetClick();
        };
        w.filterClick();
        ASSERT_EQ(w.fileModel()->rowCount(), 1) << f.name;
        EXPECT_EQ(currentName(), QString(f.current)) << f.name;
    }
}

TEST_F(MainWindowTest, DeepScanTellsDeletedFromPresentFiles) {
    // A FAT32 volume with live and deleted files; the DeepScan lists both.
    const QString image = m_tmp.path() + "/fat32.img";
    ASSERT_EQ(QProcess::execute("sh", {"-c", "xz -dc '" + fixturePath("deepscan/fat32.img.xz") + "' > '" + image + "'"}), 0);
    QFile keyFile(fixturePath("deepscan/deepscan.json"));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QJsonArray key = QJsonDocument::fromJson(keyFile.readAll()).object()["fat32"].toObject()["files"].toArray();
    ASSERT_EQ(key.size(), 5);

    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.addImage(image));
    Settings.DeepScan = true;
    w.startScan();
    ASSERT_EQ(m_summaries.size(), 1);
    // The headline counts the deleted files; the text says how many are not.
    EXPECT_TRUE(m_summaries[0].startsWith("We have found\n3\n")) << m_summaries[0].toStdString();
    EXPECT_TRUE(m_summaries[0].contains("<b>2</b> are still present on the drive")) << m_summaries[0].toStdString();
    EXPECT_TRUE(statusText(w).contains("Files with potentially recoverable content: 5 (3 deleted, 2 present)"))
        << statusText(w).toStdString();

    const FileListModel* model = w.fileModel();
    EXPECT_EQ(model->headerData(FileListModel::State, Qt::Horizontal, Qt::DisplayRole).toString(), "State");
    ASSERT_EQ(model->rowCount(), 5);
    for (const QJsonValue& v : key) {
        const QJsonObject want = v.toObject();
        SCOPED_TRACE(want["name"].toString().toStdString());
        int row = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->fileAt(r)->FileSize == want["size"].toInteger()) row = r;
        ASSERT_GE(row, 0);
        EXPECT_EQ(model->index(row, FileListModel::State).data().toString(),
                  want["expect"].toString() == "deleted" ? "deleted" : "present");
    }
}
