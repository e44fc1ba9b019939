// What a new user ran into: a dark desktop palette, the first row that
// would not preview, the drive panel after an empty scan, the keyboard,
// dropped images, and ticked files that the filter hides.
#include "common/display_names.h"
#include "net/update.h"
#include "platform/settings_store.h"
#include "scan/filter.h"
#include "ui/app_look.h"
#include "ui/hex_dump_model.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/texts.h"

#include "main_window_fixture.h"

#include <QHeaderView>
#include <QListView>
#include <QMimeData>
#include <QRadioButton>
#include <QTabWidget>
#include <QSet>
#include <QSplitter>
#include <QStyleFactory>

using namespace uitest;

namespace {

// Builds a palette in the way a dark desktop theme would: backgrounds of 0x24 in each channel and
// text of 0xee in each channel for the window, base, button and alternate-row roles, so any colour
// the program hard-codes instead of taking from the palette shows up against it.
QPalette darkPalette() {
    QPalette p;
    const QColor dark(0x24, 0x24, 0x24), light(0xee, 0xee, 0xee);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
        p.setColor(role, dark);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, light);
    return p;
}

} // namespace

TEST_F(MainWindowTest, ReadableUnderADarkDesktopPalette) {
    // The application palette is global to every later test in the process, so it is saved here
    // and put back at the end.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(darkPalette()); // as Adwaita-dark gives at start-up
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    {
        // The window lives in its own block so it is destroyed before the palette is restored.
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(w.addImage(image));
        w.startScan();
        ASSERT_GT(w.fileModel()->rowCount(), 0);
        // Ticking every row gives the list ticked check boxes to draw as well as text.
        w.selectAllBox()->click();
        QTest::qWait(30);
        // Text is drawn apart from its background in the list, the trees,
        // the status list and the labels.
        EXPECT_TRUE(showsText(w.fileView()->viewport()));
        EXPECT_TRUE(showsText(w.driveTree()->viewport()));
        EXPECT_TRUE(showsText(w.folderTree()->viewport()));
        // Index 0 of the lower pane is the page holding the status list; it is switched to, and
        // the test waits so the list is laid out and painted before it is grabbed.
        w.lowerPane()->setCurrentIndex(0);
        QTest::qWait(30);
        EXPECT_TRUE(showsText(w.statusList()->viewport()));
        EXPECT_TRUE(showsText(w.totalLabel()));
        // Every visible label with text and no picture must show readable text; the label's own
        // text goes into the failure message so the failing one can be named.
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (l->isVisible() && !l->text().isEmpty() && l->pixmap().isNull()) {
                EXPECT_TRUE(showsText(l)) << l->text().toStdString();
            }
        }
        // Check boxes: ticked and unticked look different (not solid black).
        QCheckBox* box = w.hexBox();
        // Grabs the hex box unticked and then ticked; two identical images would mean the tick
        // mark cannot be seen under this palette.
        box->setChecked(false);
        QImage off = box->grab().toImage();
        box->setChecked(true);
        QImage on = box->grab().toImage();
        EXPECT_NE(off, on);
    }
    QApplication::setPalette(before);
}

// Covers two things in one window: a click on a row that is already current must still preview it,
// and Start Scan with nothing ticked must bring the drive panel forward instead of showing
// results.
TEST_F(MainWindowTest, FirstRowPreviewsAndTheDrivePanelStaysAfterAnEmptyScan) {
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showAndScan(w));
    ASSERT_GT(w.fileModel()->rowCount(), 0);
    // Make the first row current without a preview, as the list does when
    // it first gets the focus; then click it.
    w.fileView()->setFocus();
    // setCurrentIndex makes row 0 current without any click, so the click that follows lands on a
    // row that is already current; the lower pane must still switch to page 1.
    w.fileView()->setCurrentIndex(w.fileModel()->index(0, 1));
    w.lowerPane()->setCurrentIndex(0);
    QTest::mouseClick(w.fileView()->viewport(), Qt::LeftButton, {},
                      w.fileView()->visualRect(w.fileModel()->index(0, 1)).center());
    EXPECT_EQ(w.lowerPane()->currentIndex(), 1);
    // Passes if either a picture or a status text is shown; only an empty picture together with an
    // empty status fails.
    EXPECT_FALSE(w.previewImage()->pixmap().isNull() && w.previewStatus()->text().isEmpty());

    // Start Scan with no drive ticked: one line that says so, no scan
    // summary or advice, and the drive panel shown, full height.
    for (DriveInfo& d : DriveList) d.Selected = false;
    // The tree is rebuilt so that it reflects the cleared Selected flags before the scan starts.
    w.buildDriveTree();
    // Counts are taken first so the checks compare only what this Start Scan adds.
    const int linesBefore = w.statusList()->count();
    const int summariesBefore = m_summaries.size();
    w.startScan();
    QTest::qWait(30);
    ASSERT_EQ(w.statusList()->count(), linesBefore + 1) << statusText(w).toStdString();
    EXPECT_EQ(w.statusList()->item(linesBefore)->text(), QString(NoDriveTickedText));
    EXPECT_EQ(m_summaries.size(), summariesBefore);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
    EXPECT_EQ(w.navigation()->currentWidget(), w.driveTree());
    EXPECT_TRUE(w.driveTree()->isVisible());
    // The drive tree must take more than half the navigation panel, for example more than 300
    // pixels of a 600-pixel panel.
    EXPECT_GT(w.driveTree()->height(), w.navigation()->height() / 2);
}

