// The left pane: the drive tree (images added, devices that arrive or
// leave) and the folder and type trees of a scan's results.
#include "ui/main_window.h"

#include "common/display_names.h"
#include "common/drive_discovery.h"
#include "common/drive_info.h"
#include "config/messages.h"
#include "config/settings.h"
#include "scan/categorization.h"
#include "scan/result_list.h"
#include "ui/dialogs.h"
#include "ui/file_list_model.h"
#include "ui/pictures.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/texts.h"
#include "ui/tree_nodes.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QToolBox>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace rtv::ui {

QTreeWidgetItem* addComputerNode(QTreeWidget* tree) {
    auto* root = new QTreeWidgetItem(tree, {msg(MsgMyComputer)});
    root->setIcon(0, icon("computer"));
    root->setData(0, RoleKind, NodeRoot);
    return root;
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

void MainWindow::buildDriveTree() {
    QSignalBlocker block(m_driveTree);
    m_driveTree->clear();
    auto* root = addComputerNode(m_driveTree);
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
        AddStatus(QFileInfo(path).fileName().toStdString() + ": " + why, KindError, false);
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
    // Raw images, and the containers the image layer reads (it knows them by
    // their contents; the patterns only help to find them).
    static const QString filters =
        "Disk images (*.img *.dd *.raw *.bin *.iso *.001 *.000 *aa *.E01 *.e01 *.Ex01 *.ex01 *.vhd *.VHD *.vhdx "
        "*.VHDX *.vmdk *.VMDK *.qcow2 *.qcow);;"
        "Evidence files (*.E01 *.e01 *.Ex01 *.ex01);;"
        "Virtual disks (*.vhd *.VHD *.vhdx *.VHDX *.vmdk *.VMDK *.qcow2 *.qcow);;"
        "Split raw images (*.001 *.000 *aa);;"
        "All files (*)";
    QStringList files = QFileDialog::getOpenFileNames(this, "Add disk image", QDir::homePath(), filters);
    for (const QString& f : files) addImage(f);
}

namespace {
// Whether a drive entry lies on `device`: the volume itself, or a region or
// volume of that disk.
bool driveOnDevice(const DriveInfo& d, const std::string& device) {
    return d.VolumeName == device || d.DevicePath == device || d.Parent == device;
}
} // namespace

void MainWindow::driveArrived(const QStringList& devices, const QStringList& names) {
    if (ShuttingDown) return;
    AddStatus(LoadMessage(MsgDriveConnected, names.join(", ").toStdString()), KindPlain, false);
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
    AddStatus(LoadMessage(MsgDriveRemoved, names.join(", ").toStdString()), KindPlain, false);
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
    // The question waits while a dialog is open (the wizard, another
    // question): it would come up on top of it.
    if (m_devicePromptTicks <= 0 || scanning() || recovering() || modalOpen()) return;
    if (--m_devicePromptTicks == 0) QMetaObject::invokeMethod(this, &MainWindow::askRescan, Qt::QueuedConnection);
}

void MainWindow::askRescan() {
    if (ShuttingDown || scanning() || recovering()) return;
    if (modalOpen()) {
        m_devicePromptTicks = 1; // asked when the dialog closes
        return;
    }
    const auto answer = messageBox(this, QMessageBox::Information, msg(MsgNewDeviceTitle), msg(MsgNewDeviceRescan),
                                   QMessageBox::Yes | QMessageBox::No);
    // Devices that came while the question was open are answered with it.
    m_devicePromptTicks = 0;
    if (answer != QMessageBox::Yes) return;
    refreshDrives();
    startScan();
}

void MainWindow::setTypesAndFoldersVisible(bool visible) {
    if (visible == m_typesShown) return;
    m_typesShown = visible;
    QSignalBlocker block(m_nav);
    if (visible) {
        m_nav->insertItem(0, m_folderTree, icon("folder"), msg(MsgFolders));
        m_nav->insertItem(1, m_typeTree, icon("category"), msg(MsgFileTypes));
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
    // A running scan may grow the drive list and its folders: folders open
    // once it ends.
    if (!item || item->data(0, RolePopulated).toBool() || m_fileModel->live()) return;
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

// The categories were counted when the scan ended.
void MainWindow::buildTypeTree() {
    QSignalBlocker block(m_typeTree);
    // Redrawn while a scan runs: the type the user chose stays current.
    const QTreeWidgetItem* was = m_typeTree->currentItem();
    const int current = was ? was->data(0, RoleType).toInt() : -1;
    m_typeTree->clear();
    auto* root = addComputerNode(m_typeTree);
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
    if (current < 0) return;
    for (QTreeWidgetItemIterator it(m_typeTree); *it; ++it)
        if ((*it)->data(0, RoleType).toInt() == current) {
            m_typeTree->setCurrentItem(*it);
            (*it)->setExpanded(true);
            break;
        }
}

void MainWindow::typeSelectionChanged() {
    QTreeWidgetItem* it = m_typeTree->currentItem();
    showList(0, '?', it ? uint16_t(it->data(0, RoleType).toInt()) : 0);
}

void MainWindow::showFolderRoot() {
    if (auto* root = m_folderTree->topLevelItem(0)) {
        root->setExpanded(true);
        root->sortChildren(0, Qt::AscendingOrder);
        // The root may be current already (the tree made it so when it
        // was added): list its files either way.
        if (m_folderTree->currentItem() == root) folderSelectionChanged();
        else m_folderTree->setCurrentItem(root);
    }
}

} // namespace rtv::ui
