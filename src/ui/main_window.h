// The main window: drive, folder and type trees, the file list, the
// destination box, the status list with progress and Stop, the preview pane,
// and the glue that starts scans and recoveries. One class, its code in a
// file per section: main_window.cpp (frame, status sink, closing, layout),
// _commands, _trees, _list, _preview, _scan and _recovery.
#pragma once

#include "common/time_left.h"
#include "config/settings.h"
#include "scan/scan_control.h"
#include "common/status.h"
#include "ui/widgets.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTableView;
class QToolBox;
class QTreeWidget;
class QTreeWidgetItem;
class QMenu;
class QListView;

namespace rtv::ui {

class FileListModel;
class HexDumpModel;
class FilterDialog;
class NetServices;
class SettingsDialog;
class DeviceArrival;
class ScanWizard;
class ThumbnailView;

class MainWindow : public QMainWindow, public StatusSink, public ScanView {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // StatusSink: runs on the main thread; the scan worker reaches it through
    // runOnMainThread and waits.
    int addLine(std::string_view text, int kind, bool showDialog) override;
    void replaceLast(std::string_view text) override;
    void setProgress(int percent) override;
    void runOnMainThread(const std::function<void()>& action) override;
    void processEvents() override;
    bool windowWaits() const override { return true; }

    // ScanView: the folder tree grows drive by drive during a scan.
    void driveNode(int32_t driveIndex) override;
    void folderSubtree(int32_t driveIndex) override;
    void drivesDone() override;
    void listSorted() override;
    // The list and the type tree fill while the scan runs.
    void foundFilesGrew() override;

    // Adds a disk image (its volumes and unallocated regions) to the drive
    // list and the drive tree, selected for the next scan. False with a status
    // line when it cannot be read.
    bool addImage(const QString& path);
    // Rebuilds the drive tree from DriveList.
    void buildDriveTree();

    // Commands.
    void startScan();          // Start Scan, or Stop Scan while scanning
    void recoverCommand();     // Recover File, or Stop while recovering
    void stopClick();
    void filterClick();
    void addImageClick();
    void saveScanClick();      // Save Scan…: the results to a file
    void openScanClick();      // Open Scan…: results saved earlier, no scan
    // The same without their file dialogs; false (with a status line and a
    // message box) when it did not work.
    bool saveScanTo(const QString& path);
    bool openSavedScan(const QString& path);

    // Lists a view (folder tree and type tree selections end here).
    void showList(int32_t folder, char drive, uint16_t type, int32_t driveIndex = -1);
    // Preview of a list row; hexadecimal from the HEX box.
    void showPreview(int row);
    // Re-applies all texts (also after the filter changes).
    void applyTexts();
    // Leaves the destination box: checks and stores it.
    void checkDestinationBox();

    bool scanning() const;
    bool recovering() const;

