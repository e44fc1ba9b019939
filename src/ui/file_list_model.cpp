/*
 * Table model over the scan results, where each row is an entry of ListState.ListedFiles holding
 * an index into FoundFiles. Cells are formatted from that FileInfo on demand. In live mode data()
 * reads only m_copy: liveBatch grows or resets the row count and copies the text, status and tick
 * of the visible rows plus a margin, so rows outside that window show nothing. relist wraps a
 * rebuild of the lists and moves persistent indexes so they follow their files. Ticks come in
 * through setData, which refreshes the check column and emits ticksChanged.
 */
#include "ui/file_list_model.h"

#include "common/display_names.h"

#include "scan/result_list.h"
#include "ui/pictures.h"
#include "ui/texts.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QPalette>

#include <algorithm>
#include <vector>

namespace rtv::ui {

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {
    // Sized to ColumnCount so headerData finds an entry for each column before setCaptions is
    // called.
    m_captions = QStringList(ColumnCount, QString());
}

// Flat table: only the invisible root has children.
int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Null in live mode, so data, setData and relist see no files then. The row is checked against
// both m_rows and the list, because the two can differ until the next reset.
FileInfo* FileListModel::fileAt(int row) const {
    if (m_live) return nullptr;
    if (row < 0 || row >= m_rows || row >= static_cast<int>(ListState.ListedFiles.size())) return nullptr;
    int32_t i = ListState.ListedFiles[row];
    if (i < 0 || i >= FoundCount) return nullptr;
    return FoundFiles[static_cast<size_t>(i)];
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    // The rows paint their own light background, so their text is dark
    // whatever the desktop's palette.
    // Rows in the palette's colours, light or dark.
    if (role == Qt::BackgroundRole) return QApplication::palette().brush((row & 1) ? QPalette::AlternateBase : QPalette::Base);
    if (role == Qt::ForegroundRole) return QApplication::palette().brush(QPalette::Text);
    const int col = index.column();
    if (role == Qt::TextAlignmentRole)
        return col == Size ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    if (m_live) {
        // m_copy holds rows starting at m_copyFirst; a row outside that window has no data.
        const int at = row - m_copyFirst;
        if (at < 0 || at >= static_cast<int>(m_copy.size())) return {};
        const RowCopy& c = m_copy[size_t(at)];
        switch (role) {
        case Qt::DisplayRole:
        // Display and tooltip give the same text, and only for columns Name through Reason.
        case Qt::ToolTipRole: return col <= Reason ? c.text[col] : QVariant();
        case Qt::CheckStateRole: return col == Name ? QVariant(c.checked ? Qt::Checked : Qt::Unchecked) : QVariant();
        case Qt::DecorationRole: return col == Name ? QVariant(statusIcon(statusPicture(c.status))) : QVariant();
        default: return {};
        }
    }
    const FileInfo* f = fileAt(row);
    if (!f) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return col <= Reason ? cellText(*f, col) : QVariant();
    case Qt::CheckStateRole: return col == Name ? QVariant(f->Checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::DecorationRole: return col == Name ? QVariant(statusIcon(statusPicture(f->Status))) : QVariant();
    default: return {};
    }
}

QString FileListModel::cellText(const FileInfo& f, int column) {
    switch (column) {
    case Name: return qs(f.FileName.view());
    case Path: return qs(displayFolderPath(f.FolderPath.view()));
    case Status: return qs(statusText(f.Status));
    case Size: return qs(byteSizeText(f.FileSize));
    case Created: return qs(dateText(f.Created));
    case Modified: return qs(dateText(f.Modified));
    case State: return qs(stateText(f));
    case Reason: return qs(ratingReasonText(f));
    default: return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != Name || !fileAt(index.row())) return false;
    const int row = index.row();
    // A Shift click ticks the range from the last plain click; without one
    // since the scan it is a plain click.
    if ((QApplication::keyboardModifiers() & Qt::ShiftModifier) && ListState.ClickAnchor >= 0) {
        int anchor = ListState.ClickAnchor;
        TickRange(row);
        refreshRows(std::min(anchor, row), std::max(anchor, row));
    } else {
        TickRow(row);
        refreshRows(row, row);
    }
    SyncSelectAllBox();
    emit ticksChanged();
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Live rows can be neither selected nor ticked.
    if (m_live) return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == Name) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return m_captions.value(section);
}