TEST_F(MainWindowTest, KeyboardShortcutsAndTabLeavesTheList) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Window-level shortcuts such as F5 and Ctrl+R only fire in the active window, so it is made
    // active first.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(w.addImage(image));
    w.driveTree()->setFocus();
    // F5 is sent while the drive tree has the focus and must scan the image, which lists its three
    // files.
    QTest::keyClick(&w, Qt::Key_F5);
    ASSERT_EQ(w.fileModel()->rowCount(), 3) << statusText(w).toStdString();

    w.fileView()->setFocus();
    // Ctrl+A in the list works as a toggle: the first press ticks every listed file, the second
    // leaves nothing ticked, so the ticked size is 0.
    QTest::keyClick(w.fileView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(allListedTicked());
    QTest::keyClick(w.fileView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(ListState.SelectedSize, 0u);
    w.fileView()->setCurrentIndex(w.fileModel()->index(0, 0));
    // Space ticks only the current row, so exactly one file is ticked for the Ctrl+R below.
    QTest::keyClick(w.fileView(), Qt::Key_Space);
    EXPECT_TRUE(w.fileModel()->fileAt(0)->Checked);

    // Tab must move the focus out of the list to the destination box, not between its cells.
    QTest::keyClick(w.fileView(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.destinationEdit());

    // Ctrl+R recovers the ticked file.
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(statusText(w).contains("Restored successfully")) << statusText(w).toStdString();
    // Ctrl+F opens the filter.
    int filterOpened = 0;
    // The filter dialog is handed to m_filterAction instead of waiting for a person; this one
    // counts and closes it, so the count shows that Ctrl+F opened it exactly once.
    m_filterAction = [&](FilterDialog& d) {
        ++filterOpened;
        d.reject();
    };
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(filterOpened, 1);
}

// A drag carrying one local file URL must be accepted on entry, and the drop must make that image
// the only drive, ticked, labelled with its file name, file system and size.
TEST_F(MainWindowTest, DroppedImagesAreAdded) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(image)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    ASSERT_EQ(DriveList.size(), 1u);
    EXPECT_TRUE(DriveList[0].Selected);
    // The label uses an em dash (U+2014) between the file name and the file system.
    EXPECT_EQ(w.driveTree()->topLevelItem(0)->child(0)->text(0), "ui-deleted.img \u2014 FAT16, 4 MiB");
}

TEST_F(MainWindowTest, TickedFilesTheFilterHidesAreSaidAndRecovered) {
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    ASSERT_TRUE(w.addImage(image));
    w.startScan();
    ASSERT_EQ(w.fileModel()->rowCount(), 3);
    // All three files are ticked before the filter is applied, so two of the ticked files end up
    // hidden.
    w.selectAllBox()->click();
    // Sets a name filter for "report" in the dialog and applies it with tbSetClick, which leaves
    // one of the three rows listed.
    m_filterAction = [](FilterDialog& d) {
        d.NameHTMLCheckBox->setChecked(true);
        d.NameAdvEdit->setText("report");
        d.tbSetClick();
    };
    w.filterClick();
    ASSERT_EQ(w.fileModel()->rowCount(), 1);
    EXPECT_TRUE(w.totalLabel()->text().contains("2 ticked files hidden by the filter")) << w.totalLabel()->text().toStdString();

    // The recovery says so first; No recovers nothing.
    m_boxAnswer = QMessageBox::No;
    // The warning about hidden ticked files comes before anything is written; answering No must
    // leave m_out empty.
    w.recoverCommand();
    ASSERT_FALSE(m_boxes.isEmpty());
    EXPECT_TRUE(m_boxes.last().startsWith("2 ticked files are hidden by the filter and will be recovered too."));
    EXPECT_TRUE(uitest::filesBelow(m_out).isEmpty());
    m_boxAnswer = QMessageBox::Yes;
    // With Yes, all three files are recovered: the one still listed and the two the filter hides.
    w.recoverCommand();
    EXPECT_EQ(uitest::filesBelow(m_out).size(), 3);
}

// The first window is resized and its first splitter moved, then closed; a second window must come
// back at 1100 x 760 with the same first splitter size.
TEST_F(MainWindowTest, WindowSizeAndSplittersAreRemembered) {
    QList<int> sizes;
    {
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.resize(1100, 760);
        auto* split = w.findChildren<QSplitter*>().value(0);
        ASSERT_NE(split, nullptr);
        split->setSizes({330, 700});
        QTest::qWait(20);
        // The splitter may adjust the 330 and 700 it was asked for, so the sizes it reports after
        // the wait are what the second window is compared with.
        sizes = split->sizes();
        w.close();
    }
    MainWindow again;
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.size(), QSize(1100, 760));
    EXPECT_EQ(again.findChildren<QSplitter*>().value(0)->sizes().value(0), sizes.value(0))
        << again.findChildren<QSplitter*>().value(0)->sizes().value(1) << " " << sizes.value(1);
}

