// The file list: a table over ListedFiles. It holds no rows of its own; each
// cell is read from FoundFiles when the view draws it.
#pragma once

#include "common/records.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <vector>

namespace rtv::ui {

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name = 0, Path, Status, Size, Created, Modified, State, Reason, FillerColumn, ColumnCount };

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setCaptions(const QStringList& captions);
    // ListedFiles was rebuilt: the rows start again.
    void reload();
    // Runs `rebuild`, which rebuilds ListedFiles from the same found files
    // (sorted anew, or through another filter). The current row, the
    // selection and every other persistent index follow their file; one whose
    // file is no longer listed becomes invalid. The work beyond `rebuild` is
    // a lookup per persistent index, and one pass over FoundFiles when
    // `rebuild` reordered it.
    void relist(const std::function<void()>& rebuild);
    // Ticks changed: redraw rows [first, last] (all rows when first < 0).
    void refreshRows(int first = -1, int last = -1);

    // While a scan runs the engine may change any found file at any moment,
    // so the list reads none: its rows show a copy of the rows around the
    // visible ones, taken at each batch of found files (when the scan's
    // worker waits). Rows outside the copy are blank until the next batch,
    // and no row can be ticked or chosen. Leaving the live list lists
    // ListedFiles again as it stands.
    void setLive(bool on);
    bool live() const { return m_live; }
    // A batch: ListedFiles grew, or was rebuilt (rows are added or the model
    // is reset to match), and the rows around [firstVisible, lastVisible]
    // are copied. Only while the worker waits.
    void liveBatch(int firstVisible, int lastVisible);
    // Rows copied on each side of the visible ones.
    static constexpr int LiveMargin = 100;

signals:
    // A check box click changed ticks (SelectedSize moved).
    void ticksChanged();

public:
    // The file shown in `row`, or nullptr outside the list.
    FileInfo* fileAt(int row) const;

private:
    struct RowCopy {
        QString text[Reason + 1];
        int8_t status = 0;
        bool checked = false;
    };
    static QString cellText(const FileInfo& f, int column);
    int listedRows() const;

    QStringList m_captions;
    int m_rows = 0;
    bool m_live = false;
    int m_copyFirst = 0;
    std::vector<RowCopy> m_copy; // rows m_copyFirst.. of the live list
};

} // namespace rtv::ui
