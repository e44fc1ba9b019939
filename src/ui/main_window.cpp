#include "ui/main_window.h"

#include "common/display_names.h"
#include "common/drive_discovery.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "config/messages.h"
#include "config/settings.h"
#include "platform/settings_store.h"
#include "platform/system.h"
#include "fat/fat_volume.h"
#include "net/crash_report.h"
#include "scan/categorization.h"
#include "scan/filter.h"
#include "scan/recovery.h"
#include "scan/recovery_state.h"
#include "scan/result_list.h"
#include "scan/scan_control.h"
#include "ui/app_look.h"
#include "ui/device_arrival.h"
#include "ui/clean_drive_dialog.h"
#include "ui/dialogs.h"
#include "ui/file_list_model.h"
#include "ui/main_thread.h"
#include "ui/filter_dialog.h"
#include "ui/bug_reports.h"
#include "ui/net_services.h"
#include "ui/update_flow.h"
#include "ui/pictures.h"
#include "ui/preview_pane.h"
#include "ui/renderers.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/summaries.h"
#include "ui/texts.h"
#include "ui/user_choice.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBox>
#include <QTreeWidget>
#include <QUrl>
#include <QMimeData>
#include <QShortcut>
#include <QKeySequence>
#include <QVBoxLayout>

#include <algorithm>

