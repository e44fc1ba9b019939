// The file list: its pane, sorting by a header click, ticks and the total
// of the ticked files, and the destination box below it.
#include "ui/main_window.h"

#include "common/display_names.h"
#include "common/raw_reader.h"
#include "config/settings.h"
#include "scan/filter.h"
#include "scan/recovery.h"
#include "scan/result_list.h"
#include "ui/app_look.h"
#include "ui/dialogs.h"
#include "ui/file_list_model.h"
#include "ui/filter_dialog.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/texts.h"
#include "ui/preview_pane.h"
#include "ui/thumbnail_view.h"
#include "ui/thumbnails.h"
#include "ui/user_choice.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QScreen>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace rtv::ui {

// Builds the upper pane: a table and a picture view stacked over one FileListModel, and below them
// a row with the destination box, the open button, the ticked total and the Pictures switch. The
// returned widget is not parented here, so whoever places it in a layout takes ownership.
QWidget* MainWindow::buildListPane() {
    auto* pane = new QWidget;
    pane->setObjectName("listPane");
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    // The model is parented to the window, so it outlives a rebuild of the pane's widgets; every
    // tick change it reports redraws the ticked total.
    m_fileModel = new FileListModel(this);
    connect(m_fileModel, &FileListModel::ticksChanged, this, &MainWindow::refreshTotalLabel);
    m_fileView = new QTableView(pane);
    m_fileView->setModel(m_fileModel);
    m_fileView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_fileView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_fileView->setShowGrid(false);
    m_fileView->setWordWrap(false);
    m_fileView->setIconSize(QSize(16, 16));
    // A custom policy makes the view emit customContextMenuRequested, which opens the list menu
    // below instead of a default menu.
    m_fileView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Cells are never edited in place; a name is changed only through renameFile's dialog.
    m_fileView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_fileView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_fileView->setTabKeyNavigation(false); // Tab leaves the list
    QHeaderView* vh = m_fileView->verticalHeader();
    vh->hide();
    // A fixed height of 20 px for every row lets the view place rows without measuring each one.
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(20);
    QHeaderView* hh = m_fileView->horizontalHeader();
    hh->setFixedHeight(34);
    hh->setHighlightSections(false);
    hh->setSectionsClickable(true);
    hh->setSortIndicatorShown(true);
    // Section -1 shows the indicator on no column until the first header click picks one.
    hh->setSortIndicator(-1, Qt::AscendingOrder);
    hh->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A minimum of 0 lets fitLastColumn shrink the filler to nothing and lets widenColumns narrow
    // the reason column down to 40 px.
    hh->setMinimumSectionSize(0);
    // Only the first two columns keep a saved width, with a floor of 40 px so that a zero or tiny
    // stored value still leaves them visible: a stored 10 gives 40.
    hh->resizeSection(0, std::max(40, int(Settings.ColumnWidth0)));
    hh->resizeSection(1, std::max(40, int(Settings.ColumnWidth1)));
    // The widths the columns were drawn for, widened where this system's
    // face needs more room for a date or a rating.
    QFontMetrics fm(m_fileView->font());
    // The width of a sample date and time in the view's font, plus 16 px of padding; the two date
    // columns take the larger of this and their drawn widths of 110 and 115.
    int dateWidth = fm.horizontalAdvance("0000-00-00 00:00") + 16;
    hh->resizeSection(2, std::max(75, fm.horizontalAdvance("Overwritten") + 16));
    hh->resizeSection(3, 75);
    hh->resizeSection(4, std::max(110, dateWidth));
    hh->resizeSection(5, std::max(115, dateWidth));
    hh->resizeSection(FileListModel::State, std::max(70, fm.horizontalAdvance("deleted stream") + 16));
    // Room for a reason that names a file in a folder; longer ones show whole in the tooltip.
    hh->resizeSection(FileListModel::Reason,
                      std::max(220, fm.horizontalAdvance("2 of 12 clusters now used by \\Users\\ann\\new.docx") + 16));
    // The filler cannot be dragged; its width is set only by fitLastColumn, from the room the
    // other columns leave.
    hh->setSectionResizeMode(FileListModel::FillerColumn, QHeaderView::Fixed);
    connect(hh, &QHeaderView::sectionClicked, this, &MainWindow::headerClicked);
    // Every resize of the first two columns writes their width to the settings at once. A resize
    // of any other column refits the filler; the filler's own resizes come from fitLastColumn,
    // which blocks these signals anyway. The select-all box moves, since column 0 may have
    // shifted.
    connect(hh, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (section == 0 || section == 1) {
            (section == 0 ? Settings.ColumnWidth0 : Settings.ColumnWidth1) = size;
            SaveSettings();
        }
        if (section != FileListModel::FillerColumn) fitLastColumn();
        placeSelectAllBox();
    });
    // Scrolling sideways moves the header sections, so the select-all box is moved with them.
    connect(m_fileView->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int) { placeSelectAllBox(); });
    // A new current row, by mouse, keyboard or the picture view sharing this selection, previews
    // that row.
    connect(m_fileView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur, const QModelIndex&) {
                if (cur.isValid()) listActivated(cur.row());
            });
    // A click on the row that is already current (the first one after a
    // scan) shows its preview too.
    connect(m_fileView, &QTableView::clicked, this, [this](const QModelIndex& idx) {
        // A click on the current row emits no currentRowChanged, so it previews here unless that
        // row is already previewed and the preview panel is on top. An invalid m_previewed has row
        // -1, so any row counts as different.
        if (idx.isValid() && (m_previewed.row() != idx.row() || m_lower->currentWidget() != m_previewPanel))
            listActivated(idx.row());
    });
    // The row under the pointer becomes current before the menu opens, so the menu acts on it; on
    // empty space the menu opens with the earlier selection.
    connect(m_fileView, &QTableView::customContextMenuRequested, this, [this](const QPoint& p) {
        QModelIndex idx = m_fileView->indexAt(p);
        if (idx.isValid()) m_fileView->selectRow(idx.row());
        m_listMenu->popup(m_fileView->viewport()->mapToGlobal(p));
    });
    // The view's own events bring Space and FocusOut to eventFilter, the viewport's bring Resize.
    m_fileView->installEventFilter(this);
    m_fileView->viewport()->installEventFilter(this);

    // The select-all box sits over the Filename caption.
    m_selectAll = new QCheckBox(hh);
    m_selectAll->setCursor(Qt::PointingHandCursor);
    // clicked is emitted only for the user's click, not for setChecked, so tickAllShortcut can set
    // the box and call tickSelectAll itself without a second call from here.
    connect(m_selectAll, &QCheckBox::clicked, this, [this](bool on) { tickSelectAll(on); });
    // The same rows as pictures; ticks and the current file are shared.
    m_thumbView = new ThumbnailView(m_fileModel, pane);
    // With one selection model, the current row moved in either view is current in the other and
    // previews through the handler above.
    m_thumbView->setSelectionModel(m_fileView->selectionModel());
    connect(m_thumbView, &ThumbnailView::previewWanted, this, &MainWindow::showBigPreview);
    // The stack holds the table first and the pictures second; showPictures switches between them.
    m_listStack = new QStackedWidget(pane);
    m_listStack->addWidget(m_fileView);
    m_listStack->addWidget(m_thumbView);
    v->addWidget(m_listStack, 1);

    auto* dest = new QHBoxLayout;
    dest->setContentsMargins(6, 0, 6, 4);
    m_destLabel = new QLabel(pane);
    m_destEdit = new QLineEdit(pane);
    m_destEdit->setMaxLength(250);
    m_destEdit->setMinimumWidth(180);
    // A folder icon inside the trailing end of the box opens the folder dialog.
    QAction* browse = m_destEdit->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setToolTip("Select Directory");
    connect(browse, &QAction::triggered, this, &MainWindow::browseDestination);
    // editingFinished comes on Enter or when the box loses focus; the text is checked and stored
    // only then.
    connect(m_destEdit, &QLineEdit::editingFinished, this, &MainWindow::checkDestinationBox);
    m_openButton = new QPushButton(pane);
    connect(m_openButton, &QPushButton::clicked, this, &MainWindow::openDestination);
    m_totalLabel = new QLabel(pane);
    // Rich text is needed for the coloured note that refreshTotalLabel may append.
    m_totalLabel->setTextFormat(Qt::RichText);
    m_totalLabel->setWordWrap(true);
    m_totalLabel->setMinimumWidth(120);
    dest->addWidget(m_destLabel);
    dest->addWidget(m_destEdit, 1);
    dest->addWidget(m_openButton);
    dest->addSpacing(12);
    dest->addWidget(m_totalLabel);
    m_picturesButton = new QPushButton("Pictures", pane);
    m_picturesButton->setCheckable(true);
    m_picturesButton->setToolTip("Show the listed files as pictures");
    connect(m_picturesButton, &QPushButton::toggled, this, &MainWindow::showPictures);
    dest->addWidget(m_picturesButton);
    v->addLayout(dest);
    // The stored path is shown as it is; it is checked only when editing finishes.
    m_destEdit->setText(QString::fromStdString(Settings.DestinationPath));
    return pane;
}

