// The top band with the two steps, the command bar and what its commands
// open (wizard, filter, settings, update, help, about), the menus and the
// window's texts.
#include "ui/main_window.h"

#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "config/messages.h"
#include "config/settings.h"
#include "platform/settings_store.h"
#include "platform/system.h"
#include "scan/filter.h"
#include "scan/result_list.h"
#include "ui/device_arrival.h"
#include "ui/dialogs.h"
#include "ui/file_list_model.h"
#include "ui/filter_dialog.h"
#include "ui/pictures.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/texts.h"
#include "ui/thumbnails.h"
#include "ui/user_choice.h"
#ifdef RETROVO_HAVE_NETWORK
#include "net/crash_report.h"
#include "ui/bug_reports.h"
#include "ui/update_flow.h"
#endif
#ifdef RETROVO_HAVE_CLEAN_DRIVE
#include "ui/clean_drive_dialog.h"
#endif

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolBox>
#include <QTreeWidget>
#include <QUrl>


namespace rtv::ui {

// Builds the 73-pixel band with the logo on the left. The stretch after the logo pushes the
// scan-mode label and the two step buttons to the right edge. The steps connect straight to
// startScan and recoverCommand, and each of those decides whether it starts or stops the work.
QWidget* MainWindow::buildTopBand() {
    auto* band = new PictureBand("band");
    band->setFixedHeight(73);
    auto* h = new QHBoxLayout(band);
    h->setContentsMargins(10, 0, 14, 0);
    auto* logo = new QLabel(band);
    logo->setPixmap(picture("logo", QSize(220, 56)));
    h->addWidget(logo);
    h->addStretch(1);
    m_scanStep = new StepButton(StepKind::Scan, band);
    m_recoverStep = new StepButton(StepKind::Recover, band);
    auto* arrow = new QLabel(QStringLiteral("\u203A"), band);
    arrow->setStyleSheet("color:#c4dcf7; font-size:26pt;");
    // The scan in force, where the user starts it.
    m_scanMode = new QLabel(band);
    m_scanMode->setObjectName("scanMode");
    m_scanMode->setStyleSheet("color:#ffffff; background:rgba(255,255,255,40); border:1px solid rgba(255,255,255,90);"
                              "border-radius:8px; padding:2px 8px; font-weight:bold;");
    m_scanMode->setCursor(Qt::PointingHandCursor);
    // The window filters this label's events, so its eventFilter sees clicks on it; the
    // pointing-hand cursor above marks the label as clickable.
    m_scanMode->installEventFilter(this);
    h->addWidget(m_scanMode, 0, Qt::AlignVCenter);
    h->addSpacing(6);
    h->addWidget(m_scanStep);
    h->addWidget(arrow);
    h->addWidget(m_recoverStep);
    connect(m_scanStep, &StepButton::clicked, this, &MainWindow::startScan);
    connect(m_recoverStep, &StepButton::clicked, this, &MainWindow::recoverCommand);
    return band;
}

// Lays the commands out left to right in the order they are made, 25 pixels apart; the closing
// stretch keeps them against the left edge. Every BarCommand starts without text, so applyTexts
// must run after this to give them captions.
QWidget* MainWindow::buildCommandBar() {
    auto* bar = new PictureBand("bar");
    bar->setFixedHeight(32);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(14, 0, 14, 0);
    h->setSpacing(25);
    // The helper takes the field by reference. One call therefore stores the new command in its
    // member and connects its click to the given slot. The fields must be set before the
    // setVisible and hide calls below and before applyTexts dereferences them.
    auto make = [&](BarCommand*& c, void (MainWindow::*slot)()) {
        c = new BarCommand(bar);
        h->addWidget(c);
        connect(c, &BarCommand::clicked, this, slot);
    };
    make(m_cmdWizard, &MainWindow::runWizard);
    make(m_cmdFilter, &MainWindow::filterClick);
    make(m_cmdSettings, &MainWindow::showSettings);
    make(m_cmdAddImage, &MainWindow::addImageClick);
    make(m_cmdSaveScan, &MainWindow::saveScanClick);
    make(m_cmdOpenScan, &MainWindow::openScanClick);
    make(m_cmdUpdate, &MainWindow::updateClick);
#ifndef RETROVO_HAVE_NETWORK
    m_cmdUpdate->hide(); // a build without the update path
#endif
    make(m_cmdAbout, &MainWindow::aboutClick);
    make(m_cmdHelp, &MainWindow::helpClick);
    // Clean Drive is made outside the helper because its handler is a lambda, not a member slot.
    // In a build without it the command still exists but stays hidden, so applyTexts can set its
    // text unconditionally.
    m_cmdClean = new BarCommand(bar);
    h->addWidget(m_cmdClean);
#ifndef RETROVO_HAVE_CLEAN_DRIVE
    m_cmdClean->hide(); // a build without Clean Drive
#else
    connect(m_cmdClean, &BarCommand::clicked, this, [this] {
        // Drives come and go while a wipe unmounts and formats: arrival and
        // removal are ignored while the dialog is open, whatever happens.
        m_devices->setSuspended(true);
        // The guard's destructor lifts the suspension whenever the lambda leaves, even if
        // something in between throws. Device notifications therefore never stay switched off
        // after the dialog.
        struct Resume {
            DeviceArrival* devices;
            ~Resume() { devices->setSuspended(false); }
        } resume{m_devices};
        CleanDriveDialog dialog(this);
        // resultsInvalid triggers clearAllResults, so the listed results are dropped when the
        // dialog reports them invalid, before and after a wipe.
        connect(&dialog, &CleanDriveDialog::resultsInvalid, this, &MainWindow::clearAllResults);
        dialog.showFor(this);
        // A wipe may have formatted a volume: the list shows it as it is now.
        if (!ShuttingDown) refreshDrives();
    });
#endif
    h->addStretch(1);
    // The wizard command exists in wizard modes 1 and 2 only.
    m_cmdWizard->setVisible(WizardMode == "1" || WizardMode == "2");
    return bar;
}

// Builds the drive, list and folder context menus with empty captions. Each action's data holds
// either a positive message number or a negative key for a text of its own, and applyTexts reads
// that data to fill the captions. An action whose data is missing or 0 keeps the text it was given
// here, as Read 1st Sector does.
void MainWindow::buildMenus() {
    m_driveMenu = new QMenu(this);
    // how 0 selects every drive, 1 unselects every drive, and 2 flips each one. The drive tree is
    // then rebuilt from DriveList so its ticks match.
    auto setAll = [this](int how) {
        for (auto& d : DriveList) d.Selected = how == 0 ? true : how == 1 ? false : !d.Selected;
        buildDriveTree();
    };
    m_driveMenu->addAction(QString(), this, [setAll] { setAll(0); })->setData(MsgSelectAllDrives);
    m_driveMenu->addAction(QString(), this, [setAll] { setAll(1); })->setData(MsgUnselectAllDrives);
    m_driveMenu->addAction(QString(), this, [setAll] { setAll(2); })->setData(MsgReverseDriveSelection);
    m_driveMenu->addSeparator();
    m_driveMenu->addAction(QString(), this, &MainWindow::addImageClick)->setData(-1);
    if (AdminMode) {
        m_driveMenu->addSeparator();
        // This entry appears only in admin mode. Its caption is fixed here and its data stays
        // empty, which toInt reads as 0, so applyTexts never changes it.
        m_readSectorAction = m_driveMenu->addAction("Read 1st Sector", this, &MainWindow::readFirstSector);
    }

    m_listMenu = new QMenu(this);
    m_undeleteAction = m_listMenu->addAction(QString(), this, &MainWindow::recoverCommand);
    m_undeleteAction->setData(MsgUndeleteSelected);
    m_listMenu->addSeparator();
    m_listMenu->addAction(QString(), this, [this] { tickSelectAll(true); })->setData(MsgSelectAllFiles);
    m_listMenu->addAction(QString(), this, [this] { tickSelectAll(false); })->setData(MsgUnselectAllFiles);
    // After ReverseListed changes the ticks, the model's rows and the total label are refreshed so
    // the view and the total agree with the data.
    m_listMenu->addAction(QString(), this, [this] {
        ReverseListed();
        m_fileModel->refreshRows();
        refreshTotalLabel();
    })->setData(MsgReverseFileSelection);
    m_listMenu->addSeparator();
    m_listMenu->addAction(QString(), this, &MainWindow::renameFile)->setData(-2);

    m_folderMenu = new QMenu(this);
    m_folderMenu->addAction(QString(), this, [this] { tickFolder(true); })->setData(-3);
    m_folderMenu->addAction(QString(), this, [this] { tickFolder(false); })->setData(-4);
}

// Sets every caption from the message table, so it can run only after buildUi has made the
// widgets, and again after a filter change. Each step's caption follows its busy state, and the
// filter command shows a separate text while a filter is on.
void MainWindow::applyTexts() {
    setWindowTitle(QString::fromStdString(ProductName) + " by Kelvane");
    m_scanStep->setStepText(msg(MsgStepNumber, "1"));
    m_recoverStep->setStepText(msg(MsgStepNumber, "2"));
    m_scanStep->setCaption(msg(m_scanStep->busy() ? MsgStopScan : MsgStartScan));
    m_recoverStep->setCaption(msg(m_recoverStep->busy() ? MsgStopRecovery : MsgRecoverFile));
    m_cmdWizard->setText("WIZARD");
    m_cmdFilter->setText(msg(FilterIsOn() ? MsgFilterOn : MsgFilterButton));
    m_cmdSettings->setText(msg(MsgSettingsButton));
    m_cmdAddImage->setText("ADD IMAGE");
    m_cmdSaveScan->setText("SAVE SCAN");
    m_cmdOpenScan->setText("OPEN SCAN");
    m_cmdUpdate->setText(msg(MsgUpdateButton));
    m_cmdAbout->setText(msg(MsgAboutButton));
    m_cmdHelp->setText(msg(MsgHelpButton));
    m_cmdClean->setText(msg(MsgCleanDriveButton));
    updateScanModeLabel();
    // The navigation panels, in their order.
    for (int i = 0; i < m_nav->count(); ++i) {
        QWidget* w = m_nav->widget(i);
        m_nav->setItemText(i, msg(w == m_folderTree ? MsgFolders : w == m_typeTree ? MsgFileTypes : MsgDrives));
    }
    m_folderTree->setToolTip("Right click to Select/Unselect this entire folder");
    // Nine captions, one per model column in order. The first is indented by four spaces, the
    // seventh is the fixed word State and the last is empty.
    m_fileModel->setCaptions({QStringLiteral("    ") + msg(MsgColumnFilename), msg(MsgColumnPath), msg(MsgColumnStatus), msg(MsgColumnSize), msg(MsgColumnCreated), msg(MsgColumnModified), QStringLiteral("State"), msg(MsgColumnReason), QString()});
    m_destLabel->setText(msg(MsgRecoverSelectedTo));
    m_destEdit->setPlaceholderText("<No path specified>");
    m_openButton->setText(msg(MsgOpenFolder));
    m_statusHeader->setText(msg(MsgStatusPane));
    m_progressHeader->setText(msg(MsgProgressPane));
    m_stopButton->setText(msg(MsgStopButton));
    m_stopButton->setToolTip(msg(MsgStopButton));
    m_previewHeader->setText(msg(MsgPreviewPane));
    m_hexBox->setText("Enable HEX Preview");
    // Menu entries carry their message number, or a negative id for a text
    // of their own.
    const QHash<int, QString> own = {{-1, "Add disk image..."},
                                     {-2, "Change file name"},
                                     {-3, "Select this entire folder"},
                                     {-4, "Unselect this entire folder"}};
    // For example, an action whose data is MsgSelectAllFiles gets msg(MsgSelectAllFiles), and data
    // -3 gets "Select this entire folder". Data 0, or a negative key missing from the table,
    // leaves the text as it is.
    for (QMenu* menu : {m_driveMenu, m_listMenu, m_folderMenu}) {
        for (QAction* a : menu->actions()) {
            const int n = a->data().toInt();
            if (n > 0) a->setText(msg(n));
            else if (own.contains(n)) a->setText(own[n]);
        }
    }
    refreshTotalLabel();
}

namespace {
QString productSite() {
    QString site = QString::fromStdString(LoadStringRes(StrSiteAddress));
    if (!site.startsWith("http")) site = "https://" + site;
    return site;
}
} // namespace

// "aff": the number a distributor stored as "Source" under the settings key.
#ifdef RETROVO_HAVE_NETWORK
QUrl MainWindow::updateUrl() { return downloadPageUrl(); }
#endif

// A help file in the program folder wins. Otherwise the web help page carries the version and the
// wizard mode as a query, e.g. "<site>/help?ver=<version>&wizard=2" in wizard mode 2.
QUrl MainWindow::helpUrl() {
    // The help file beside the program, else the help web page.
    const QString file = QString::fromStdString(platform::programFolder()) + "/rtv-help.chm";
    if (QFileInfo::exists(file)) return QUrl::fromLocalFile(file);
    QUrl url(productSite() + "/help");
    url.setQuery(QString("ver=%1&wizard=%2").arg(QString::fromStdString(ProgramVersion), QString::fromStdString(WizardMode)));
    return url;
}

// Without networking the click does nothing; buildCommandBar hides the command in that build as
// well.
void MainWindow::updateClick() {
#ifdef RETROVO_HAVE_NETWORK
    openExternally(updateUrl());
#endif
}

void MainWindow::helpClick() { openExternally(helpUrl()); }

// Builds rich text with the bold product name, the version, the libraries and their licences, and
// the settings and report locations. Libraries that are compiled out or not built in are omitted.
// The product name, version and paths are HTML-escaped, so characters such as & or < in a path
// show literally.
QString MainWindow::aboutText() {
    // The libraries the window is built on, with their licences; the ones
    // that a build leaves out are not listed.
    QStringList libs = {"Qt " + QString(qVersion()) + " (LGPLv3)"};
#ifdef RETROVO_HAVE_NETWORK
    libs << "libcurl (curl licence, MIT-style)" << "libsodium (ISC)";
#endif
    libs << "pugixml (MIT)" << "zlib (zlib licence)";
#ifdef __linux__
    libs << "libudev, where the system has it (LGPL-2.1 or later)";
#endif
    if (videoThumbnailsBuiltIn()) libs << "FFmpeg's libavformat, libavcodec, libswscale (LGPL-2.1 or later)";
    if (heifPicturesBuiltIn()) libs << "libheif (LGPL-3.0 or later)";
    // Paths use the platform's native separators and are escaped for the rich-text label.
    const auto path = [](const std::string& p) { return QDir::toNativeSeparators(QString::fromStdString(p)).toHtmlEscaped(); };
    return "<b>" + qs(ProductName).toHtmlEscaped() + "</b><br>" + msg(MsgVersionLabel) + qs(ProgramVersion).toHtmlEscaped() +
           "<p>Built with:<br>" + libs.join("<br>") + "</p>" + "<p>Settings: " + path(platform::settingsStoreFile()) +
#ifdef RETROVO_HAVE_NETWORK
           "<br>Bug reports and logs: " + path(net::reportsFolder()) +
#endif
           "</p>";
}

// The text can be selected with mouse or keyboard, so the user can copy the version or the paths
// out of the box.
void MainWindow::aboutClick() {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(ProductName), aboutText(), QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setIconPixmap(picture("app", QSize(64, 64)));
    runModal(box);
}

// Writes one line per 16 bytes: a hex offset of at least three digits, sixteen two-digit byte
// columns, two spaces, then the characters. For example, the bytes 41 00 0a at offset 0x10 give
// "010: 41 00 0a", thirty-nine spaces of padding, two spaces, then "A ." and CR LF. For 512 bytes
// the last offset is 1f0.
QByteArray MainWindow::sectorHexDump(const uint8_t* data, size_t length) {
    QByteArray out;
    for (size_t off = 0; off < length; off += 16) {
        out += QString::asprintf("%03x:", unsigned(off)).toLatin1();
        QByteArray chars;
        for (size_t i = 0; i < 16; ++i) {
            if (off + i < length) {
                uint8_t b = data[off + i];
                out += QString::asprintf(" %02x", b).toLatin1();
                // A zero byte shows as a blank, other control and non-ASCII bytes as a dot, and
                // printable ASCII as itself.
                chars += b == 0 ? ' ' : (b < 0x20 || b > 0x7E) ? '.' : char(b);
            } else {
                // Three spaces stand in for each byte past the end, so the character column of a
                // short last line lines up with the full lines.
                out += "   ";
            }
        }
        out += "  " + chars + "\r\n";
    }
    return out;
}

// For each selected drive, reads the first 512 bytes and offers a save dialog. A failed read, a
// cancelled dialog or a file that cannot be opened moves on to the next drive without a message.
// Choosing the Hex Dump filter writes sectorHexDump's text; otherwise the raw bytes are written.
void MainWindow::readFirstSector() {
    for (const DriveInfo& d : DriveList) {
        if (!d.Selected) continue;
        uint8_t sector[512];
        if (!ReadFirstSector(d.driveName(), d.Index, sector)) continue;
        QString selected;
        QString name = QString("boot sector - drive %1.bin").arg(QChar(d.DriveLetter));
        QString file = QFileDialog::getSaveFileName(this, QString(), name, "Binary file (*.bin);;Hex Dump (*.txt)", &selected);
        if (file.isEmpty()) continue;
        bool hex = selected.startsWith("Hex");
        // A name without a suffix gets the one matching the chosen filter, e.g. "boot" with Hex
        // Dump becomes "boot.txt". A name typed with its own suffix keeps it, whatever the filter.
        if (QFileInfo(file).suffix().isEmpty()) file += hex ? ".txt" : ".bin";
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) continue;
        out.write(hex ? sectorHexDump(sector, sizeof sector) : QByteArray(reinterpret_cast<char*>(sector), sizeof sector));
    }
}

