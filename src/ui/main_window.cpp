// The main window's frame: its look, the panes and splitters, the status
// sink, closing and the session's end, the remembered layout, the keyboard
// and dropped images. The panes and commands live in main_window_*.cpp.
#include "ui/main_window.h"

#include "common/drive_discovery.h"
#include "config/messages.h"
#include "config/settings.h"
#include "fat/fat_volume.h"
#include "platform/settings_store.h"
#include "scan/result_list.h"
#include "ui/app_look.h"
#include "ui/device_arrival.h"
#include "ui/dialogs.h"
#include "ui/filter_dialog.h"
#include "ui/main_thread.h"
#include "ui/pictures.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/summaries.h"
#include "ui/texts.h"
#include "ui/user_choice.h"
#ifdef RETROVO_HAVE_NETWORK
#include "ui/net_services.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBox>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace rtv::ui {

namespace {

// The look of the window: the palette's panes and text (light or dark),
// blue accents, header strips painted with the tab picture, and a focus
// ring that is seen on every control.
const char* kStyle = R"(
QMainWindow, #listPane, #lowerPane { background: palette(base); }
QLabel#paneHeader, QWidget#paneHeaderBox {
    border-image: url(:/pictures/tab.svg) 0 0 0 0 stretch stretch;
    color: #1d3557; font-weight: bold; }
QToolBox::tab { border-image: url(:/pictures/tab.svg) 0 0 0 0 stretch stretch;
    color: #1d3557; font-weight: bold; padding-left: 8px; min-height: 26px; }
QToolBox::tab:selected { color: #0b63c5; }
QTreeWidget, QTableView, QListWidget { border: 1px solid palette(mid); background: palette(base); color: palette(text);
    selection-background-color: palette(highlight); selection-color: palette(highlighted-text); }
QTreeWidget:focus, QTableView:focus, QListWidget:focus { border: 2px solid #2f8fd8; }
QHeaderView::section { border-image: url(:/pictures/tab.svg) 0 0 0 0 stretch stretch;
    color: #1d3557; font-weight: bold; padding-left: 4px; border-right: 1px solid #c9d3e3; }
QHeaderView::section:first { padding-left: 14px; }
QPushButton { background: #2f8fd8; color: white; border: 2px solid transparent; border-radius: 4px; padding: 2px 12px; }
QPushButton:hover { background: #46a6f0; }
QPushButton:focus { border: 2px solid #ffb000; }
QPushButton:disabled { background: palette(midlight); color: palette(dark); }
QProgressBar { border: 1px solid palette(mid); border-radius: 4px; text-align: center; background: palette(alternate-base); }
QProgressBar::chunk { background: #2fbf71; border-radius: 3px; }
QLineEdit { border: 1px solid palette(mid); border-radius: 3px; padding: 2px 4px; }
QLineEdit:focus { border: 2px solid #2f8fd8; padding: 1px 3px; }
QCheckBox:focus { color: #2f8fd8; }
QSplitter::handle { background: palette(midlight); }
)";

} // namespace

// The order of the steps matters. buildUi creates the splitters and controls that later steps,
// including restoreLayout and buildShortcuts, use. restoreLayout runs after the default size and
// centring, so a stored geometry replaces them.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    // A window being made is a program starting, not one ending (closing the
    // window marks the end for the crash reporter).
    ShuttingDown = false;
    initPictures();
    setWindowIcon(icon("app"));
    // A compact face, so that dates and sizes fit the columns' widths.
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    // The program's own palette, light or dark as the desktop's theme is.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyProgramLook(*app);
    applyProgramLook(this);
    setStyleSheet(kStyle);
    buildUi();
    buildMenus();
    // armRunTimer stores one action here and starts this timer. The timeout moves the action out
    // and clears m_runAction before running it, so an action that arms a new one does not have it
    // wiped afterwards.
    m_runTimer.setInterval(100);
    connect(&m_runTimer, &QTimer::timeout, this, [this] {
        m_runTimer.stop(); // the action switches the timer off first
        auto action = std::move(m_runAction);
        m_runAction = nullptr;
        if (action) action();
    });
    // The new-device question waits for 1.5 s of idleness.
    m_timer1.setInterval(100);
    connect(&m_timer1, &QTimer::timeout, this, &MainWindow::timer1Tick);
    m_timer1.start();
    // The list starts unsorted.
    ListState.ListSortColumn = SortNone;
    ListState.ListSortDirection = 0;
    m_scanStep->setBaseState(2);
    m_recoverStep->setBaseState(6);
    setTypesAndFoldersVisible(false);
    applyTexts();
    // The blocker keeps the box, when set from outside, from firing its own toggled handlers.
    setSelectAllListener([this](bool all) {
        QSignalBlocker block(m_selectAll);
        m_selectAll->setChecked(all);
    });
    setStatusSink(this);
    installFatCopyQuestion(this);
    RefreshDriveList();
    buildDriveTree();
    // The 884-pixel width is the 250 + 634 of the horizontal splitter; the minimum height of 600
    // then raises the 574 asked for here.
    resize(884, 574 + 0);
    setMinimumSize(860, 600);
    // Centres the window on its screen's available area, before restoreLayout may move it.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    restoreLayout();
    setAcceptDrops(true);
    buildShortcuts();
    m_devices = new DeviceArrival(this);
    connect(m_devices, &DeviceArrival::arrived, this, &MainWindow::driveArrived);
    connect(m_devices, &DeviceArrival::removed, this, &MainWindow::driveRemoved);
    // Opens the status log with the start time, without a dialog.
    AddStatus(LoadMessage(MsgStartedAt, QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString()),
              KindPlain, false);
#ifdef RETROVO_HAVE_NETWORK
    m_netServices = new NetServices(this);
    onAbortTransfers = [this] { m_netServices->abortTransfers(); };
#endif
}

// Each hook set in the constructor is removed so that nothing calls into a destroyed window; the
// status sink is cleared only while it still points here.
MainWindow::~MainWindow() {
    setSelectAllListener(nullptr);
    setFatCopyQuestion(nullptr);
    if (statusSink() == this) setStatusSink(nullptr);
    if (m_tray) m_tray->hide();
}

void MainWindow::buildUi() {
    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildTopBand());
    v->addWidget(buildCommandBar());

    auto* left = buildLeftPane();
    auto* listPane = buildListPane();
    auto* lowerPane = buildLowerPane();

    // The list pane takes all extra height on resize. The lower pane keeps its size, starting at
    // 166 and never below 120 pixels.
    auto* right = new QSplitter(Qt::Vertical);
    m_rightSplit = right;
    right->addWidget(listPane);
    right->addWidget(lowerPane);
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 0);
    right->setChildrenCollapsible(false);
    lowerPane->setMinimumHeight(120);
    right->setSizes({400, 166});

    // Only the right side grows with the window; the drives pane starts at 250 pixels and cannot
    // shrink below 100.
    auto* split = new QSplitter(Qt::Horizontal);
    m_split = split;
    split->addWidget(left);
    split->addWidget(right);
    split->setHandleWidth(6);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    left->setMinimumWidth(100);
    split->setSizes({250, 634});
    v->addWidget(split, 1);
    setCentralWidget(central);
}

// Widgets belong to the main thread; a report made on another one waits
// there for its turn.
int MainWindow::addLine(std::string_view text, int kind, bool showDialog) {
    // The lambda writes index by reference; runOnGuiThread returns only after it has run, so the
    // captured locals are still alive.
    int index = -1;
    runOnGuiThread([&] { index = addLineHere(qs(text), kind, showDialog); });
    return index;
}

int MainWindow::addLineHere(const QString& line, int kind, bool showDialog) {
    if (showDialog) {
        // Indexed by kind clamped to 0..4, so a kind of 7 gets NoIcon and -1 gets Warning.
        static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                                  QMessageBox::Information, QMessageBox::Question,
                                                  QMessageBox::NoIcon};
        messageBox(this, icons[std::clamp(kind, 0, 4)], QString::fromStdString(ProductName), line);
    }
    showStatusPanel();
    auto* item = new QListWidgetItem(line);
    if (kind == KindError) item->setForeground(QColor(190, 30, 45));
    else if (kind == KindWarning) item->setForeground(QColor(170, 95, 0));
    m_statusList->addItem(item);
    // During a recovery, a plain line is only listed; scrolling and event processing wait for
    // catchUp, which processEvents throttles while recovering.
    if (recovering() && !showDialog) {
        m_linesWaiting = true;
    } else {
        m_statusList->scrollToBottom();
        QCoreApplication::processEvents();
    }
    // The row index of the new line.
    return m_statusList->count() - 1;
}

void MainWindow::replaceLast(std::string_view text) {
    runOnGuiThread([&] {
        // An empty log gets a blank line first, so there is always a last line to replace.
        if (m_statusList->count() == 0) m_statusList->addItem(QString());
        m_statusList->item(m_statusList->count() - 1)->setText(qs(text));
        m_statusList->scrollToBottom();
        QCoreApplication::processEvents();
    });
}

void MainWindow::setProgress(int percent) {
    runOnGuiThread([&] {
        if (recovering()) {
            // While recovering, the value is only kept and catchUp shows it later. Percentages
            // outside 0..100 are clamped, so 130 shows as 100.
            m_progressWaiting = std::clamp(percent, 0, 100);
            return;
        }
        m_progress->setValue(std::clamp(percent, 0, 100));
        if (!scanning()) return;
        // The time-left estimate is fed the fraction done and the seconds since the scan's clock
        // started; the label is hidden while the estimate gives no value.
        m_timeLeft.update(std::clamp(percent, 0, 100) / 100.0, m_scanClock.elapsed() / 1000.0);
        const std::optional<double> left = m_timeLeft.secondsLeft();
        if (left) m_timeLeftLabel->setText(qs(timeLeftText(*left)));
        m_timeLeftLabel->setVisible(left.has_value());
    });
}

void MainWindow::runOnMainThread(const std::function<void()>& action) { runOnGuiThread(action); }

void MainWindow::processEvents() {
    // Some 20 times a second, and never more than a ninth of the time.
    const qint64 every = std::max<qint64>(50, 8 * m_catchUpMs);
    // Only a recovery is throttled. Before the first catchUp, m_caughtUp is invalid, so the first
    // call always goes through.
    if (recovering() && m_caughtUp.isValid() && m_caughtUp.elapsed() < every) return;
    catchUp();
}

void MainWindow::catchUp() {
    QElapsedTimer took;
    took.start();
    // std::exchange reads and resets each waiting value in one step; -1 means no progress value is
    // waiting.
    if (std::exchange(m_linesWaiting, false)) m_statusList->scrollToBottom();
    if (const int percent = std::exchange(m_progressWaiting, -1); percent >= 0) m_progress->setValue(percent);
    if (recovering()) m_fileView->viewport()->update(); // ticks go as files are written
    // Events are processed for at most 20 ms.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Its own duration sets the next throttle interval in processEvents.
    m_catchUpMs = took.elapsed();
    m_caughtUp.start();
}

bool MainWindow::scanning() const { return m_scanStep->busy(); }
bool MainWindow::recovering() const { return m_recoverStep->busy(); }

void MainWindow::closeEvent(QCloseEvent* e) {
    if (ShuttingDown) {
        // The session ends: no questions.
        StopRequested = true;
        e->accept();
        return;
    }
    // While work runs, closing is first confirmed, and a yes only requests a stop and leaves the
    // window open.
    if (scanning() || recovering()) {
        QString text = scanning()
                           ? "This will cancel the file scan. Are you sure wish to exit " + QString::fromStdString(ProductName) + "?"
                           : "This will cancel the recovery process. Are you sure you wish to exit " +
                                 QString::fromStdString(ProductName) + "?";
        if (messageBox(this, QMessageBox::Information, "Cancel Operation", text, QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes) {
            e->ignore();
            return;
        }
        // The running work unwinds first; the window closes when it is idle.
        StopRequested = true;
        m_closeWhenIdle = true;
        e->ignore();
        return;
    }
    // The exit reminder is skipped for the close that follows a confirmed stop, or when the
    // settings turn it off.
    if (!m_closeWhenIdle && !Settings.DisableExitPopup) {
        int r = ShowExitReminder(this);
        if (r == ExitRescanSmart || r == ExitRescanDeep) {
            buildDriveTree();
            bool smart = r == ExitRescanSmart;
            // The rescan runs from the run timer after this event returns, on settings changed
            // only for it; the user's settings are put back and saved once startScan returns.
            armRunTimer([this, smart] {
                TProgramSettings saved = Settings;
                applyRescanSettings(Settings, smart);
                startScan();
                Settings = saved;
                SaveSettings();
            });
            e->ignore();
            return;
        }
        // Any answer other than continue or a rescan keeps the window open.
        if (r != ExitContinue) {
            e->ignore();
            return;
        }
    }
    // On a real close, work is told to stop, transfers are aborted, checkDestinationBox runs and
    // the layout is saved before the window goes.
    StopRequested = true;
    if (onAbortTransfers) onAbortTransfers();
    checkDestinationBox();
    saveLayout();
    if (m_tray) m_tray->hide();
    e->accept();
}

void MainWindow::endSession() {
    // Runs at most once. Setting ShuttingDown before any close makes closeEvent accept without
    // questions.
    if (ShuttingDown) return;
    ShuttingDown = true;
    StopRequested = true;
    m_devices->setSuspended(true);
    if (onAbortTransfers) onAbortTransfers();
    // The destination as typed is kept when it exists; nothing is asked.
    const QString text = m_destEdit->text();
    if (!text.isEmpty() && QDir(text).exists() && text.toStdString() != Settings.DestinationPath) {
        Settings.DestinationPath = text.toStdString();
        SaveSettings();
    }
    saveLayout();
    // Every other visible top-level window is closed before this one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible()) w->close();
    close();
}

void MainWindow::takeOver(const QStringList& arguments) {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    // An open dialog stays in front of the window.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
        return;
    }
    for (const QString& a : arguments) addImage(a);
}

namespace {
// Stored beside the settings: the window's place and size, and the splitters.
constexpr const char* kGeometryValue = "WindowGeometry";
constexpr const char* kSplitterValue = "Splitters";
} // namespace

void MainWindow::saveLayout() {
    auto key = platform::RegKey::openForWriting(settingsKeyPath());
    if (!key) return;
    key->setText(kGeometryValue, saveGeometry().toBase64().toStdString());
    QStringList sizes;
    for (QSplitter* sp : {m_split, m_rightSplit}) {
        QList<int> s = sp->sizes();
        // Each splitter becomes "first,second", and both are joined by ';', for example
        // 250,634;400,166.
        sizes << QString("%1,%2").arg(s.value(0)).arg(s.value(1));
    }
    key->setText(kSplitterValue, sizes.join(';').toStdString());
    key->commit();
}

void MainWindow::restoreLayout() {
    auto key = platform::RegKey::openForReading(settingsKeyPath());
    if (!key) return;
    const QByteArray geometry = QByteArray::fromBase64(QByteArray::fromStdString(ReadRegString(key.get(), kGeometryValue, "")));
    // An empty or undecodable value leaves the default geometry.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QStringList parts = QString::fromStdString(ReadRegString(key.get(), kSplitterValue, "")).split(';');
    QSplitter* splitters[] = {m_split, m_rightSplit};
    for (int i = 0; i < 2 && i < parts.size(); ++i) {
        const QStringList s = parts[i].split(',');
        bool ok1 = false, ok2 = false;
        int a = s.value(0).toInt(&ok1), b = s.value(1).toInt(&ok2);
        // A pair is applied only when both parts are positive numbers; a missing or broken pair
        // leaves that splitter's default sizes.
        if (ok1 && ok2 && a > 0 && b > 0) splitters[i]->setSizes({a, b});
    }
}

void MainWindow::buildShortcuts() {
    struct Key {
        QKeySequence keys;
        void (MainWindow::*action)();
    };
    const Key keys[] = {
        {QKeySequence(Qt::Key_F5), &MainWindow::startScan},
        {QKeySequence(Qt::CTRL | Qt::Key_F), &MainWindow::filterClick},
        {QKeySequence(Qt::CTRL | Qt::Key_O), &MainWindow::addImageClick},
        {QKeySequence(Qt::CTRL | Qt::Key_R), &MainWindow::recoverCommand},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &MainWindow::saveScanClick},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), &MainWindow::openScanClick},
        {QKeySequence(Qt::Key_F1), &MainWindow::helpClick},
        {QKeySequence(Qt::CTRL | Qt::Key_A), &MainWindow::tickAllShortcut},
        // The command bar's mnemonics.
        {QKeySequence(Qt::ALT | Qt::Key_W), &MainWindow::runWizard},
        {QKeySequence(Qt::ALT | Qt::Key_I), &MainWindow::filterClick},
        {QKeySequence(Qt::ALT | Qt::Key_S), &MainWindow::showSettings},
        {QKeySequence(Qt::ALT | Qt::Key_D), &MainWindow::addImageClick},
        {QKeySequence(Qt::ALT | Qt::Key_U), &MainWindow::updateClick},
        {QKeySequence(Qt::ALT | Qt::Key_B), &MainWindow::aboutClick},
        {QKeySequence(Qt::ALT | Qt::Key_H), &MainWindow::helpClick},
    };
    for (const Key& k : keys) {
        auto* sc = new QShortcut(k.keys, this);
        connect(sc, &QShortcut::activated, this, k.action);
    }
    // The tooltips name the keys set up above.
    auto tip = [](BarCommand* c, const QString& keys) { c->setToolTip(keys); };
    tip(m_cmdWizard, "Alt+W");
    tip(m_cmdFilter, "Ctrl+F, Alt+I");
    tip(m_cmdSettings, "Alt+S");
    tip(m_cmdAddImage, "Ctrl+O, Alt+D");
    tip(m_cmdSaveScan, "Save the results of this scan to a file (Ctrl+Shift+S)");
    tip(m_cmdOpenScan, "Open the results of a scan saved earlier (Ctrl+Shift+O)");
    tip(m_cmdUpdate, "Alt+U");
    tip(m_cmdAbout, "Alt+B");
    tip(m_cmdHelp, "F1, Alt+H");
    m_scanStep->setToolTip("F5");
    m_recoverStep->setToolTip("Ctrl+R");
    // Focus moves through the steps, the command bar, the drives, the list,
    // the destination and its button.
    const QList<QWidget*> order = {m_scanStep,    m_recoverStep,  m_cmdWizard, m_cmdFilter, m_cmdSettings,
                                   m_cmdAddImage, m_cmdSaveScan,  m_cmdOpenScan, m_cmdUpdate, m_cmdAbout,
                                   m_cmdHelp,     m_cmdClean,
                                   m_driveTree,   m_fileView,     m_destEdit,  m_openButton};
    // Chains each widget to the next in the list, so Tab walks from the scan step to the open
    // button.
    for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // Drops are offered only while no scan or recovery runs, and only when at least one URL is a
    // local file.
    if (!scanning() && !recovering() && e->mimeData()->hasUrls()) {
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) {
                e->acceptProposedAction();
                return;
            }
    }
}

void MainWindow::dropEvent(QDropEvent* e) {
    // Image files dropped on the window are added as with ADD IMAGE.
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) addImage(u.toLocalFile());
    e->acceptProposedAction();
}

