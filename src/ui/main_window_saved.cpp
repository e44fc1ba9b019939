// Saved scans in the window: Save Scan writes the results to a file, Open
// Scan shows results saved earlier as if the scan had just ended.
#include "ui/main_window.h"

#include "common/drive_info.h"
#include "common/status.h"
#include "config/settings.h"
#include "scan/result_list.h"
#include "scan/saved_scan.h"
#include "ui/dialogs.h"
#include "ui/file_list_model.h"
#include "ui/texts.h"
#include "ui/tree_nodes.h"

#include <QApplication>
#include <QFileDialog>
#include <QTreeWidget>

namespace rtv::ui {

namespace {
const char* const SavedScanFilter = "Saved scans (*.rtvscan *.jsonl);;All files (*)";

// Picks the engine name by precedence: SmartScan beats DeepScan, which beats RawScan. With both
// Smart and Deep ticked this gives "smart"; with none ticked, "auto".
std::string engineOfSettings() {
    if (Settings.SmartScan) return "smart";
    if (Settings.DeepScan) return "deep";
    if (Settings.RawScan) return "raw";
    return "auto";
}
} // namespace

void MainWindow::saveScanClick() {
    if (scanning() || recovering()) return;
    // With nothing found, a warning line goes to the status list and no dialog opens.
    if (FoundCount <= 0) {
        AddStatus("There are no results to save: scan first.", KindWarning, false);
        return;
    }
    const QString file = QFileDialog::getSaveFileName(this, "Save Scan", "scan.rtvscan", SavedScanFilter);
    // An empty name means the dialog was cancelled.
    if (!file.isEmpty()) saveScanTo(file);
}

void MainWindow::openScanClick() {
    if (scanning() || recovering()) return;
    const QString file = QFileDialog::getOpenFileName(this, "Open Scan", QString(), SavedScanFilter);
    if (!file.isEmpty()) openSavedScan(file);
}

bool MainWindow::saveScanTo(const QString& path) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // saveScan returns an empty string on success, otherwise the reason. The wait cursor is
    // restored before any message box appears.
    const std::string why = saveScan(path.toStdString(), engineOfSettings());
    QApplication::restoreOverrideCursor();
    if (!why.empty()) {
        AddStatus("The scan could not be saved: " + why, KindError, false);
        messageBox(this, QMessageBox::Warning, "Save Scan", "The scan could not be saved:\n" + qs(why));
        return false;
    }
    AddStatus("Scan saved to " + path.toStdString() + " (" + std::to_string(FoundCount) + " files)", KindPlain, false);
    return true;
}

bool MainWindow::openSavedScan(const QString& path) {
    if (scanning() || recovering()) return false;
    // The window empties its views as for a new scan, then shows the saved
    // results as a scan's end would.
    setScanning(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const LoadedScan loaded = loadScan(path.toStdString());
    QApplication::restoreOverrideCursor();
    buildDriveTree();
    if (loaded.ok) {
        // Marks each drive that owns at least one loaded file, skipping files whose DriveIndex
        // lies past the drive list. With files on drives 0 and 2 of three, only those two get
        // folder nodes.
        std::vector<bool> shown(DriveList.size());
        for (int32_t i = 0; i < FoundCount; ++i)
            if (const FileInfo* f = FoundFiles[size_t(i)]; f->DriveIndex < shown.size()) shown[f->DriveIndex] = true;
        for (size_t d = 0; d < shown.size(); ++d)
            if (shown[d]) {
                driveNode(int32_t(d));
                // folderSubtree only sets the expand arrow, so it is skipped for drives without
                // folders.
                if (DriveList[d].FolderCount() > 0) folderSubtree(int32_t(d));
            }
    }
    // These run even when loading failed: they re-enable the commands and drive tree, and drop the
    // wait cursor that drivesDone sets.
    drivesDone();
    listSorted();
    setScanning(false);
    // The failure is reported only after the window has been handed back.
    if (!loaded.ok) {
        AddStatus("The saved scan was not opened: " + loaded.why, KindError, false);
        messageBox(this, QMessageBox::Warning, "Open Scan", "The saved scan was not opened:\n" + qs(loaded.why));
        return false;
    }
    AddStatus("Saved scan " + path.toStdString() + ": " + std::to_string(loaded.files) + " files", KindPlain, false);
    // The type tree is built only when files exist, as after a scan.
    if (FoundCount > 0) buildTypeTree();
    showFolderRoot();
    refreshTotalLabel();
    fitLastColumn();
    return true;
}

} // namespace rtv::ui