// Pictures of the dialogs and windows for a person to look at: every page
// of the settings dialog and of the wizard, and the main window under a
// light and under a dark desktop palette.
TEST_F(MainWindowTest, ScreenshotsOfTheDialogsAndPalettes) {
    // The pictures go to a screenshots folder under the build folder; mkpath creates it if needed
    // and leaves an existing one alone.
    const QString shots = QString(RETROVO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(shots);
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    const QPalette before = QApplication::palette();
    // The light pass shoots the main window, the settings pages and the wizard; the dark pass
    // shoots only the main window and then breaks, so no dialog is opened under the dark palette.
    for (bool dark : {false, true}) {
        if (dark) QApplication::setPalette(darkPalette());
        MainWindow w;
        w.resize(1000, 680);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(w.addImage(image));
        w.startScan();
        w.selectAllBox()->click();
        QTest::qWait(50);
        EXPECT_TRUE(w.grab().save(shots + (dark ? "/main_window_dark.png" : "/main_window_light.png")));
        if (dark) break;

        SettingsDialog* d = w.settingsDialog();
        w.showSettings();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        d->ContentHTMLCheckBox->click();
        const char* pages[] = {"settings_general.png", "settings_deepscan.png", "settings_smartscan.png"};
        // Pages 0 to 2 of pcSettings are shot in turn under the three names above.
        for (int p = 0; p < 3; ++p) {
            d->pcSettings->setCurrentIndex(p);
            QTest::qWait(30);
            EXPECT_TRUE(d->grab().save(shots + "/" + pages[p]));
        }
        d->cancelClick();

        // The wizard is handed to m_wizardAction, which walks its seven pages with Next, picks one
        // option on each page that asks, shoots every page and then cancels.
        m_wizardAction = [&](ScanWizard& wz) {
            wz.resize(648, 396);
            wz.show();
            auto shot = [&](const char* name) {
                QTest::qWait(30);
                EXPECT_TRUE(wz.grab().save(shots + "/" + name));
            };
            shot("wizard_1_welcome.png");
            wz.btnNext->click();
            wz.rbReasonFmt->click();
            shot("wizard_2_reason.png");
            wz.btnNext->click();
            wz.rbFS_Same->click();
            shot("wizard_3_format.png");
            wz.btnNext->click();
            wz.rbDataPictures->click();
            shot("wizard_4_data.png");
            wz.btnNext->click();
            wz.rbPerfBalance->click();
            shot("wizard_5_performance.png");
            wz.btnNext->click();
            shot("wizard_6_drives.png");
            wz.btnNext->click();
            shot("wizard_7_finish.png");
            wz.btnCancel->click();
        };
        w.runWizard();
    }
    // The palette is restored before the files are checked; only some of the shot names are
    // checked for existence.
    QApplication::setPalette(before);
    for (const char* f : {"main_window_light.png", "main_window_dark.png", "settings_general.png", "settings_deepscan.png",
                          "settings_smartscan.png", "wizard_1_welcome.png", "wizard_7_finish.png"})
        EXPECT_TRUE(QFileInfo::exists(shots + "/" + f)) << f;
}

TEST_F(MainWindowTest, SizesReadInBinaryUnitsAndColumnsFollowTheWindow) {
    MainWindow w;
    w.resize(900, 600);
    ASSERT_NO_FATAL_FAILURE(showAndScan(w));
    ASSERT_GT(w.fileModel()->rowCount(), 0);
    // Each size cell must equal byteSizeText of the file's size and must not use the Kb or Mb
    // spellings.
    for (int r = 0; r < w.fileModel()->rowCount(); ++r) {
        const QString size = w.fileModel()->index(r, FileListModel::Size).data().toString();
        EXPECT_EQ(size, QString::fromStdString(byteSizeText(w.fileModel()->fileAt(r)->FileSize)));
        EXPECT_FALSE(size.contains("Kb") || size.contains("Mb")) << size.toStdString();
    }
    QHeaderView* hh = w.fileView()->horizontalHeader();
    // The name and path widths at 900 pixels wide are the baseline for the resizes below.
    const int name = hh->sectionSize(FileListModel::Name), path = hh->sectionSize(FileListModel::Path);
    // Wider: the name and the path take the room, the columns fill the
    // list to its right edge and none is hidden past it.
    w.resize(1400, 600);
    QTest::qWait(30);
    const int wideName = hh->sectionSize(FileListModel::Name), widePath = hh->sectionSize(FileListModel::Path);
    EXPECT_GT(wideName, name);
    EXPECT_GT(widePath, path);
    // At 1400 wide the header must fill the viewport exactly; after narrowing, 8 pixels either way
    // are allowed.
    EXPECT_EQ(hh->length(), w.fileView()->viewport()->width());
    // Narrower again: they give it back.
    w.resize(1000, 600);
    QTest::qWait(30);
    EXPECT_LT(hh->sectionSize(FileListModel::Name), wideName);
    EXPECT_LT(hh->sectionSize(FileListModel::Path), widePath);
    EXPECT_NEAR(hh->length(), w.fileView()->viewport()->width(), 8);
}

#ifdef RETROVO_HAVE_NETWORK
TEST_F(MainWindowTest, TheFirstStartAsksOnceAboutReportsAndUpdates) {
    const struct {
        QMessageBox::StandardButton answer;
        bool reports;
        int32_t updatePeriod;
    } cases[] = {{QMessageBox::Yes, true, 1}, {QMessageBox::No, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reports ? "yes" : "no");
        Settings.NetworkAsked = false; // as with no stored settings
        // The stored values start as the opposite of the expected ones, so only the answer to the
        // question can make the checks pass.
        Settings.SendBugReports = !c.reports;
        Settings.UpdatePeriod = c.updatePeriod == 0 ? 1 : 0;
        // A check dated today means no update check is due, so the only box shown is the question.
        Settings.LastUpdateCheck = net::todayDayNumber(); // no check due either way
        SaveSettings();
        m_boxes.clear();
        m_boxAnswer = c.answer;
        {
            MainWindow w;
            w.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
            ASSERT_EQ(m_boxes.size(), 1) << m_boxes.join('\n').toStdString();
            EXPECT_EQ(m_boxes[0], QString(NetworkQuestion));
        }
        // Settings are reset to their defaults and then reloaded, so the checks read what was
        // stored and not what was left in memory.
        Settings = TProgramSettings{};
        LoadSettings();
        EXPECT_EQ(Settings.SendBugReports, c.reports);
        EXPECT_EQ(Settings.UpdatePeriod, c.updatePeriod);
        EXPECT_TRUE(Settings.NetworkAsked);
        // The next start does not ask again.
        m_boxes.clear();
        // With NetworkAsked now stored, a second window must show no box at all.
        MainWindow again;
        again.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
    }
}
#endif

TEST_F(MainWindowTest, AboutNamesTheLibrariesAndWhereFilesAreKept) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    m_boxes.clear();
    // Alt+B opens the About box; its text must equal aboutText() and name the libraries, the
    // version and the settings file, whose path is HTML-escaped because the text is compared in
    // its escaped form.
    QTest::keyClick(&w, Qt::Key_B, Qt::AltModifier);
    ASSERT_EQ(m_boxes.size(), 1);
    const QString about = m_boxes[0];
    EXPECT_EQ(about, MainWindow::aboutText());
    for (const char* part : {"Qt ", "LGPLv3", "pugixml (MIT)", "zlib"}) EXPECT_TRUE(about.contains(part)) << part;
    EXPECT_TRUE(about.contains(QString::fromStdString(ProgramVersion)));
    EXPECT_TRUE(about.contains(QString::fromStdString(platform::settingsStoreFile()).toHtmlEscaped()));
#ifdef RETROVO_HAVE_NETWORK
    for (const char* part : {"libcurl", "libsodium (ISC)"}) EXPECT_TRUE(about.contains(part)) << part;
    EXPECT_TRUE(about.contains(QString::fromStdString(net::reportsFolder()).toHtmlEscaped()));
#else
    EXPECT_FALSE(about.contains("libcurl"));
#endif
}