void FileListModel::setCaptions(const QStringList& captions) {
    m_captions = captions;
    while (m_captions.size() < ColumnCount) m_captions.append(QString());
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int FileListModel::listedRows() const {
    // Clamped because Qt row counts are int.
    return static_cast<int>(std::min<size_t>(ListState.ListedFiles.size(), size_t(INT32_MAX)));
}

void FileListModel::reload() {
    beginResetModel();
    m_rows = listedRows();
    endResetModel();
}

void FileListModel::setLive(bool on) {
    if (m_live == on) return;
    beginResetModel();
    m_live = on;
    m_copy.clear();
    m_copyFirst = 0;
    // Entering live mode starts with no rows, which liveBatch then adds; leaving it shows the
    // whole list.
    m_rows = on ? 0 : listedRows();
    endResetModel();
}

void FileListModel::liveBatch(int firstVisible, int lastVisible) {
    if (!m_live) return;
    const int rows = listedRows();
    // A shrinking list needs a reset, while growth only inserts rows at the end, so views keep
    // their scroll position.
    if (rows < m_rows) {
        beginResetModel();
        m_rows = rows;
        m_copy.clear();
        endResetModel();
    } else if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    m_copy.clear();
    if (m_rows == 0) return;
    // The window is the visible range widened by LiveMargin on each side and clamped to existing
    // rows. A lastVisible below firstVisible counts as firstVisible. With 50 rows and rows 45 to
    // 60 visible, last becomes 49.
    const int first = std::clamp(firstVisible - LiveMargin, 0, m_rows - 1);
    const int last = std::clamp(std::max(lastVisible, firstVisible) + LiveMargin, first, m_rows - 1);
    m_copyFirst = first;
    m_copy.resize(size_t(last - first + 1));
    for (int r = first; r <= last; ++r) {
        const int32_t i = ListState.ListedFiles[size_t(r)];
        // An index outside FoundFiles leaves that RowCopy empty.
        const FileInfo* f = i >= 0 && i < FoundCount ? FoundFiles[size_t(i)] : nullptr;
        if (!f) continue;
        RowCopy& c = m_copy[size_t(r - first)];
        for (int col = Name; col <= Reason; ++col) c.text[col] = cellText(*f, col);
        c.status = f->Status;
        c.checked = f->Checked != 0;
    }
    emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void FileListModel::relist(const std::function<void()>& rebuild) {
    // VerticalSortHint tells views that only rows move.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // Where each persistent index's file was in FoundFiles (-1: no file).
    std::vector<const FileInfo*> files(size_t(before.size()), nullptr);
    std::vector<int32_t> found(size_t(before.size()), -1);
    for (qsizetype k = 0; k < before.size(); ++k) {
        const int row = before[k].row();
        if (!fileAt(row)) continue;
        found[size_t(k)] = ListState.ListedFiles[size_t(row)];
        files[size_t(k)] = FoundFiles[size_t(found[size_t(k)])];
    }
    rebuild();
    m_rows = static_cast<int>(std::min<size_t>(ListState.ListedFiles.size(), size_t(INT32_MAX)));

    // A sort moves files within FoundFiles: those that moved are looked up
    // in one pass, the few wanted ones kept sorted for the lookup.
    std::vector<std::pair<const FileInfo*, size_t>> moved;
    for (size_t k = 0; k < files.size(); ++k) {
        if (!files[k]) continue;
        const int32_t i = found[k];
        // Same pointer at the old index means the file did not move, so no search is needed.
        if (i < FoundCount && FoundFiles[size_t(i)] == files[k]) continue;
        found[k] = -1;
        moved.emplace_back(files[k], k);
    }
    if (!moved.empty()) {
        // Sorting by pointer lets one pass over FoundFiles find the moved files by binary search.
        // A file no longer present keeps -1, and its index becomes invalid.
        std::sort(moved.begin(), moved.end());
        for (int32_t i = 0; i < FoundCount; ++i) {
            const FileInfo* f = FoundFiles[size_t(i)];
            auto it = std::lower_bound(moved.begin(), moved.end(), std::make_pair(f, size_t(0)));
            for (; it != moved.end() && it->first == f; ++it) found[it->second] = i;
        }
    }

    // ListedFiles keeps FoundFiles order: a file's row is found by halving.
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k) {
        const int32_t i = found[size_t(k)];
        auto end = ListState.ListedFiles.begin() + m_rows;
        // Relies on the first m_rows entries being ascending. With ListedFiles [2, 5, 9], file 5
        // maps to row 1, and file 6, which is not listed, gets an invalid index.
        auto at = i < 0 ? end : std::lower_bound(ListState.ListedFiles.begin(), end, i);
        if (at == end || *at != i) after.append(QModelIndex());
        else after.append(index(int(at - ListState.ListedFiles.begin()), before[k].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::refreshRows(int first, int last) {
    if (m_rows == 0) return;
    // A negative first means all rows: refreshRows(-1, x) covers 0 to m_rows−1.
    if (first < 0) {
        first = 0;
        last = m_rows - 1;
    }
    first = std::clamp(first, 0, m_rows - 1);
    last = std::clamp(last, first, m_rows - 1);
    // Only the tick of the Name column changes here, so views repaint just that role.
    emit dataChanged(index(first, Name), index(last, Name), {Qt::CheckStateRole});
}

} // namespace rtv::ui