namespace rtv::ui {

namespace {

// Roles of tree nodes.
enum NodeRole : int {
    RoleKind = Qt::UserRole + 1, // NodeKind
    RoleDrive,                   // index into DriveList
    RoleFolder,                  // folder key
    RoleType,                    // type id
    RolePopulated,               // folder node's children added
};
enum NodeKind : int { NodeRoot = 0, NodeDrive = 1, NodeFolder = 2, NodeType = 3 };

QLabel* headerLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName("paneHeader");
    l->setFixedHeight(24);
    l->setContentsMargins(6, 0, 6, 0);
    return l;
}

// The look of the window: white, blue accents, header strips painted with
// the tab picture.
const char* kStyle = R"(
QMainWindow, #listPane, #lowerPane { background: #ffffff; }
QLabel#paneHeader, QWidget#paneHeaderBox {
    border-image: url(:/pictures/tab.svg) 0 0 0 0 stretch stretch;
    color: #1d3557; font-weight: bold; }
QToolBox::tab { border-image: url(:/pictures/tab.svg) 0 0 0 0 stretch stretch;
    color: #1d3557; font-weight: bold; padding-left: 8px; min-height: 26px; }
QToolBox::tab:selected { color: #0b63c5; }
QTreeWidget, QTableView, QListWidget { border: 1px solid #c9d3e3; background: #ffffff; color: #1b2333;
    selection-background-color: #cfe3ff; selection-color: #102a4c; }
QHeaderView::section { border-image: url(:/pictures/tab.svg) 0 0 0 0 stretch stretch;
    color: #1d3557; font-weight: bold; padding-left: 4px; border-right: 1px solid #c9d3e3; }
QHeaderView::section:first { padding-left: 14px; }
QPushButton { background: #2f8fd8; color: white; border: none; border-radius: 4px; padding: 4px 14px; }
QPushButton:hover { background: #46a6f0; }
QPushButton:disabled { background: #c3cfdf; color: #eef2f8; }
QProgressBar { border: 1px solid #c9d3e3; border-radius: 4px; text-align: center; background: #f2f5fa; }
QProgressBar::chunk { background: #2fbf71; border-radius: 3px; }
QLineEdit { border: 1px solid #c9d3e3; border-radius: 3px; padding: 2px 4px; }
QSplitter::handle { background: #e6ecf5; }
)";

} // namespace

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
    // The program keeps its own light look whatever the desktop's theme:
    // its panes are white, so the theme's text colours must not reach them.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyProgramLook(*app);
    applyProgramLook(this);
    setStyleSheet(kStyle);
    buildUi();
    buildMenus();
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
    ListSortColumn = SortNone;
    ListSortDirection = 0;
    m_scanStep->setBaseState(2);
    m_recoverStep->setBaseState(6);
    setTypesAndFoldersVisible(false);
    applyTexts();
    setSelectAllListener([this](bool all) {
        QSignalBlocker block(m_selectAll);
        m_selectAll->setChecked(all);
    });
    setStatusSink(this);
    installFatCopyQuestion(this);
    RefreshDriveList();
    buildDriveTree();
    resize(884, 574 + 0);
    setMinimumSize(860, 600);
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    restoreLayout();
    setAcceptDrops(true);
    buildShortcuts();
    m_devices = new DeviceArrival(this);
    connect(m_devices, &DeviceArrival::arrived, this, &MainWindow::driveArrived);
    connect(m_devices, &DeviceArrival::removed, this, &MainWindow::driveRemoved);
    AddStatus(LoadMessage(42, QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString()),
              KindPlain, false);
    m_netServices = new NetServices(this);
    onAbortTransfers = [this] { m_netServices->abortTransfers(); };
}

MainWindow::~MainWindow() {
    setSelectAllListener(nullptr);
    setFatCopyQuestion(nullptr);
    if (statusSink() == this) setStatusSink(nullptr);
    if (m_tray) m_tray->hide();
}

// ---- Layout ----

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

    auto* right = new QSplitter(Qt::Vertical);
    m_rightSplit = right;
    right->addWidget(listPane);
    right->addWidget(lowerPane);
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 0);
    right->setChildrenCollapsible(false);
    lowerPane->setMinimumHeight(120);
    right->setSizes({400, 166});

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

QWidget* MainWindow::buildCommandBar() {
    auto* bar = new PictureBand("bar");
    bar->setFixedHeight(32);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(14, 0, 14, 0);
    h->setSpacing(25);
    auto make = [&](BarCommand*& c, void (MainWindow::*slot)()) {
        c = new BarCommand(bar);
        h->addWidget(c);
        connect(c, &BarCommand::clicked, this, slot);
    };
    make(m_cmdWizard, &MainWindow::runWizard);
    make(m_cmdFilter, &MainWindow::filterClick);
    make(m_cmdSettings, &MainWindow::showSettings);
    make(m_cmdAddImage, &MainWindow::addImageClick);
    make(m_cmdUpdate, &MainWindow::updateClick);
    make(m_cmdAbout, &MainWindow::aboutClick);
    make(m_cmdHelp, &MainWindow::helpClick);
    m_cmdClean = new BarCommand(bar);
    h->addWidget(m_cmdClean);
    connect(m_cmdClean, &BarCommand::clicked, this, [this] {
        // Drives come and go while a wipe unmounts and formats: arrival and
        // removal are ignored while the dialog is open, whatever happens.
        m_devices->setSuspended(true);
        struct Resume {
            DeviceArrival* devices;
            ~Resume() { devices->setSuspended(false); }
        } resume{m_devices};
        CleanDriveDialog dialog(this);
        connect(&dialog, &CleanDriveDialog::resultsInvalid, this, &MainWindow::clearAllResults);
        dialog.showFor(this);
        // A wipe may have formatted a volume: the list shows it as it is now.
        if (!ShuttingDown) refreshDrives();
    });
    h->addStretch(1);
    // The wizard command exists in wizard modes 1 and 2 only.
    m_cmdWizard->setVisible(WizardMode == "1" || WizardMode == "2");
    return bar;
}

QWidget* MainWindow::buildLeftPane() {
    m_nav = new QToolBox;
    auto makeTree = [](bool checks) {
        auto* t = new QTreeWidget;
        t->setHeaderHidden(true);
        t->setUniformRowHeights(true);
        t->setIconSize(QSize(16, 16));
        t->setContextMenuPolicy(Qt::CustomContextMenu);
        (void)checks;
        return t;
    };
    m_folderTree = makeTree(false);
    m_folderTree->setToolTip(QString()); // set in applyTexts
    m_typeTree = makeTree(false);
    m_driveTree = makeTree(true);
    m_drivePage = m_driveTree;
    m_nav->addItem(m_driveTree, icon("drive"), QString());

    connect(m_driveTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (item->data(0, RoleKind).toInt() != NodeDrive) return;
        int i = item->data(0, RoleDrive).toInt();
        if (i >= 0 && i < static_cast<int>(DriveList.size()))
            DriveList[i].Selected = item->checkState(0) == Qt::Checked;
    });
    connect(m_driveTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (auto* it = m_driveTree->itemAt(p)) m_driveTree->setCurrentItem(it);
        m_driveMenu->popup(m_driveTree->viewport()->mapToGlobal(p));
    });
    connect(m_folderTree, &QTreeWidget::itemExpanded, this, &MainWindow::populateFolderNode);
    connect(m_folderTree, &QTreeWidget::currentItemChanged, this, &MainWindow::folderSelectionChanged);
    connect(m_folderTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (auto* it = m_folderTree->itemAt(p)) m_folderTree->setCurrentItem(it);
        if (m_folderTree->currentItem()) m_folderMenu->popup(m_folderTree->viewport()->mapToGlobal(p));
    });
    connect(m_typeTree, &QTreeWidget::currentItemChanged, this, &MainWindow::typeSelectionChanged);
    connect(m_nav, &QToolBox::currentChanged, this, [this](int) {
        // Any panel change lists everything again through the folder root.
        if (m_folderTree->topLevelItemCount() > 0) {
            m_folderTree->setCurrentItem(nullptr);
            m_folderTree->setCurrentItem(m_folderTree->topLevelItem(0));
        }
    });
    return m_nav;
}

QWidget* MainWindow::buildListPane() {
    auto* pane = new QWidget;
    pane->setObjectName("listPane");
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    m_fileModel = new FileListModel(this);
    connect(m_fileModel, &FileListModel::ticksChanged, this, &MainWindow::refreshTotalLabel);
    m_fileView = new QTableView(pane);
    m_fileView->setModel(m_fileModel);
    m_fileView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_fileView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_fileView->setShowGrid(false);
    m_fileView->setWordWrap(false);
    m_fileView->setIconSize(QSize(16, 16));
    m_fileView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_fileView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_fileView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_fileView->setTabKeyNavigation(false); // Tab leaves the list
    QHeaderView* vh = m_fileView->verticalHeader();
    vh->hide();
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(20);
    QHeaderView* hh = m_fileView->horizontalHeader();
    hh->setFixedHeight(34);
    hh->setHighlightSections(false);
    hh->setSectionsClickable(true);
    hh->setSortIndicatorShown(true);
    hh->setSortIndicator(-1, Qt::AscendingOrder);
    hh->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hh->setMinimumSectionSize(0);
    hh->resizeSection(0, std::max(40, int(Settings.ColumnWidth0)));
    hh->resizeSection(1, std::max(40, int(Settings.ColumnWidth1)));
    // The widths the columns were drawn for, widened where this system's
    // face needs more room for a date or a rating.
    QFontMetrics fm(m_fileView->font());
    int dateWidth = fm.horizontalAdvance("0000-00-00 00:00") + 16;
    hh->resizeSection(2, std::max(75, fm.horizontalAdvance("Overwritten") + 16));
    hh->resizeSection(3, 75);
    hh->resizeSection(4, std::max(110, dateWidth));
    hh->resizeSection(5, std::max(115, dateWidth));
    hh->setSectionResizeMode(FileListModel::FillerColumn, QHeaderView::Fixed);
    connect(hh, &QHeaderView::sectionClicked, this, &MainWindow::headerClicked);
    connect(hh, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (section == 0 || section == 1) {
            (section == 0 ? Settings.ColumnWidth0 : Settings.ColumnWidth1) = size;
            SaveSettings();
        }
        if (section != FileListModel::FillerColumn) fitLastColumn();
        placeSelectAllBox();
    });
    connect(m_fileView->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int) { placeSelectAllBox(); });
    connect(m_fileView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur, const QModelIndex&) {
                if (cur.isValid()) listActivated(cur.row());
            });
    // A click on the row that is already current (the first one after a
    // scan) shows its preview too.
    connect(m_fileView, &QTableView::clicked, this, [this](const QModelIndex& idx) {
        if (idx.isValid() && (m_previewed.row() != idx.row() || m_lower->currentWidget() != m_previewPanel))
            listActivated(idx.row());
    });
    connect(m_fileView, &QTableView::customContextMenuRequested, this, [this](const QPoint& p) {
        QModelIndex idx = m_fileView->indexAt(p);
        if (idx.isValid()) m_fileView->selectRow(idx.row());
        m_listMenu->popup(m_fileView->viewport()->mapToGlobal(p));
    });
    m_fileView->installEventFilter(this);
    m_fileView->viewport()->installEventFilter(this);

    // The select-all box sits over the Filename caption.
    m_selectAll = new QCheckBox(hh);
    m_selectAll->setCursor(Qt::PointingHandCursor);
    connect(m_selectAll, &QCheckBox::clicked, this, [this](bool on) { tickSelectAll(on); });
    v->addWidget(m_fileView, 1);

    auto* dest = new QHBoxLayout;
    dest->setContentsMargins(6, 0, 6, 4);
    m_destLabel = new QLabel(pane);
    m_destEdit = new QLineEdit(pane);
    m_destEdit->setMaxLength(250);
    m_destEdit->setMinimumWidth(180);
    QAction* browse = m_destEdit->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setToolTip("Select Directory");
    connect(browse, &QAction::triggered, this, &MainWindow::browseDestination);
    connect(m_destEdit, &QLineEdit::editingFinished, this, &MainWindow::checkDestinationBox);
    m_openButton = new QPushButton(pane);
    connect(m_openButton, &QPushButton::clicked, this, &MainWindow::openDestination);
    m_totalLabel = new QLabel(pane);
    m_totalLabel->setTextFormat(Qt::RichText);
    m_totalLabel->setWordWrap(true);
    m_totalLabel->setMinimumWidth(120);
    dest->addWidget(m_destLabel);
    dest->addWidget(m_destEdit, 1);
    dest->addWidget(m_openButton);
    dest->addSpacing(12);
    dest->addWidget(m_totalLabel);
    v->addLayout(dest);
    m_destEdit->setText(QString::fromStdString(Settings.DestinationPath));
    return pane;
}

QWidget* MainWindow::buildLowerPane() {
    m_lower = new QStackedWidget;
    m_lower->setObjectName("lowerPane");

    // Status panel: the status list and, while working, the progress panel.
    m_statusPanel = new QWidget;
    auto* sh = new QHBoxLayout(m_statusPanel);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(6);
    auto* listBox = new QVBoxLayout;
    listBox->setSpacing(0);
    m_statusHeader = headerLabel(m_statusPanel);
    m_statusList = new QListWidget(m_statusPanel);
    m_statusList->setUniformItemSizes(true);
    m_statusList->setSelectionMode(QAbstractItemView::NoSelection);
    listBox->addWidget(m_statusHeader);
    listBox->addWidget(m_statusList, 1);
    sh->addLayout(listBox, 1);

    m_progressPanel = new QWidget(m_statusPanel);
    m_progressPanel->setFixedWidth(200);
    auto* pv = new QVBoxLayout(m_progressPanel);
    pv->setContentsMargins(0, 0, 0, 0);
    m_progressHeader = headerLabel(m_progressPanel);
    m_progress = new QProgressBar(m_progressPanel);
    m_progress->setRange(0, 100);
    m_progress->setFormat("%p%");
    m_stopButton = new QPushButton(m_progressPanel);
    m_stopButton->setEnabled(false);
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopClick);
    pv->addWidget(m_progressHeader);
    pv->addSpacing(8);
    pv->addWidget(m_progress);
    pv->addSpacing(8);
    pv->addWidget(m_stopButton, 0, Qt::AlignHCenter);
    pv->addStretch(1);
    m_progressPanel->hide();
    sh->addWidget(m_progressPanel);

    // Preview panel.
    m_previewPanel = new QWidget;
    auto* pvl = new QVBoxLayout(m_previewPanel);
    pvl->setContentsMargins(0, 0, 0, 0);
    pvl->setSpacing(0);
    auto* headerBox = new QWidget(m_previewPanel);
    headerBox->setObjectName("paneHeaderBox");
    headerBox->setFixedHeight(24);
    auto* hb = new QHBoxLayout(headerBox);
    hb->setContentsMargins(6, 0, 6, 0);
    m_previewHeader = new QLabel(headerBox);
    m_previewHeader->setStyleSheet("font-weight:bold; color:#1d3557;");
    m_hexBox = new QCheckBox(headerBox);
    m_hexBox->setChecked(Settings.HexPreview);
    connect(m_hexBox, &QCheckBox::clicked, this, [this](bool on) {
        int row = m_fileView->currentIndex().isValid() ? m_fileView->currentIndex().row() : m_lastPreviewed.row();
        if (row >= 0 && row < m_fileModel->rowCount()) showPreview(row);
        Settings.HexPreview = on;
        SaveSettings();
    });
    hb->addWidget(m_previewHeader);
    hb->addStretch(1);
    hb->addWidget(m_hexBox);
    m_previewScroll = new QScrollArea(m_previewPanel);
    m_previewScroll->setWidgetResizable(false);
    m_previewScroll->setStyleSheet("QScrollArea { border: 1px solid #c9d3e3; background: white; }");
    auto* inner = new QWidget;
    inner->setStyleSheet("background: white;");
    auto* il = new QVBoxLayout(inner);
    il->setContentsMargins(4, 4, 4, 4);
    m_previewStatus = new QLabel(inner);
    m_previewStatus->setStyleSheet("color:#51607a;");
    m_previewImage = new QLabel(inner);
    m_previewImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    il->addWidget(m_previewStatus);
    il->addWidget(m_previewImage, 1);
    il->addStretch(0);
    m_previewScroll->setWidget(inner);
    pvl->addWidget(headerBox);
    pvl->addWidget(m_previewScroll, 1);

    m_lower->addWidget(m_statusPanel);
    m_lower->addWidget(m_previewPanel);
    return m_lower;
}

void MainWindow::buildMenus() {
    m_driveMenu = new QMenu(this);
    auto setAll = [this](int how) {
        for (auto& d : DriveList) d.Selected = how == 0 ? true : how == 1 ? false : !d.Selected;
        buildDriveTree();
    };
    m_driveMenu->addAction(QString(), this, [setAll] { setAll(0); })->setData(78);
    m_driveMenu->addAction(QString(), this, [setAll] { setAll(1); })->setData(79);
    m_driveMenu->addAction(QString(), this, [setAll] { setAll(2); })->setData(80);
    m_driveMenu->addSeparator();
    m_driveMenu->addAction(QString(), this, &MainWindow::addImageClick)->setData(-1);
    if (AdminMode) {
        m_driveMenu->addSeparator();
        m_readSectorAction = m_driveMenu->addAction("Read 1st Sector", this, &MainWindow::readFirstSector);
    }

    m_listMenu = new QMenu(this);
    m_undeleteAction = m_listMenu->addAction(QString(), this, &MainWindow::recoverCommand);
    m_undeleteAction->setData(81);
    m_listMenu->addSeparator();
    m_listMenu->addAction(QString(), this, [this] { tickSelectAll(true); })->setData(83);
    m_listMenu->addAction(QString(), this, [this] { tickSelectAll(false); })->setData(84);
    m_listMenu->addAction(QString(), this, [this] {
        ReverseListed();
        m_fileModel->refreshRows();
        refreshTotalLabel();
    })->setData(85);
    m_listMenu->addSeparator();
    m_listMenu->addAction(QString(), this, &MainWindow::renameFile)->setData(-2);

    m_folderMenu = new QMenu(this);
    m_folderMenu->addAction(QString(), this, [this] { tickFolder(true); })->setData(-3);
    m_folderMenu->addAction(QString(), this, [this] { tickFolder(false); })->setData(-4);
}

void MainWindow::applyTexts() {
    setWindowTitle(QString::fromStdString(ProductName) + " by Kelvane");
    m_scanStep->setStepText(msg(16, "1"));
    m_recoverStep->setStepText(msg(16, "2"));
    m_scanStep->setCaption(msg(m_scanStep->busy() ? 13 : 12));
    m_recoverStep->setCaption(msg(m_recoverStep->busy() ? 15 : 14));
    m_cmdWizard->setText("WIZARD");
    m_cmdFilter->setText(msg(FilterIsOn() ? 7 : 18));
    m_cmdSettings->setText(msg(745));
    m_cmdAddImage->setText("ADD IMAGE");
    m_cmdUpdate->setText(msg(19));
    m_cmdAbout->setText(msg(168));
    m_cmdHelp->setText(msg(88));
    m_cmdClean->setText(msg(785));
    updateScanModeLabel();
    // The navigation panels, in their order.
    for (int i = 0; i < m_nav->count(); ++i) {
        QWidget* w = m_nav->widget(i);
        m_nav->setItemText(i, msg(w == m_folderTree ? 3 : w == m_typeTree ? 2 : 1));
    }
    m_folderTree->setToolTip("Right click to Select/Unselect this entire folder");
    m_fileModel->setCaptions({QStringLiteral("    ") + msg(27), msg(28), msg(29), msg(30), msg(31), msg(32), QString()});
    m_destLabel->setText(msg(23));
    m_destEdit->setPlaceholderText("<No path specified>");
    m_openButton->setText(msg(24));
    m_statusHeader->setText(msg(21));
    m_progressHeader->setText(msg(138));
    m_stopButton->setText(msg(33));
    m_stopButton->setToolTip(msg(33));
    m_previewHeader->setText(msg(22));
    m_hexBox->setText("Enable HEX Preview");
    for (QAction* a : m_driveMenu->actions()) {
        int n = a->data().toInt();
        if (n > 0) a->setText(msg(n));
        else if (n == -1) a->setText("Add disk image...");
    }
    for (QAction* a : m_listMenu->actions()) {
        int n = a->data().toInt();
        if (n > 0) a->setText(msg(n));
        else if (n == -2) a->setText("Change file name");
    }
    QList<QAction*> fa = m_folderMenu->actions();
    fa[0]->setText("Select this entire folder");
    fa[1]->setText("Unselect this entire folder");
    refreshTotalLabel();
}

namespace {
QString productSite() {
    QString site = QString::fromStdString(LoadStringRes(1400));
    if (!site.startsWith("http")) site = "https://" + site;
    return site;
}
} // namespace

// "aff": the number a distributor stored as "Source" under the settings key.
QUrl MainWindow::updateUrl() { return downloadPageUrl(); }

QUrl MainWindow::helpUrl() {
    // The help file beside the program, else the help web page.
    const QString file = QString::fromStdString(platform::programFolder()) + "/rtv-help.chm";
    if (QFileInfo::exists(file)) return QUrl::fromLocalFile(file);
    QUrl url(productSite() + "/help");
    url.setQuery(QString("ver=%1&wizard=%2").arg(QString::fromStdString(ProgramVersion), QString::fromStdString(WizardMode)));
    return url;
}

void MainWindow::updateClick() { openExternally(updateUrl()); }

void MainWindow::helpClick() { openExternally(helpUrl()); }

void MainWindow::aboutClick() {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(ProductName),
                    "<b>" + QString::fromStdString(ProductName) + "</b><br>" + msg(6) +
                        QString::fromStdString(ProgramVersion),
                    QMessageBox::Ok, this);
    box.setIconPixmap(picture("app", QSize(64, 64)));
    runModal(box);
}