TEST_F(MainWindowTest, TabReachesEveryCommandWithAVisibleFocus) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    // The scan and recover steps plus every bar command the build makes visible; at least 8 in
    // all.
    QList<QWidget*> commands = {w.scanStep(), w.recoverStep()};
    // Those the build has (no CLEAN DRIVE or UPDATE where those are not built).
    for (BarCommand* c : w.findChildren<BarCommand*>())
        if (c->isVisibleTo(&w)) commands << c;
    ASSERT_GE(commands.size(), 8);

    // Tab from the destination box comes round through every command.
    w.destinationEdit()->setFocus();
    QSet<QWidget*> reached;
    // Eighty Tab presses are enough to go round all the commands; every widget that takes the
    // focus along the way is recorded.
    for (int i = 0; i < 80; ++i) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (QWidget* c : commands) {
        EXPECT_TRUE(reached.contains(c)) << c->metaObject()->className() << " " << c->property("text").toString().toStdString();
        // The focused command looks different from the unfocused one.
        c->setFocus();
        QTest::qWait(10);
        const QImage focused = c->grab().toImage();
        w.destinationEdit()->setFocus();
        QTest::qWait(10);
        EXPECT_NE(focused, c->grab().toImage()) << c->property("text").toString().toStdString();
    }

    // Enter and Space press a focused command: the About box, twice.
    m_boxes.clear();
    // Return and Space each press the focused About command once, so two boxes are expected, both
    // with the About text.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        w.aboutCommand()->setFocus();
        QTest::keyClick(w.aboutCommand(), key);
    }
    EXPECT_EQ(m_boxes.size(), 2);
    for (const QString& b : m_boxes) EXPECT_EQ(b, MainWindow::aboutText());
}