void MainWindow::showList(int32_t folder, char drive, uint16_t type, int32_t driveIndex) {
    // The scan's worker may change the found files now: the list is rebuilt
    // with the next batch, while it waits.
    if (m_fileModel->live()) {
        m_pendingView = ListView{folder, drive, type, driveIndex};
        return;
    }
    // The previewed row may name a different file once the list is rebuilt, so the preview goes
    // first.
    clearPreview();
    RebuildList(folder, drive, type, driveIndex);
    // The model rereads the rebuilt list before the filler is fitted to the new columns.
    m_fileModel->reload();
    fitLastColumn();
}

void MainWindow::showPictures(bool on) {
    // setChecked emits toggled, which calls this again with the same value; the equality test ends
    // that second call.
    if (m_picturesButton->isChecked() != on) m_picturesButton->setChecked(on); // toggled() comes back here
    m_listStack->setCurrentWidget(on ? static_cast<QWidget*>(m_thumbView) : m_fileView);
    // Leaving the pictures stops the thumbnail view's work for rows no longer shown.
    if (!on) m_thumbView->cancel();
}

// A double click in the picture view: the file's picture as large as the
// screen allows, in a window of its own.
void MainWindow::showBigPreview(int row) {
    FileInfo* f = m_fileModel->fileAt(row);
    // Nothing is shown for a row without a file, or while a scan or a recovery runs.
    if (!f || scanning() || recovering()) return;
    const std::string_view name = f->FileName.view();
    // The extension keeps its dot and comes from the last dot: "a.tar.gz" gives ".gz", and a name
    // without a dot gives an empty extension.
    const size_t dot = name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    // The picture may take 80% of the screen's available area, or 1024 by 768 when the window has
    // no screen.
    const QSize room = screen() ? screen()->availableSize() * 0.8 : QSize(1024, 768);
    // Videos read up to 64 MiB (64 << 20 = 67,108,864 bytes); every other file reads up to
    // PreviewLimit.
    const QImage image = makeThumbnail(readFoundFile(*f, isVideoExtension(ext) ? int64_t(64) << 20 : PreviewLimit),
                                       ext, room);
    auto* box = new QDialog(this);
    // The window frees itself on close and is shown without blocking, so several may be open over
    // the list.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(qs(name));
    auto* layout = new QVBoxLayout(box);
    auto* label = new QLabel(box);
    label->setAlignment(Qt::AlignCenter);
    // A null image, one that could not be made from the bytes, shows the no-previewer message
    // instead.
    if (image.isNull()) label->setText(msg(MsgNoPreviewer));
    else label->setPixmap(QPixmap::fromImage(image));
    layout->addWidget(label);
    box->show();
}