QByteArray MainWindow::sectorHexDump(const uint8_t* data, size_t length) {
    QByteArray out;
    for (size_t off = 0; off < length; off += 16) {
        out += QString::asprintf("%03x:", unsigned(off)).toLatin1();
        QByteArray chars;
        for (size_t i = 0; i < 16; ++i) {
            if (off + i < length) {
                uint8_t b = data[off + i];
                out += QString::asprintf(" %02x", b).toLatin1();
                chars += b == 0 ? ' ' : (b < 0x20 || b > 0x7E) ? '.' : char(b);
            } else {
                out += "   ";
            }
        }
        out += "  " + chars + "\r\n";
    }
    return out;
}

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
        if (QFileInfo(file).suffix().isEmpty()) file += hex ? ".txt" : ".bin";
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) continue;
        out.write(hex ? sectorHexDump(sector, sizeof sector) : QByteArray(reinterpret_cast<char*>(sector), sizeof sector));
    }
}

void MainWindow::commandNotYetAvailable() {
    messageBox(this, QMessageBox::Information, QString::fromStdString(ProductName),
               "This command is not yet available in this version.");
}

// ---- Status sink ----

// Widgets belong to the main thread; a report made on another one waits
// there for its turn.
int MainWindow::addLine(std::string_view text, int kind, bool showDialog) {
    int index = -1;
    runOnGuiThread([&] { index = addLineHere(qs(text), kind, showDialog); });
    return index;
}

