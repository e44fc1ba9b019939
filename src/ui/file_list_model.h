// The file list: a table over ListedFiles. It holds no rows of its own; each
// cell is read from FoundFiles when the view draws it.
#pragma once

#include "common/records.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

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

signals:
    // A check box click changed ticks (SelectedSize moved).
    void ticksChanged();

public:
    // The file shown in `row`, or nullptr outside the list.
    FileInfo* fileAt(int row) const;

private:
    QStringList m_captions;
    int m_rows = 0;
};

} // namespace rtv::ui