void MainWindow::activated() {
    // The window takes the status reports back whenever it is activated.
    setStatusSink(this);
    // Another copy or the settings dialog may have changed the stored
    // settings; not while work runs on settings meant for that one scan.
    if (scanning() || recovering() || m_runAction) return;
    LoadSettings();
    {
        // The blocker keeps the reloaded preview setting from firing the box's toggled handler.
        QSignalBlocker block(m_hexBox);
        m_hexBox->setChecked(Settings.HexPreview);
    }
    // A destination that is being typed is not overwritten.
    if (!m_destEdit->hasFocus()) m_destEdit->setText(QString::fromStdString(Settings.DestinationPath));
    updateScanModeLabel();
}

void MainWindow::armRunTimer(std::function<void()> action) {
    m_runAction = std::move(action);
    m_runTimer.start();
}

void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // The startup wizard is considered only on the first show, and it runs from the run timer
    // after the show event returns.
    if (m_shownOnce) return;
    m_shownOnce = true;
    if (Settings.WizardAtStartup) armRunTimer([this] { runWizard(); });
}

void MainWindow::changeEvent(QEvent* e) {
    // Maximizing shows the list from its left edge.
    if (e->type() == QEvent::WindowStateChange && isMaximized()) m_fileView->horizontalScrollBar()->setValue(0);
    // Each activation while not shutting down reloads the stored settings through activated().
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !ShuttingDown) activated();
    QMainWindow::changeEvent(e);
}

} // namespace rtv::ui