    // For tests and the benchmark.
    QTreeWidget* driveTree() const { return m_driveTree; }
    QTreeWidget* folderTree() const { return m_folderTree; }
    QTreeWidget* typeTree() const { return m_typeTree; }
    QTableView* fileView() const { return m_fileView; }
    ThumbnailView* thumbnailView() const { return m_thumbView; }
    // The picture view in place of the list, or the list again.
    void showPictures(bool on);
    FileListModel* fileModel() const { return m_fileModel; }
    QListWidget* statusList() const { return m_statusList; }
    QLineEdit* destinationEdit() const { return m_destEdit; }
    QCheckBox* selectAllBox() const { return m_selectAll; }
    QCheckBox* hexBox() const { return m_hexBox; }
    QLabel* totalLabel() const { return m_totalLabel; }
    QLabel* previewStatus() const { return m_previewStatus; }
    QLabel* previewImage() const { return m_previewImage; }
    QToolBox* navigation() const { return m_nav; }
    StepButton* scanStep() const { return m_scanStep; }
    StepButton* recoverStep() const { return m_recoverStep; }
    BarCommand* filterCommand() const { return m_cmdFilter; }
    BarCommand* cleanCommand() const { return m_cmdClean; }
    BarCommand* aboutCommand() const { return m_cmdAbout; }
    QListView* hexView() const { return m_hexView; }
    HexDumpModel* hexModel() const { return m_hexModel; }
    QStackedWidget* lowerPane() const { return m_lower; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* timeLeftLabel() const { return m_timeLeftLabel; }
    QPushButton* stopButton() const { return m_stopButton; }
    QMenu* listMenu() const { return m_listMenu; }
    FilterDialog* filterDialog();
    // The update check and the bug-report offer.
    NetServices* netServices() const { return m_netServices; }
    SettingsDialog* settingsDialog();
    // SETTINGS: the settings dialog, loaded from the stored settings, not modal.
    void showSettings();
    // WIZARD: the scan wizard over a copy of the settings; a scan it asks for
    // runs at the next timer tick with its settings, then the copy is back.
    void runWizard();
    ScanWizard* wizard() const;
    const TProgramSettings& savedSettings() const { return m_savedSettings; }
    // The label beside Start Scan that names the scan in force.
    QLabel* scanModeLabel() const { return m_scanMode; }
    void updateScanModeLabel();

    // Device arrival: status line, pending devices ticked at once while no
    // results are listed, else the rescan question after 1.5 s of idleness.
    void driveArrived(const QStringList& devices, const QStringList& names);
    // Device removal: status line; the drive is forgotten (its files keep
    // DriveIndex 255), during a scan or recovery once the work is done.
    void driveRemoved(const QStringList& devices, const QStringList& names);
    // Refreshes the drive list keeping the selection and ticking the pending
    // devices; false while a scan or recovery runs.
    bool refreshDrives();
    // Request 20: the new-storage-device question; Yes refreshes and scans.
    void askRescan();
    // Request 33: clears every result (the Clean Drive dialog sends it before
    // and after a wipe).
    void clearAllResults();
    // The device notifications; the Clean Drive dialog suspends them while open.
    DeviceArrival* deviceArrival() const { return m_devices; }
    // The About box: version, libraries and their licences, where settings
    // and bug reports are kept.
    static QString aboutText();
    int devicePromptTicks() const { return m_devicePromptTicks; }
    QStringList pendingDevices() const { return m_pendingDevices; }
    // The session ends (log-off, shut-down, SIGTERM): no questions, the
    // work stops, the window closes.
    void endSession();
    // A second start of the program: the window comes forward (or the
    // dialog open over it) and adds the disk images it was given.
    void takeOver(const QStringList& arguments);
    // The UPDATE and HELP addresses.
#ifdef RETROVO_HAVE_NETWORK
    static QUrl updateUrl();
#endif
    static QUrl helpUrl();
    // Called when the window closes for good and when the session ends:
    // aborts running web transfers. Whoever owns them sets it.
    std::function<void()> onAbortTransfers;

    // The settings of the exit reminder's rescans, for that one scan.
    static void applyRescanSettings(TProgramSettings& settings, bool smartScan);

    // The boot-sector save of the admin command: the bytes as they are, or a
    // hexadecimal dump (lower-case digits, CR LF line ends).
    static QByteArray sectorHexDump(const uint8_t* data, size_t length);

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    int addLineHere(const QString& line, int kind, bool showDialog);
    // Brings the status list, the file list and pending events up to date.
    void catchUp();
    void buildUi();
    QWidget* buildTopBand();
    QWidget* buildCommandBar();
    QWidget* buildLeftPane();
    QWidget* buildListPane();
    QWidget* buildLowerPane();
    void buildMenus();
    void setScanning(bool on);
    void setRecovering(bool on);
    void setTypesAndFoldersVisible(bool visible);
    void populateFolderNode(QTreeWidgetItem* item);
    void buildTypeTree();
    void folderSelectionChanged();
    // The folder tree's root opened, sorted and listed, as a scan ends.
    void showFolderRoot();
    void typeSelectionChanged();
    void refreshTotalLabel();
    void fitLastColumn();
    void widenColumns(int delta);
    void placeSelectAllBox();
    void headerClicked(int column);
    void showStatusPanel();
    void showPreviewPanel();
    void clearPreview();
    void showTrayBalloon();
    void armRunTimer(std::function<void()> action);
    void tickSelectAll(bool state);
    void listActivated(int row);
    void openDestination();
    void browseDestination();
    void renameFile();
    void tickFolder(bool state);
    void updateClick();
    void helpClick();
    void aboutClick();
    void readFirstSector();

    // Top band and command bar.
    StepButton* m_scanStep = nullptr;
    StepButton* m_recoverStep = nullptr;
    BarCommand* m_cmdWizard = nullptr;
    BarCommand* m_cmdFilter = nullptr;
    BarCommand* m_cmdSettings = nullptr;
    BarCommand* m_cmdUpdate = nullptr;
    BarCommand* m_cmdAbout = nullptr;
    BarCommand* m_cmdHelp = nullptr;
    BarCommand* m_cmdClean = nullptr;
    BarCommand* m_cmdAddImage = nullptr;
    BarCommand* m_cmdSaveScan = nullptr;
    BarCommand* m_cmdOpenScan = nullptr;
    // Left pane.
    QToolBox* m_nav = nullptr;
    QListView* m_hexView = nullptr;     // the whole file in hexadecimal, read as it is scrolled
    HexDumpModel* m_hexModel = nullptr;
    QWidget* m_drivePage = nullptr;
    QTreeWidget* m_driveTree = nullptr;
    QTreeWidget* m_typeTree = nullptr;
    QTreeWidget* m_folderTree = nullptr;
    bool m_typesShown = false;
    // List pane.
    QTableView* m_fileView = nullptr;
    FileListModel* m_fileModel = nullptr;
    QStackedWidget* m_listStack = nullptr; // the list or the picture view
    ThumbnailView* m_thumbView = nullptr;
    QPushButton* m_picturesButton = nullptr;
    void showBigPreview(int row);
    QCheckBox* m_selectAll = nullptr;
    QLabel* m_destLabel = nullptr;
    QLineEdit* m_destEdit = nullptr;
    QPushButton* m_openButton = nullptr;
    QLabel* m_totalLabel = nullptr;
    QString m_browsePick;
    bool m_recoverAsking = false; // Recover File's questions own the destination box
    // Lower pane.
    QStackedWidget* m_lower = nullptr;
    QWidget* m_statusPanel = nullptr;
    QLabel* m_statusHeader = nullptr;
    QListWidget* m_statusList = nullptr;
    QWidget* m_progressPanel = nullptr;
    QLabel* m_progressHeader = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_timeLeftLabel = nullptr; // under the progress bar while a scan runs
    TimeLeftEstimate m_timeLeft;
    QElapsedTimer m_scanClock;
    QWidget* m_previewPanel = nullptr;
    QLabel* m_previewHeader = nullptr;
    QCheckBox* m_hexBox = nullptr;
    QScrollArea* m_previewScroll = nullptr;
    QLabel* m_previewImage = nullptr;
    QLabel* m_previewStatus = nullptr;
    QPersistentModelIndex m_lastPreviewed; // the current row when the list lost the focus
    // Menus, tray, timers.
    QMenu* m_driveMenu = nullptr;
    QAction* m_readSectorAction = nullptr;
    QMenu* m_listMenu = nullptr;
    QMenu* m_folderMenu = nullptr;
    QAction* m_undeleteAction = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer m_runTimer;
    std::function<void()> m_runAction;
    int m_lastSortColumn = -1;
    int m_lastSortDirection = -1;
    bool m_closeWhenIdle = false;
    // A recovery of many small files reports faster than a window can draw:
    // the window catches up some 20 times a second, less often when drawing
    // takes long, and the status lines and progress wait meanwhile.
    QElapsedTimer m_caughtUp;
    qint64 m_catchUpMs = 0; // what the last catching up took
    bool m_linesWaiting = false;
    int m_progressWaiting = -1;
    int m_buildingLine = -1; // the "building list" status line while sorting
    bool m_sortCursor = false;
    QPointer<FilterDialog> m_filterDialog;
    NetServices* m_netServices = nullptr;
    QPointer<SettingsDialog> m_settingsDialog;
    QPointer<ScanWizard> m_wizard;
    TProgramSettings m_savedSettings;
    QLabel* m_scanMode = nullptr;
    DeviceArrival* m_devices = nullptr;
    QTimer m_timer1;
    int m_devicePromptTicks = 0;
    QStringList m_pendingDevices;
    QStringList m_deferredRemovals;
    void forgetDevices(const QStringList& devices);
    void timer1Tick();
    void activated();
    int hiddenTickedCount() const;
    void saveLayout();
    void restoreLayout();
    void buildShortcuts();
    void tickAllShortcut();
    QSplitter* m_split = nullptr;
    QSplitter* m_rightSplit = nullptr;
    QPersistentModelIndex m_previewed; // the row the preview shows
    bool m_shownOnce = false;
    // The running scan's files as the list and the type tree show them: the
    // FoundCount of the last batch, when the type tree was last redrawn, and
    // a view the user chose since the last batch (applied with the next).
    struct ListView {
        int32_t folder = 0;
        char drive = '?';
        uint16_t type = 0;
        int32_t driveIndex = -1;
    };
    int32_t m_liveSeen = 0;
    QElapsedTimer m_liveTypesDrawn;
    std::optional<ListView> m_pendingView;
};

} // namespace rtv::ui
