// The scan controller: Start Scan through the core's StartScan, the
// window's state while it runs and what follows it.
#include "ui/main_window.h"

#include "common/drive_info.h"
#include "config/messages.h"
#include "config/settings.h"
#include "scan/categorization.h"
#include "scan/result_list.h"
#include "scan/scan_control.h"
#include "ui/app_look.h"
#include "ui/file_list_model.h"
#include "ui/settings_dialog.h"
#include "ui/summaries.h"
#include "ui/texts.h"
#include "ui/thumbnail_view.h"
#include "ui/tree_nodes.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBox>
#include <QTreeWidget>

#include <algorithm>

namespace rtv::ui {

void MainWindow::clearAllResults() {
    if (scanning() || recovering()) return;
    QuietStatus = true;
    ClearOnly = true;
    startScan();
    QuietStatus = false;
    ClearOnly = false;
}

void MainWindow::startScan() {
    if (scanning()) {
        StopRequested = true;
        return;
    }
    if (recovering() || m_scanStep->state() == 6) return;
    // Nothing ticked: one line that says so, and the drive panel open to
    // tick one in; no empty scan, summary or advice about scan kinds.
    if (!ClearOnly && std::none_of(DriveList.begin(), DriveList.end(), [](const DriveInfo& d) { return d.Selected; })) {
        AddStatus(NoDriveTickedText, KindError, false);
        m_nav->setCurrentWidget(m_driveTree);
        m_driveTree->setFocus();
        return;
    }
    setProgress(0);
    processEvents();
    m_lastSortColumn = -1;
    m_lastSortDirection = -1;
    m_fileView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ListState.SelectedSize = 0;
    refreshTotalLabel();
    setScanning(true);
    processEvents();
    // The scan itself, its summary line and the sorted, categorized list;
    // drivesDone() and listSorted() hand the window back meanwhile.
    const bool ok = StartScan(this);
    setScanning(false);
    processEvents();
    if (ok) {
        if (FoundCount > 0) {
            buildTypeTree();
            ShowScanSummary(this);
        }
        showFolderRoot();
    }
    processEvents();
    fitLastColumn();
    if (!ClearOnly) showTrayBalloon();
    if (m_closeWhenIdle) close();
}

void MainWindow::setScanning(bool on) {
    if (on) {
        m_progress->setValue(0);
        m_progressPanel->show();
        for (BarCommand* c : {m_cmdWizard, m_cmdFilter, m_cmdSettings, m_cmdClean, m_cmdAddImage, m_cmdSaveScan, m_cmdOpenScan}) c->setEnabled(false);
        clearPreview();
        m_recoverStep->setBaseState(6);
        m_driveTree->setEnabled(false);
        m_selectAll->hide();
        setTypesAndFoldersVisible(false);
        m_typeTree->clear();
        StopRequested = false;
        resetListState();
        // The list fills batch by batch as the scan finds files.
        m_liveSeen = 0;
        m_pendingView.reset();
        m_liveTypesDrawn.invalidate();
        m_thumbView->forgetAll(); // the records go with the old results
        m_thumbView->setPaused(true);
        m_fileModel->setLive(true);
        m_timeLeft.restart();
        m_timeLeftLabel->hide();
        m_scanClock.start();
        m_undeleteAction->setEnabled(false);
        m_destEdit->setEnabled(false);
        m_folderTree->clear();
        addComputerNode(m_folderTree);
        m_scanStep->setBaseState(0);
        m_scanStep->setBusy(true);
        m_scanStep->setCaption(msg(MsgStopScan));
        m_stopButton->setEnabled(true);
        return;
    }
    m_fileModel->setLive(false);
    m_thumbView->setPaused(false);
    m_pendingView.reset();
    m_timeLeftLabel->hide();
    m_scanStep->setBusy(false);
    m_scanStep->setBaseState(FoundCount > 0 ? 4 : 2);
    m_scanStep->setCaption(msg(MsgStartScan));
    if (FoundCount > 0) {
        m_recoverStep->setBaseState(2);
        m_undeleteAction->setEnabled(true);
        setTypesAndFoldersVisible(true);
    }
    m_destEdit->setEnabled(true);
    m_stopButton->setEnabled(false);
}

void MainWindow::drivesDone() {
    // Drives that went away during the scan are forgotten now that the
    // worker no longer reads the drive list.
    forgetDevices(std::exchange(m_deferredRemovals, {}));
    m_progressPanel->hide();
    for (BarCommand* c : {m_cmdWizard, m_cmdFilter, m_cmdSettings, m_cmdClean, m_cmdAddImage, m_cmdSaveScan, m_cmdOpenScan}) c->setEnabled(true);
    m_fileView->setEnabled(true);
    m_selectAll->show();
    // Sorting millions of files takes a while: said, and the cursor waits.
    if (FoundCount > 0) {
        m_buildingLine = AddStatus(LoadMessage(MsgBuildingList), KindPlain, false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_sortCursor = true;
    }
}

void MainWindow::listSorted() {
    if (std::exchange(m_sortCursor, false)) QApplication::restoreOverrideCursor();
    m_driveTree->setEnabled(true);
    const int building = std::exchange(m_buildingLine, -1);
    if (!DriveList.empty() && building > 0) delete m_statusList->takeItem(building);
}

void MainWindow::foundFilesGrew() {
    if (!m_fileModel->live()) return;
    // Files dropped since the last batch (a better copy of a record found
    // later) leave the list; the slots from there on are listed again.
    const int32_t from = std::clamp(m_liveSeen, 0, std::max<int32_t>(FoundCount, 0));
    if (from == 0) CategorizeFiles();
    else CategorizeNewFiles(from);
    if (m_pendingView) {
        const ListView v = *std::exchange(m_pendingView, std::nullopt);
        RebuildList(v.folder, v.drive, v.type, v.driveIndex);
    } else {
        std::vector<int32_t>& listed = ListState.ListedFiles;
        listed.erase(std::lower_bound(listed.begin(), listed.end(), from), listed.end());
        ExtendList(from);
    }
    m_liveSeen = FoundCount;
    // The type tree's counts, redrawn once a second at most.
    if (FoundCount > 0 && (!m_liveTypesDrawn.isValid() || m_liveTypesDrawn.elapsed() >= 1000)) {
        setTypesAndFoldersVisible(true);
        buildTypeTree();
        m_liveTypesDrawn.start();
    }
    const int first = std::max(0, m_fileView->rowAt(0));
    const int rowHeight = std::max(1, m_fileView->verticalHeader()->defaultSectionSize());
    m_fileModel->liveBatch(first, first + m_fileView->viewport()->height() / rowHeight);
}

void MainWindow::stopClick() { StopRequested = true; }

void MainWindow::showTrayBalloon() {
    QString text = msg(MsgNotFoundQuestion) + "\n";
    if (!Settings.DeepScan && !Settings.SmartScan) text += msg(MsgHintSmartOrDeep) + "\n" + msg(MsgHintCheckFilter);
    else if (!Settings.DeepScan) text += msg(MsgHintEnableDeepScan);
    else if (Settings.DeepScanTuning != 0) text += msg(MsgHintTuneDeepScan) + "\n" + msg(MsgHintEnableSmartScanToo);
    else text += msg(MsgHintEnableSmartScan);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_tray) {
            m_tray = new QSystemTrayIcon(windowIcon(), this);
            auto* menu = new QMenu(this);
            menu->addAction("Close", this, &QWidget::close);
            m_tray->setContextMenu(menu);
            connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::DoubleClick) {
                    showNormal();
                    raise();
                    activateWindow();
                }
            });
        }
        m_tray->show();
        m_tray->showMessage(QString::fromStdString(ProductName), text, QSystemTrayIcon::Information);
    } else {
        // No tray on this desktop: the hint goes to the status list.
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) AddStatus(line.toStdString(), KindInformation, false);
    }
}

void MainWindow::applyRescanSettings(TProgramSettings& s, bool smart) {
    s.KeepFolders = !smart;
    s.RestoreTimestamps = true;
    s.FatOptimization = false;
    s.CheckFileType = !smart;
    s.DeepScan = !smart;
    s.SmartScan = smart;
    s.SmartScanMask = AllSmartFormats;
    s.DeepScanTuning = 7;
    s.RawScan = false;
    s.DetectExisting = smart;
    s.DetectZeroSized = false;
    s.EfsRestore = false;
}

} // namespace rtv::ui