void MainWindow::refreshTotalLabel() {
    // With nothing ticked, by size, the total is hidden rather than showing zero.
    if (ListState.SelectedSize == 0) {
        m_totalLabel->hide();
        return;
    }
    QString text = msg(MsgTotalFileSize, qs(byteSizeText(static_cast<int64_t>(ListState.SelectedSize))));
    // Ticked files that the filter hides still count in the size, so the label says how many: 1
    // gives "(1 ticked file hidden by the filter)", 3 gives "(3 ticked files ...)".
    if (int hidden = hiddenTickedCount(); hidden > 0)
        text += QString(" <span style='color:#a05a00'>(%1 ticked file%2 hidden by the filter)</span>")
                    .arg(hidden)
                    .arg(hidden == 1 ? "" : "s");
    m_totalLabel->setText(text);
    m_totalLabel->show();
}

void MainWindow::tickSelectAll(bool state) {
    // Ticks every listed row, then repaints the rows and recomputes the total, since this path
    // does not go through the model's tick signal.
    TickAllListed(state);
    m_fileModel->refreshRows();
    refreshTotalLabel();
}

void MainWindow::fitLastColumn() {
    QHeaderView* hh = m_fileView->horizontalHeader();
    int used = 0;
    // Only the columns before the filler are summed; the filler takes what they leave.
    for (int c = 0; c < FileListModel::FillerColumn; ++c) used += hh->sectionSize(c);
    // The viewport already leaves out a vertical scroll bar.
    int rest = m_fileView->viewport()->width() - used;
    // Without the blocker, resizing the filler would reach the sectionResized handler in
    // buildListPane.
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
    // The base handler runs first, so the list has its new width when the filler is refitted.
    QMainWindow::resizeEvent(e);
    fitLastColumn();
}