TEST_F(MainWindowTest, TheWindowFollowsTheDesktopTheme) {
    const QPalette before = QApplication::palette();
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    light.setColor(QPalette::WindowText, Qt::black);
    const struct {
        const char* name;
        QPalette desktop;
        bool dark;
    } cases[] = {{"light", light, false}, {"dark", darkPalette(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.desktop);
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // The program's own palette of the desktop's kind, not the desktop's.
        EXPECT_EQ(isDarkPalette(w.palette()), c.dark);
        EXPECT_EQ(w.palette().color(QPalette::Base), programPalette(c.dark).color(QPalette::Base));
        // The list background at pixel (5, 5) must be under 80 in lightness for dark and over 200
        // for light, on Qt's 0 to 255 scale.
        const int base = w.fileView()->viewport()->grab().toImage().pixelColor(5, 5).lightness();
        if (c.dark) EXPECT_LT(base, 80);
        else EXPECT_GT(base, 200);
    }
    QApplication::setPalette(before);
}

TEST_F(MainWindowTest, TheHexViewShowsTheWholeFile) {
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showAndScan(w));
    ASSERT_GT(w.fileModel()->rowCount(), 0);
    w.hexBox()->click();
    w.fileView()->setCurrentIndex(w.fileModel()->index(0, 1));
    QTest::qWait(30);
    const FileInfo* f = w.fileModel()->fileAt(0);
    ASSERT_TRUE(w.hexView()->isVisible());
    EXPECT_EQ(w.hexModel()->file(), f);
    // The hex view shows 16 bytes a row, rounded up: a 1000-byte file gives (1000 + 15) / 16 = 63
    // rows.
    EXPECT_EQ(w.hexModel()->rowCount(), (f->FileSize + 15) / 16);
    // The last row ends with the file's last byte.
    const QString last = w.hexModel()->index(w.hexModel()->rowCount() - 1).data().toString();
    // The bytes in the last row are (size - 1) % 16 + 1: for 1000 bytes that is 999 % 16 + 1 = 8,
    // and for 1024 bytes it is 16, not 0.
    const int bytesInLast = int((f->FileSize - 1) % 16) + 1;
    // Takes the text after the first colon and before the first double space, which leaves the
    // row's hex bytes, and counts them.
    EXPECT_EQ(last.section(':', 1).section("  ", 0, 0).split(' ', Qt::SkipEmptyParts).size(), bytesInLast) << last.toStdString();
    // Unticked again: the picture or text preview.
    w.hexBox()->click();
    QTest::qWait(30);
    EXPECT_FALSE(w.hexView()->isVisible());
    EXPECT_EQ(w.hexModel()->file(), nullptr);
}