// Created on first use and then reused; the QPointer becomes null if the dialog is destroyed, and
// a new one is made next time. Each filter change reapplies the texts, since the filter command
// shows whether a filter is on. It then relists through rebuildCurrentView and refits the last
// column.
FilterDialog* MainWindow::filterDialog() {
    if (!m_filterDialog) {
        m_filterDialog = new FilterDialog(this);
        connect(m_filterDialog, &FilterDialog::filterChanged, this, [this] {
            applyTexts();
            m_fileModel->relist(&rebuildCurrentView);
            fitLastColumn();
        });
    }
    return m_filterDialog;
}

// Refused during a scan or recovery. The preview is cleared before the dialog because the
// previewed row may leave the filtered list. Afterwards, an empty list drops the current index;
// otherwise the current row is previewed again.
void MainWindow::filterClick() {
    if (scanning() || recovering()) return;
    clearPreview();
    filterDialog()->showFor(this);
    QModelIndex cur = m_fileView->currentIndex();
    if (m_fileModel->rowCount() == 0) m_fileView->setCurrentIndex({});
    else if (cur.isValid()) showPreview(cur.row());
}

// Created once and reused like the filter dialog. Accepting it updates the scan-mode label,
// because the scan settings may have changed.
SettingsDialog* MainWindow::settingsDialog() {
    if (!m_settingsDialog) {
        m_settingsDialog = new SettingsDialog(this);
        connect(m_settingsDialog, &QDialog::accepted, this, &MainWindow::updateScanModeLabel);
#ifdef RETROVO_HAVE_NETWORK
        m_settingsDialog->onTestBugReport = [](const QString& text) { raiseTestBugReport(text); };
#endif
    }
    return m_settingsDialog;
}