void MainWindow::widenColumns(int delta) {
    // The name and the path are what a wider list is for: they take the
    // room a wider list leaves free, and give it back when a narrower one
    // would hide the columns on the right, down to a width that still
    // reads (the reason column gives back last). The filler column takes up
    // whatever remains.
    QHeaderView* hh = m_fileView->horizontalHeader();
    int used = 0;
    for (int c = 0; c < FileListModel::FillerColumn; ++c) used += hh->sectionSize(c);
    const int width = m_fileView->viewport()->width();
    const int name = hh->sectionSize(FileListModel::Name), path = hh->sectionSize(FileListModel::Path);
    QSignalBlocker block(hh);
    if (delta > 0) {
        // A wider list gives at most the free room, split between name and path with the odd pixel
        // to the path: with 1000 px wide, 900 used and delta 150, gain is 100, 50 to each; a gain
        // of 5 gives 2 and 3.
        const int gain = std::min(delta, std::max(0, width - used));
        hh->resizeSection(FileListModel::Name, name + gain / 2);
        hh->resizeSection(FileListModel::Path, path + gain - gain / 2);
        return;
    }
    constexpr int MinWidth = 80;
    // Only what overflows the viewport is taken back. With 1100 used, 1000 wide and delta -150,
    // loss is 100; a name of 200 gives 50, a path of 90 gives only 10, down to 80; a reason of 220
    // then gives the last 40.
    const int loss = std::min(-delta, std::max(0, used - width));
    const int fromName = std::clamp(loss / 2, 0, std::max(0, name - MinWidth));
    const int fromPath = std::clamp(loss - fromName, 0, std::max(0, path - MinWidth));
    // Then the reason, whose whole text is in its tooltip: it may narrow
    // further than the name and the path.
    constexpr int MinReasonWidth = 40;
    const int reason = hh->sectionSize(FileListModel::Reason);
    // Whatever is still left once all three are at their minimum stays, and the list scrolls
    // sideways.
    const int fromReason = std::clamp(loss - fromName - fromPath, 0, std::max(0, reason - MinReasonWidth));
    hh->resizeSection(FileListModel::Name, name - fromName);
    hh->resizeSection(FileListModel::Path, path - fromPath);
    hh->resizeSection(FileListModel::Reason, reason - fromReason);
}