int MainWindow::addLineHere(const QString& line, int kind, bool showDialog) {
    if (showDialog) {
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
    m_statusList->scrollToBottom();
    QCoreApplication::processEvents();
    return m_statusList->count() - 1;
}

void MainWindow::replaceLast(std::string_view text) {
    runOnGuiThread([&] {
        if (m_statusList->count() == 0) m_statusList->addItem(QString());
        m_statusList->item(m_statusList->count() - 1)->setText(qs(text));
        m_statusList->scrollToBottom();
        QCoreApplication::processEvents();
    });
}

void MainWindow::setProgress(int percent) {
    runOnGuiThread([&] { m_progress->setValue(std::clamp(percent, 0, 100)); });
}

void MainWindow::runOnMainThread(const std::function<void()>& action) { runOnGuiThread(action); }

void MainWindow::processEvents() {
    if (recovering()) m_fileView->viewport()->update();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void MainWindow::showStatusPanel() { m_lower->setCurrentWidget(m_statusPanel); }
void MainWindow::showPreviewPanel() { m_lower->setCurrentWidget(m_previewPanel); }

bool MainWindow::scanning() const { return m_scanStep->busy(); }
bool MainWindow::recovering() const { return m_recoverStep->busy(); }

// ---- Drives ----

void MainWindow::buildDriveTree() {
    QSignalBlocker block(m_driveTree);
    m_driveTree->clear();
    auto* root = new QTreeWidgetItem(m_driveTree, {msg(10)});
    root->setIcon(0, icon("computer"));
    root->setData(0, RoleKind, NodeRoot);
    for (size_t i = 0; i < DriveList.size(); ++i) {
        const DriveInfo& d = DriveList[i];
        const QString name = qs(driveDisplayName(d, NameStyle::Full));
        auto* it = new QTreeWidgetItem(root, {name});
        it->setIcon(0, icon("drive"));
        it->setData(0, RoleKind, NodeDrive);
        it->setData(0, RoleDrive, static_cast<int>(i));
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(0, d.Selected ? Qt::Checked : Qt::Unchecked);
        // The name, and where it lies: the device, or the image file.
        const std::string where = !d.Parent.empty() ? d.Parent : d.deviceName();
        it->setToolTip(0, name + "\n" + qs(where));
    }
    root->setExpanded(true);
}

bool MainWindow::addImage(const QString& path) {
    if (scanning() || recovering()) return false;
    std::string file = QFileInfo(path).absoluteFilePath().toStdString();
    std::string why = AddDriveImage(file);
    if (!why.empty()) {
        AddStatus(why, KindError, false);
        return false;
    }
    RefreshDriveList();
    // The image's volumes are what the user wants scanned next.
    for (DriveInfo& d : DriveList)
        if (d.Parent == file && d.FsKind != FsNone) d.Selected = true;
    buildDriveTree();
    return true;
}

void MainWindow::addImageClick() {
    if (scanning() || recovering()) return;
    QStringList files = QFileDialog::getOpenFileNames(this, "Add disk image", QDir::homePath(),
                                                      "Disk images (*.img *.dd *.raw *.bin *.iso *.001);;All files (*)");
    for (const QString& f : files) addImage(f);
}

// ---- Device arrival ----

namespace {
// Whether a drive entry lies on `device`: the volume itself, or a region or
// volume of that disk.
bool driveOnDevice(const DriveInfo& d, const std::string& device) {
    return d.VolumeName == device || d.DevicePath == device || d.Parent == device;
}
} // namespace

void MainWindow::driveArrived(const QStringList& devices, const QStringList& names) {
    if (ShuttingDown) return;
    AddStatus(LoadMessage(123, names.join(", ").toStdString()), KindPlain, false);
    for (const QString& d : devices)
        if (!m_pendingDevices.contains(d)) m_pendingDevices << d;
    if (FoundCount > 0 || !refreshDrives()) m_devicePromptTicks = 15;
}

bool MainWindow::refreshDrives() {
    if (scanning() || recovering()) return false;
    RefreshDriveList();
    // The volumes of newly arrived devices are what the user wants scanned.
    QStringList ticked;
    for (DriveInfo& d : DriveList) {
        if (!d.DevicePath.empty()) continue; // unallocated regions are not ticked for the user
        for (const QString& p : m_pendingDevices) {
            if (driveOnDevice(d, p.toStdString())) {
                d.Selected = true;
                ticked << p;
            }
        }
    }
    for (const QString& p : ticked) m_pendingDevices.removeAll(p);
    buildDriveTree();
    if (m_wizard) m_wizard->buildDriveTree();
    return true;
}

void MainWindow::forgetDevices(const QStringList& devices) {
    if (devices.isEmpty()) return;
    for (const QString& p : devices) {
        const std::string dev = p.toStdString();
        for (size_t i = DriveList.size(); i-- > 0;)
            if (driveOnDevice(DriveList[i], dev)) forgetDriveAt(static_cast<int32_t>(i));
    }
}

void MainWindow::driveRemoved(const QStringList& devices, const QStringList& names) {
    if (ShuttingDown) return;
    AddStatus(LoadMessage(124, names.join(", ").toStdString()), KindPlain, false);
    for (const QString& p : devices) m_pendingDevices.removeAll(p);
    if (scanning() || recovering()) {
        // The worker (or the recovery loop) reads the drive list right now.
        m_deferredRemovals << devices;
        return;
    }
    if (FoundCount > 0) {
        // Listed files name their drive by index: forget the drive so they
        // keep naming the right one (its own files get no drive).
        forgetDevices(devices);
    } else {
        RefreshDriveList();
    }
    buildDriveTree();
    if (m_wizard) m_wizard->buildDriveTree();
    if (FoundCount > 0) {
        rebuildCurrentView();
        m_fileModel->reload();
        fitLastColumn();
    }
}

void MainWindow::timer1Tick() {
    if (m_devicePromptTicks <= 0 || scanning() || recovering()) return;
    if (--m_devicePromptTicks == 0) QMetaObject::invokeMethod(this, &MainWindow::askRescan, Qt::QueuedConnection);
}

void MainWindow::askRescan() {
    if (ShuttingDown || scanning() || recovering()) return;
    if (messageBox(this, QMessageBox::Information, msg(133), msg(134), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    refreshDrives();
    startScan();
}

void MainWindow::clearAllResults() {
    if (scanning() || recovering()) return;
    QuietStatus = true;
    ClearOnly = true;
    startScan();
    QuietStatus = false;
    ClearOnly = false;
}

// ---- Scanning ----

void MainWindow::startScan() {
    if (scanning()) {
        StopRequested = true;
        return;
    }
    if (recovering() || m_scanStep->state() == 6) return;
    setProgress(0);
    processEvents();
    m_lastSortColumn = -1;
    m_lastSortDirection = -1;
    m_fileView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    SelectedSize = 0;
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
        if (auto* root = m_folderTree->topLevelItem(0)) {
            root->setExpanded(true);
            root->sortChildren(0, Qt::AscendingOrder);
            // The root may be current already (the tree made it so when it
            // was added): list its files either way.
            if (m_folderTree->currentItem() == root) folderSelectionChanged();
            else m_folderTree->setCurrentItem(root);
        }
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
        for (BarCommand* c : {m_cmdWizard, m_cmdFilter, m_cmdSettings, m_cmdClean, m_cmdAddImage}) c->setEnabled(false);
        clearPreview();
        m_recoverStep->setBaseState(6);
        m_driveTree->setEnabled(false);
        m_fileView->setEnabled(false);
        m_selectAll->hide();
        setTypesAndFoldersVisible(false);
        StopRequested = false;
        resetListState();
        m_fileModel->reload();
        m_undeleteAction->setEnabled(false);
        m_destEdit->setEnabled(false);
        m_folderTree->clear();
        auto* root = new QTreeWidgetItem(m_folderTree, {msg(10)});
        root->setIcon(0, icon("computer"));
        root->setData(0, RoleKind, NodeRoot);
        m_scanStep->setBaseState(0);
        m_scanStep->setBusy(true);
        m_scanStep->setCaption(msg(13));
        m_stopButton->setEnabled(true);
        return;
    }
    m_scanStep->setBusy(false);
    m_scanStep->setBaseState(FoundCount > 0 ? 4 : 2);
    m_scanStep->setCaption(msg(12));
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
    for (BarCommand* c : {m_cmdWizard, m_cmdFilter, m_cmdSettings, m_cmdClean, m_cmdAddImage}) c->setEnabled(true);
    m_fileView->setEnabled(true);
    m_selectAll->show();
    // Sorting millions of files takes a while: said, and the cursor waits.
    if (FoundCount > 0) {
        m_buildingLine = AddStatus(LoadMessage(34), KindPlain, false);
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

void MainWindow::setTypesAndFoldersVisible(bool visible) {
    if (visible == m_typesShown) return;
    m_typesShown = visible;
    QSignalBlocker block(m_nav);
    if (visible) {
        m_nav->insertItem(0, m_folderTree, icon("folder"), msg(3));
        m_nav->insertItem(1, m_typeTree, icon("category"), msg(2));
        m_nav->setCurrentIndex(0);
    } else {
        int i = m_nav->indexOf(m_folderTree);
        if (i >= 0) m_nav->removeItem(i);
        i = m_nav->indexOf(m_typeTree);
        if (i >= 0) m_nav->removeItem(i);
        m_folderTree->setParent(this);
        m_typeTree->setParent(this);
        m_folderTree->hide();
        m_typeTree->hide();
        // The drive panel is the only one left: open and laid out again.
        m_nav->setCurrentWidget(m_driveTree);
        m_driveTree->show();
        m_nav->updateGeometry();
    }
}

void MainWindow::stopClick() { StopRequested = true; }

void MainWindow::showTrayBalloon() {
    QString text = msg(733) + "\n";
    if (!Settings.DeepScan && !Settings.SmartScan) text += msg(768) + "\n" + msg(769);
    else if (!Settings.DeepScan) text += msg(734);
    else if (Settings.DeepScanTuning != 0) text += msg(735) + "\n" + msg(765);
    else text += msg(766);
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

// ---- Folder tree ----

namespace {
// Folders of a drive whose ParentNo is `key`; the drive's Folders are sorted
// by ParentNo after a scan.
std::pair<size_t, size_t> childRange(const DriveInfo& d, int32_t key) {
    auto lo = std::lower_bound(d.Folders.begin(), d.Folders.end(), key,
                               [](const FolderInfo& f, int32_t k) { return f.ParentNo < k; });
    auto hi = std::upper_bound(lo, d.Folders.end(), key,
                               [](int32_t k, const FolderInfo& f) { return k < f.ParentNo; });
    return {size_t(lo - d.Folders.begin()), size_t(hi - d.Folders.begin())};
}

bool hasChildren(const DriveInfo& d, int32_t key) {
    auto [b, e] = childRange(d, key);
    for (size_t i = b; i < e; ++i)
        if (d.Folders[i].FolderNo != key) return true;
    return false;
}
} // namespace

void MainWindow::driveNode(int32_t driveIndex) {
    QTreeWidgetItem* root = m_folderTree->topLevelItem(0);
    if (!root || driveIndex < 0 || driveIndex >= static_cast<int>(DriveList.size())) return;
    const DriveInfo& d = DriveList[driveIndex];
    root->setIcon(0, icon("computer"));
    // Drives without a letter are told apart by their names.
    QString name = d.DriveLetter != '?' ? QString(QChar(d.DriveLetter).toUpper()) + ":\\"
                                        : qs(driveDisplayName(d, NameStyle::Full));
    auto* it = new QTreeWidgetItem(root, {name});
    it->setToolTip(0, name);
    it->setIcon(0, icon("drive"));
    it->setData(0, RoleKind, NodeDrive);
    it->setData(0, RoleDrive, driveIndex);
    it->setData(0, RoleFolder, RootFolderNo);
    it->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void MainWindow::folderSubtree(int32_t driveIndex) {
    QTreeWidgetItem* root = m_folderTree->topLevelItem(0);
    if (!root || driveIndex < 0 || driveIndex >= static_cast<int>(DriveList.size())) return;
    for (int i = root->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* it = root->child(i);
        if (it->data(0, RoleDrive).toInt() != driveIndex) continue;
        if (hasChildren(DriveList[driveIndex], RootFolderNo))
            it->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        break;
    }
}

// Children are added when a node is first opened: a drive may hold hundreds
// of thousands of folders.
void MainWindow::populateFolderNode(QTreeWidgetItem* item) {
    if (!item || item->data(0, RolePopulated).toBool()) return;
    int kind = item->data(0, RoleKind).toInt();
    if (kind != NodeDrive && kind != NodeFolder) return;
    item->setData(0, RolePopulated, true);
    int di = item->data(0, RoleDrive).toInt();
    if (di < 0 || di >= static_cast<int>(DriveList.size())) return;
    const DriveInfo& d = DriveList[di];
    int32_t key = item->data(0, RoleFolder).toInt();
    // A folder met again on the path from the drive is not opened again.
    for (QTreeWidgetItem* up = item->parent(); up && up->data(0, RoleKind).toInt() == NodeFolder; up = up->parent())
        if (up->data(0, RoleFolder).toInt() == key) return;
    auto [b, e] = childRange(d, key);
    QList<QTreeWidgetItem*> kids;
    for (size_t i = b; i < e; ++i) {
        const FolderInfo& f = d.Folders[i];
        auto* it = new QTreeWidgetItem({qs(f.Name.view())});
        it->setIcon(0, icon(f.Deleted ? "folder_deleted" : "folder"));
        it->setData(0, RoleKind, NodeFolder);
        it->setData(0, RoleDrive, di);
        it->setData(0, RoleFolder, f.FolderNo);
        if (f.FolderNo != f.ParentNo && f.FolderNo != key && hasChildren(d, f.FolderNo))
            it->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        else
            it->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        kids.append(it);
    }
    std::sort(kids.begin(), kids.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return QString::compare(a->text(0), b->text(0), Qt::CaseInsensitive) < 0;
    });
    item->addChildren(kids);
    if (kids.isEmpty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void MainWindow::folderSelectionChanged() {
    QTreeWidgetItem* it = m_folderTree->currentItem();
    if (!it) return;
    int kind = it->data(0, RoleKind).toInt();
    if (kind == NodeRoot) {
        showList(0, '?', 0);
        return;
    }
    int di = it->data(0, RoleDrive).toInt();
    if (di < 0 || di >= static_cast<int>(DriveList.size())) return;
    showList(it->data(0, RoleFolder).toInt(), DriveList[di].DriveLetter, 0, di);
}

void MainWindow::tickFolder(bool state) {
    QTreeWidgetItem* it = m_folderTree->currentItem();
    if (!it) return;
    int kind = it->data(0, RoleKind).toInt();
    TickFolder(kind == NodeRoot ? 0 : it->data(0, RoleFolder).toInt(), state);
    m_fileModel->refreshRows();
    refreshTotalLabel();
}

// ---- Type tree ----

// The categories were counted when the scan ended.
void MainWindow::buildTypeTree() {
    QSignalBlocker block(m_typeTree);
    m_typeTree->clear();
    auto* root = new QTreeWidgetItem(m_typeTree, {msg(10)});
    root->setIcon(0, icon("computer"));
    root->setData(0, RoleKind, NodeRoot);
    root->setData(0, RoleType, 0);
    for (size_t j = 0; j < CategoryList.size(); ++j) {
        const FileTypeCategory& c = CategoryList[j];
        if (c.Info.FileCount <= 0) continue;
        auto* ci = new QTreeWidgetItem(root, {qs(c.Name) + " (" + QString::number(c.Info.FileCount) + ")"});
        QFont f = ci->font(0);
        f.setBold(true);
        ci->setFont(0, f);
        ci->setIcon(0, icon("category"));
        ci->setData(0, RoleKind, NodeType);
        ci->setData(0, RoleType, int(CategoryTypeBase + j));
        for (const TCategoryGroup& g : c.Info.Groups) {
            if (g.FileCount <= 0) continue;
            auto* gi = new QTreeWidgetItem(ci, {qs(g.Name) + " (" + QString::number(g.FileCount) + ")"});
            gi->setIcon(0, icon("filetype"));
            gi->setData(0, RoleKind, NodeType);
            gi->setData(0, RoleType, int(uint16_t(g.GroupIndex + 1)));
        }
    }
    root->setExpanded(true);
    m_typeTree->sortItems(0, Qt::AscendingOrder);
}

void MainWindow::typeSelectionChanged() {
    QTreeWidgetItem* it = m_typeTree->currentItem();
    showList(0, '?', it ? uint16_t(it->data(0, RoleType).toInt()) : 0);
}

// ---- File list ----

void MainWindow::showList(int32_t folder, char drive, uint16_t type, int32_t driveIndex) {
    clearPreview();
    int keep = m_fileView->currentIndex().row();
    RebuildList(folder, drive, type, driveIndex);
    m_fileModel->reload();
    fitLastColumn();
    (void)keep;
}

void MainWindow::refreshTotalLabel() {
    if (SelectedSize == 0) {
        m_totalLabel->hide();
        return;
    }
    QString text = msg(91, qs(sizeText(static_cast<int64_t>(SelectedSize))));
    if (int hidden = hiddenTickedCount(); hidden > 0)
        text += QString(" <span style='color:#a05a00'>(%1 ticked file%2 hidden by the filter)</span>")
                    .arg(hidden)
                    .arg(hidden == 1 ? "" : "s");
    m_totalLabel->setText(text);
    m_totalLabel->show();
}

void MainWindow::tickSelectAll(bool state) {
    TickAllListed(state);
    m_fileModel->refreshRows();
    refreshTotalLabel();
}

void MainWindow::fitLastColumn() {
    QHeaderView* hh = m_fileView->horizontalHeader();
    int used = 0;
    for (int c = 0; c < FileListModel::FillerColumn; ++c) used += hh->sectionSize(c);
    // The viewport already leaves out a vertical scroll bar.
    int rest = m_fileView->viewport()->width() - used;
    QSignalBlocker block(hh);
    hh->resizeSection(FileListModel::FillerColumn, std::max(0, rest));
    placeSelectAllBox();
}

void MainWindow::placeSelectAllBox() {
    QHeaderView* hh = m_fileView->horizontalHeader();
    QSize s = m_selectAll->sizeHint();
    m_selectAll->setGeometry(6 - m_fileView->horizontalScrollBar()->value() + hh->sectionViewportPosition(0) -
                                 hh->sectionPosition(0) + hh->offset() * 0,
                             (hh->height() - s.height()) / 2, s.width(), s.height());
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    fitLastColumn();
}

void MainWindow::headerClicked(int column) {
    if (column == FileListModel::FillerColumn) {
        m_fileView->horizontalHeader()->setSortIndicator(m_lastSortColumn, m_lastSortDirection == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    // A click on the sorted column turns the order round.
    int direction = (column == m_lastSortColumn && m_lastSortDirection == 0) ? 1 : 0;
    if (column == m_lastSortColumn && direction == m_lastSortDirection) return;
    m_lastSortColumn = column;
    m_lastSortDirection = direction;
    ListSortColumn = column;
    ListSortDirection = direction;
    m_fileView->horizontalHeader()->setSortIndicator(column, direction == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (m_fileModel->rowCount() > 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_fileModel->relist([column, direction] {
            SortResults(column, direction);
            rebuildCurrentView();
        });
        QApplication::restoreOverrideCursor();
        // The current file stays current wherever the sort put it.
        if (m_fileView->currentIndex().isValid()) m_fileView->scrollTo(m_fileView->currentIndex());
    }
}

void MainWindow::listActivated(int row) {
    if (row < 0 || row >= m_fileModel->rowCount()) return;
    showPreview(row);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_scanMode && e->type() == QEvent::MouseButtonRelease) {
        showSettings();
        return true;
    }
    if (watched == m_fileView && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Space && m_fileView->currentIndex().isValid()) {
            int row = m_fileView->currentIndex().row();
            ToggleFocusedRow(row);
            m_fileModel->refreshRows(row, row);
            refreshTotalLabel();
            return true;
        }
    }
    if (watched == m_fileView && e->type() == QEvent::FocusOut) {
        if (m_fileView->currentIndex().isValid()) m_lastPreviewed = m_fileView->currentIndex();
    }
    return QMainWindow::eventFilter(watched, e);
}

void MainWindow::renameFile() {
    QModelIndex idx = m_fileView->currentIndex();
    FileInfo* f = m_fileModel->fileAt(idx.row());
    if (!f) return;
    QInputDialog dlg(this);
    dlg.setWindowTitle("Change file name");
    dlg.setLabelText("Enter NEW name:");
    dlg.setTextValue(qs(f->FileName.view()));
    dlg.setMinimumWidth(380);
    if (runModal(dlg) != QDialog::Accepted) return;
    f->FileName = dlg.textValue().toStdString();
    m_fileModel->refreshRows(idx.row(), idx.row());
}

// ---- Recovery ----

void MainWindow::recoverCommand() {
    if (scanning() || m_recoverStep->state() == 6) return;
    m_runTimer.stop();
    if (recovering()) {
        StopRequested = true;
        return;
    }
    checkDestinationBox();
    RecoverHooks hooks;
    hooks.goOn = [this] {
        const int hidden = hiddenTickedCount();
        if (hidden == 0) return true;
        // Ticked files stay ticked when the filter hides them, and are
        // recovered with the others: say so before.
        QString text = QString("%1 ticked file%2 %3 hidden by the filter and will be recovered too.\r\n\r\n"
                               "Do you wish to continue?")
                           .arg(hidden)
                           .arg(hidden == 1 ? "" : "s", hidden == 1 ? "is" : "are");
        return messageBox(this, QMessageBox::Question, msg(14), text, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::Yes) == QMessageBox::Yes;
    };
    hooks.confirmSameDisk = [this](const std::string& warning) {
        return messageBox(this, QMessageBox::Warning, msg(135), qs(warning), QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) == QMessageBox::Yes;
    };
    bool started = false;
    hooks.starting = [&] {
        started = true;
        setRecovering(true);
        m_progressPanel->show();
    };
    RecoverCommand(hooks);
    if (!started) return;
    SyncSelectAllBox();
    forgetDevices(std::exchange(m_deferredRemovals, {}));
    processEvents();
    m_progressPanel->hide();
    if (Recovery.RecoveredCount > 0) ShowRecoverySummary(this);
    refreshTotalLabel();
    m_fileModel->refreshRows();
    setRecovering(false);
    if (m_closeWhenIdle) close();
}

void MainWindow::setRecovering(bool on) {
    m_stopButton->setEnabled(on);
    for (BarCommand* c : {m_cmdWizard, m_cmdFilter, m_cmdSettings, m_cmdAddImage}) c->setEnabled(!on);
    m_driveTree->setEnabled(!on);
    m_fileView->setEnabled(!on);
    m_destEdit->setEnabled(!on);
    if (on) {
        m_scanStep->setBaseState(6);
        clearPreview();
        StopRequested = false;
        m_recoverStep->setBaseState(0);
        m_recoverStep->setCaption(msg(15));
        m_recoverStep->setBusy(true);
    } else {
        m_scanStep->setBaseState(4);
        m_recoverStep->setCaption(msg(14));
        m_recoverStep->setBaseState(2);
        m_recoverStep->setBusy(false);
        m_undeleteAction->setText(msg(36));
    }
}

void MainWindow::checkDestinationBox() {
    LoadSettings();
    QString text = m_destEdit->text();
    QString stored = QString::fromStdString(Settings.DestinationPath);
    if (text == stored && (text.isEmpty() || QDir(text).exists())) {
        m_browsePick.clear();
        return;
    }
    if (!QDir(text).exists()) {
        auto answer = messageBox(this, QMessageBox::Question, QString::fromStdString(ProductName),
                                 "The path specified does not exist. Do you want to create the directory "
                                 "structure automatically?",
                                 QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            if (text.trimmed().isEmpty() || !CreateDirectoryTree(text.toStdString())) {
                messageBox(this, QMessageBox::Warning, QString::fromStdString(ProductName),
                           "Failed to create the directory structure.");
                m_destEdit->setText(stored);
            }
        } else {
            m_destEdit->setText(!m_browsePick.isEmpty() ? m_browsePick : stored);
        }
        if (!QDir(m_destEdit->text()).exists() || m_destEdit->text().isEmpty()) m_destEdit->setText(stored);
    }
    if (m_destEdit->text() != stored) {
        Settings.DestinationPath = m_destEdit->text().toStdString();
        m_destEdit->setText(QString::fromStdString(Settings.DestinationPath));
        SaveSettings();
    }
    m_browsePick.clear();
}

void MainWindow::browseDestination() {
    QString dir = QFileDialog::getExistingDirectory(this, "Select Directory", m_destEdit->text());
    if (dir.isEmpty()) return;
    m_browsePick = dir;
    m_destEdit->setText(dir);
    checkDestinationBox();
}

void MainWindow::openDestination() {
    openExternally(QUrl::fromLocalFile(m_destEdit->text()));
}

// ---- Filter ----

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

void MainWindow::filterClick() {
    if (scanning() || recovering()) return;
    clearPreview();
    filterDialog()->showFor(this);
    QModelIndex cur = m_fileView->currentIndex();
    if (m_fileModel->rowCount() == 0) m_fileView->setCurrentIndex({});
    else if (cur.isValid()) showPreview(cur.row());
}

// ---- Settings ----

SettingsDialog* MainWindow::settingsDialog() {
    if (!m_settingsDialog) {
        m_settingsDialog = new SettingsDialog(this);
        connect(m_settingsDialog, &QDialog::accepted, this, &MainWindow::updateScanModeLabel);
        m_settingsDialog->onTestBugReport = [](const QString& text) { raiseTestBugReport(text); };
    }
    return m_settingsDialog;
}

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

void MainWindow::updateScanModeLabel() {
    m_scanMode->setText(scanModeText(Settings.SmartScan, Settings.DeepScan, Settings.RawScan));
    m_scanMode->setToolTip(msg(745));
}

// ---- Wizard ----

ScanWizard* MainWindow::wizard() const { return m_wizard.data(); }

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

// ---- Preview ----

void MainWindow::clearPreview() {
    m_previewed = QPersistentModelIndex();
    m_previewImage->clear();
    m_previewImage->resize(0, 0);
    m_previewStatus->clear();
}

void MainWindow::showPreview(int row) {
    FileInfo* f = m_fileModel->fileAt(row);
    if (!f) return;
    clearPreview();
    showPreviewPanel();
    m_previewStatus->setText(msg(125));
    m_previewStatus->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QImage image;
    int width = std::max(100, m_previewScroll->viewport()->width() - 30);
    int r = PreparePreview(*f, image, width, m_hexBox->isChecked());
    static const int messages[] = {0, 126, 127, 128, 129, 130};
    m_previewed = m_fileModel->index(row, 0);
    if (r == 0) {
        m_previewStatus->clear();
        m_previewStatus->hide();
        // Pictures fit the pane; text and dumps scroll.
        if (lastPreviewType().startsWith("image/")) {
            QSize room = m_previewScroll->viewport()->size() - QSize(10, 10);
            if (image.width() > room.width() || image.height() > room.height())
                image = image.scaled(room.expandedTo(QSize(16, 16)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        m_previewImage->setPixmap(QPixmap::fromImage(image));
        m_previewImage->resize(image.size());
    } else {
        m_previewStatus->setText(r >= 1 && r <= 5 ? msg(messages[r]) : QString());
    }
    m_previewScroll->widget()->adjustSize();
}

// ---- Closing ----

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

void MainWindow::closeEvent(QCloseEvent* e) {
    if (ShuttingDown) {
        // The session ends: no questions.
        StopRequested = true;
        e->accept();
        return;
    }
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
    if (!m_closeWhenIdle && !Settings.DisableExitPopup) {
        int r = ShowExitReminder(this);
        if (r == ExitRescanSmart || r == ExitRescanDeep) {
            buildDriveTree();
            bool smart = r == ExitRescanSmart;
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
        if (r != ExitContinue) {
            e->ignore();
            return;
        }
    }
    StopRequested = true;
    if (onAbortTransfers) onAbortTransfers();
    checkDestinationBox();
    saveLayout();
    if (m_tray) m_tray->hide();
    e->accept();
}

void MainWindow::endSession() {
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

int MainWindow::hiddenTickedCount() const {
    if (!FilterIsOn()) return 0;
    const FilterCheck filter;
    int hidden = 0;
    for (int32_t i = 0; i < FoundCount; ++i) {
        const FileInfo* f = FoundFiles[size_t(i)];
        if (f && f->Checked && !filter.accepts(*f)) ++hidden;
    }
    return hidden;
}

// ---- Layout remembered, keyboard, drops ----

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
        sizes << QString("%1,%2").arg(s.value(0)).arg(s.value(1));
    }
    key->setText(kSplitterValue, sizes.join(';').toStdString());
    key->commit();
}

void MainWindow::restoreLayout() {
    auto key = platform::RegKey::openForReading(settingsKeyPath());
    if (!key) return;
    const QByteArray geometry = QByteArray::fromBase64(QByteArray::fromStdString(ReadRegString(key.get(), kGeometryValue, "")));
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QStringList parts = QString::fromStdString(ReadRegString(key.get(), kSplitterValue, "")).split(';');
    QSplitter* splitters[] = {m_split, m_rightSplit};
    for (int i = 0; i < 2 && i < parts.size(); ++i) {
        const QStringList s = parts[i].split(',');
        bool ok1 = false, ok2 = false;
        int a = s.value(0).toInt(&ok1), b = s.value(1).toInt(&ok2);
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
    auto tip = [](BarCommand* c, const QString& keys) { c->setToolTip(keys); };
    tip(m_cmdWizard, "Alt+W");
    tip(m_cmdFilter, "Ctrl+F, Alt+I");
    tip(m_cmdSettings, "Alt+S");
    tip(m_cmdAddImage, "Ctrl+O, Alt+D");
    tip(m_cmdUpdate, "Alt+U");
    tip(m_cmdAbout, "Alt+B");
    tip(m_cmdHelp, "F1, Alt+H");
    m_scanStep->setToolTip("F5");
    m_recoverStep->setToolTip("Ctrl+R");
    // Focus moves through the drives, the list, the destination and its button.
    setTabOrder(m_driveTree, m_fileView);
    setTabOrder(m_fileView, m_destEdit);
    setTabOrder(m_destEdit, m_openButton);
}

void MainWindow::tickAllShortcut() {
    if (scanning() || recovering() || m_fileModel->rowCount() == 0) return;
    m_selectAll->setChecked(!allListedTicked());
    tickSelectAll(m_selectAll->isChecked());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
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
    setStatusSink(this);
    // Another copy or the settings dialog may have changed the stored
    // settings; not while work runs on settings meant for that one scan.
    if (scanning() || recovering() || m_runAction) return;
    LoadSettings();
    {
        QSignalBlocker block(m_hexBox);
        m_hexBox->setChecked(Settings.HexPreview);
    }
    if (!m_destEdit->hasFocus()) m_destEdit->setText(QString::fromStdString(Settings.DestinationPath));
    updateScanModeLabel();
}

void MainWindow::armRunTimer(std::function<void()> action) {
    m_runAction = std::move(action);
    m_runTimer.start();
}

void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (m_shownOnce) return;
    m_shownOnce = true;
    if (Settings.WizardAtStartup) armRunTimer([this] { runWizard(); });
}

void MainWindow::changeEvent(QEvent* e) {
    // Maximizing shows the list from its left edge.
    if (e->type() == QEvent::WindowStateChange && isMaximized()) m_fileView->horizontalScrollBar()->setValue(0);
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !ShuttingDown) activated();
    QMainWindow::changeEvent(e);
}

} // namespace rtv::ui