// Refused while working. The dialog is not modal, so loadControls reloads it from the stored
// settings on every call; it is then centred on the window and brought to the front. A dialog left
// open behind the window thus shows current values when called again.
void MainWindow::showSettings() {
    if (scanning() || recovering()) return;
    SettingsDialog* d = settingsDialog();
    d->loadControls();
    d->adjustSize();
    d->move(geometry().center() - d->rect().center());
    d->show();
    d->raise();
    d->activateWindow();
}

// The label names the scan in force from the SmartScan, DeepScan and RawScan flags; its tooltip
// reuses the settings button's text.
void MainWindow::updateScanModeLabel() {
    m_scanMode->setText(scanModeText(Settings.SmartScan, Settings.DeepScan, Settings.RawScan));
    m_scanMode->setToolTip(msg(MsgSettingsButton));
}

ScanWizard* MainWindow::wizard() const { return m_wizard.data(); }

// Refused while working or when the wizard mode hides the command. A pending timed action is
// dropped and the settings are copied before the modal wizard edits the live ones. m_wizard points
// at it only while it is open, because the wizard lives on the stack. The drive tree is rebuilt in
// every case, and only a finished wizard schedules a scan.
void MainWindow::runWizard() {
    if (scanning() || recovering() || !(WizardMode == "1" || WizardMode == "2")) return;
    m_runTimer.stop();
    m_runAction = nullptr;
    m_savedSettings = Settings;
    ScanWizard wizard(this);
    m_wizard = &wizard;
    wizard.onDrivesChanged = [this] { buildDriveTree(); };
    wizard.adjustSize();
    wizard.move(geometry().center() - wizard.rect().center());
    runModal(wizard);
    m_wizard = nullptr;
    buildDriveTree();
    if (!wizard.finished()) return;
    updateScanModeLabel();
    // The scan runs at the next run-timer tick, once the wizard has closed. The copy is then
    // restored except for five fields the user may have changed meanwhile, and the result is
    // saved.
    armRunTimer([this] {
        startScan();
        // The wizard's settings held for that one scan. What the user set
        // meanwhile (the wizard's start-up box, the destination, the column
        // widths) stays as set.
        TProgramSettings now = Settings;
        Settings = m_savedSettings;
        Settings.WizardAtStartup = now.WizardAtStartup;
        Settings.DestinationPath = now.DestinationPath;
        Settings.ColumnWidth0 = now.ColumnWidth0;
        Settings.ColumnWidth1 = now.ColumnWidth1;
        Settings.HexPreview = now.HexPreview;
        SaveSettings();
        updateScanModeLabel();
    });
}

} // namespace rtv::ui