void MainWindow::headerClicked(int column) {
    if (column == FileListModel::FillerColumn) {
        // The header has already moved its indicator to the filler on this click; it is put back
        // on the last sorted column, since the filler does not sort.
        m_fileView->horizontalHeader()->setSortIndicator(m_lastSortColumn, m_lastSortDirection == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    // A click on the sorted column turns the order round.
    int direction = (column == m_lastSortColumn && m_lastSortDirection == 0) ? 1 : 0;
    if (column == m_lastSortColumn && direction == m_lastSortDirection) return;
    m_lastSortColumn = column;
    m_lastSortDirection = direction;
    // ListState keeps the same column and order for the sort that runs below.
    ListState.ListSortColumn = column;
    ListState.ListSortDirection = direction;
    m_fileView->horizontalHeader()->setSortIndicator(column, direction == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (m_fileModel->rowCount() > 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The sort and the rebuild of the shown rows run inside relist, which gets them as a
        // callback; the wait cursor is shown while it runs, since the sort blocks the window.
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
    // Rows outside the model, such as -1 from an invalid index, are ignored.
    if (row < 0 || row >= m_fileModel->rowCount()) return;
    showPreview(row);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    // A mouse release on m_scanMode opens the settings and is consumed.
    if (watched == m_scanMode && e->type() == QEvent::MouseButtonRelease) {
        showSettings();
        return true;
    }
    if (watched == m_fileView && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Space toggles the tick of the current row, repaints only that row and updates the total;
        // consuming it keeps the view from handling Space itself.
        if (k->key() == Qt::Key_Space && m_fileView->currentIndex().isValid()) {
            int row = m_fileView->currentIndex().row();
            ToggleFocusedRow(row);
            m_fileModel->refreshRows(row, row);
            refreshTotalLabel();
            return true;
        }
    }
    if (m_fileView && watched == m_fileView->viewport() && e->type() == QEvent::Resize) {
        // The list's own width, once the layout has given it: the columns
        // follow it.
        auto* r = static_cast<QResizeEvent*>(e);
        // Only a real change in width is shared out to the columns, and only after the window has
        // been shown once with a valid, nonzero old width, so the first layout does not spread out
        // the saved widths. The filler is refitted on every resize.
        if (m_shownOnce && r->oldSize().isValid() && r->oldSize().width() > 0) widenColumns(r->size().width() - r->oldSize().width());
        fitLastColumn();
    }
    if (watched == m_fileView && e->type() == QEvent::FocusOut) {
        // The current row is remembered when focus leaves the list, and the hex box falls back to
        // it when no row is current.
        if (m_fileView->currentIndex().isValid()) m_lastPreviewed = m_fileView->currentIndex();
    }
    return QMainWindow::eventFilter(watched, e);
}

void MainWindow::renameFile() {
    QModelIndex idx = m_fileView->currentIndex();
    // With no current row, idx.row() is -1; a null file ends the rename.
    FileInfo* f = m_fileModel->fileAt(idx.row());
    if (!f) return;
    QInputDialog dlg(this);
    dlg.setWindowTitle("Change file name");
    dlg.setLabelText("Enter NEW name:");
    dlg.setTextValue(qs(f->FileName.view()));
    dlg.setMinimumWidth(380);
    if (runModal(dlg) != QDialog::Accepted) return;
    // The entered text replaces the name of the found entry as it stands; a cancelled dialog
    // leaves it unchanged.
    f->FileName = dlg.textValue().toStdString();
    m_fileModel->refreshRows(idx.row(), idx.row());
}

void MainWindow::checkDestinationBox() {
    // Returns at once while m_recoverAsking is set, so a focus loss during recovery's own
    // questions does not check the box again.
    if (m_recoverAsking) return;
    // The settings are read again first, so the text is compared with the path as last saved.
    LoadSettings();
    QString text = m_destEdit->text();
    QString stored = QString::fromStdString(Settings.DestinationPath);
    // Unchanged text is accepted when it is empty or names a folder that exists.
    if (text == stored && (text.isEmpty() || QDir(text).exists())) {
        m_browsePick.clear();
        return;
    }
    if (!QDir(text).exists()) {
        // A new folder on a drive that files were found on could take the
        // place of one of them: only Recover File makes it, once the
        // same-disk question has been answered. The text stays in the box.
        if (!text.trimmed().isEmpty() && DestinationOnScannedDrive(text.toStdString())) {
            m_browsePick.clear();
            return;
        }
        auto answer = messageBox(this, QMessageBox::Question, QString::fromStdString(ProductName),
                                 CreateFolderQuestion, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            // A blank text is never created: it fails like a failed creation and puts the saved
            // path back.
            if (text.trimmed().isEmpty() || !CreateDirectoryTree(text.toStdString())) {
                messageBox(this, QMessageBox::Warning, QString::fromStdString(ProductName),
                           "Failed to create the directory structure.");
                m_destEdit->setText(stored);
            }
        } else {
            // On No, the folder last picked with Browse comes back if there is one, else the saved
            // path.
            m_destEdit->setText(!m_browsePick.isEmpty() ? m_browsePick : stored);
        }
        // Whatever the answer, a box left empty or naming no existing folder returns to the saved
        // path.
        if (!QDir(m_destEdit->text()).exists() || m_destEdit->text().isEmpty()) m_destEdit->setText(stored);
    }
    // Only a changed path is saved; the box then shows it as stored.
    if (m_destEdit->text() != stored) {
        Settings.DestinationPath = m_destEdit->text().toStdString();
        m_destEdit->setText(QString::fromStdString(Settings.DestinationPath));
        SaveSettings();
    }
    // Every path through the check that reaches an end clears the Browse pick, so it never
    // outlives one check.
    m_browsePick.clear();
}

void MainWindow::browseDestination() {
    // The dialog starts at the current text; a cancel returns an empty string, which changes
    // nothing.
    QString dir = QFileDialog::getExistingDirectory(this, "Select Directory", m_destEdit->text());
    if (dir.isEmpty()) return;
    // The pick is kept so that a No to the create question can fall back to it, and it is checked
    // at once.
    m_browsePick = dir;
    m_destEdit->setText(dir);
    checkDestinationBox();
}

void MainWindow::openDestination() {
    // The folder opens with the system's handler for local folders.
    openExternally(QUrl::fromLocalFile(m_destEdit->text()));
}

int MainWindow::hiddenTickedCount() const {
    // With no filter on, no tick can be hidden, so the count is 0 without walking the files.
    if (!FilterIsOn()) return 0;
    const FilterCheck filter;
    int hidden = 0;
    // All found files are walked, not only the listed rows; null entries are skipped.
    for (int32_t i = 0; i < FoundCount; ++i) {
        const FileInfo* f = FoundFiles[size_t(i)];
        if (f && f->Checked && !filter.accepts(*f)) ++hidden;
    }
    return hidden;
}

void MainWindow::tickAllShortcut() {
    // Ignored during a scan or a recovery, and when the list is empty.
    if (scanning() || recovering() || m_fileModel->rowCount() == 0) return;
    // If every listed row is ticked, the shortcut unticks them all; otherwise it ticks them all.
    // setChecked emits no clicked, so tickSelectAll is called directly.
    m_selectAll->setChecked(!allListedTicked());
    tickSelectAll(m_selectAll->isChecked());
}

} // namespace rtv::ui
