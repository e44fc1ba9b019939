// The file list model over ListedFiles: Qt's model checks, the cells it
// shows, and ticking through check boxes (plain and Shift clicks).
#include "common/drive_info.h"
#include "common/records.h"
#include "scan/result_list.h"
#include "ui/file_list_model.h"
#include "ui_support.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace rtv;
using rtv::ui::FileListModel;

namespace {

// `n` files on one letterless drive, sizes 1000 * (i + 1).
void makeResults(int n) {
    ClearResults();
    DriveList.clear();
    DriveInfo d;
    d.DriveLetter = '?';
    d.Index = 0;
    d.DisplayName = "test";
    DriveList.push_back(std::move(d));
    for (int i = 0; i < n; ++i) {
        FileInfo* f = AddFoundFile();
        f->DriveIndex = 0;
        f->DriveLetter = '?';
        f->EngineKind = EngineNtfs;
        f->RecordNo = 100 + i;
        f->ParentNo = i % 2 ? 5 : 40;
        f->FileSize = 1000 * int64_t(i + 1);
        f->Status = int8_t(i % 3 == 0 ? 100 : 50);
        f->Created = 44000.5 + i;
        f->Modified = 44001.25 + i;
        f->FileName = "file" + std::to_string(i) + ".txt";
        f->FolderPath = "?:\\dir\\";
        ++FoundCount;
    }
    resetListState();
    ListState.SelectedSize = 0;
    RebuildList(0, '?', 0);
}

} // namespace

TEST(FileListModel, PassesQtModelChecksThroughRebuildsAndTicks) {
    makeResults(50);
    FileListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reload();
    EXPECT_EQ(model.rowCount(), 50);
    EXPECT_EQ(model.columnCount(), 9);
    RebuildList(5, '?', 0);
    model.reload();
    EXPECT_EQ(model.rowCount(), 25);
    ASSERT_TRUE(model.setData(model.index(3, 0), Qt::Checked, Qt::CheckStateRole));
    model.refreshRows();
    RebuildList(0, '?', 0);
    model.reload();
    EXPECT_EQ(model.rowCount(), 50);
    ClearResults();
    resetListState();
    model.reload();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(FileListModel, CellsOfARow) {
    makeResults(3);
    FileListModel model;
    model.reload();
    QModelIndex name = model.index(1, FileListModel::Name);
    EXPECT_EQ(name.data().toString(), "file1.txt");
    EXPECT_EQ(model.index(1, FileListModel::Path).data().toString(), "/dir/"); // the volume's own path
    EXPECT_EQ(model.index(1, FileListModel::Size).data().toString(), QString("2 KiB"));
    EXPECT_EQ(model.index(1, FileListModel::Status).data().toString(), QString::fromStdString(statusText(50)));
    EXPECT_EQ(model.index(1, FileListModel::Modified).data().toString(),
              QString::fromStdString(dateText(44002.25)));
    EXPECT_EQ(model.index(1, FileListModel::State).data().toString(), "deleted");
    model.fileAt(2)->Exists = 1;
    EXPECT_EQ(model.index(2, FileListModel::State).data().toString(), "present");
    EXPECT_FALSE(model.index(1, FileListModel::FillerColumn).data().isValid());
    EXPECT_EQ(name.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(name.data(Qt::DecorationRole).value<QIcon>().isNull());
    // Odd rows have the tinted background, even rows the plain one, in the palette's colours.
    EXPECT_EQ(model.index(1, 2).data(Qt::BackgroundRole).value<QBrush>().color(), QApplication::palette().color(QPalette::AlternateBase));
    EXPECT_EQ(model.index(2, 2).data(Qt::BackgroundRole).value<QBrush>().color(), QApplication::palette().color(QPalette::Base));
    // Rows the list no longer has show nothing, even if the view still asks.
    ListState.ListedFiles.clear();
    EXPECT_FALSE(model.index(1, 0).data().isValid());
    EXPECT_EQ(model.fileAt(1), nullptr);
}

TEST(FileListModel, CheckBoxClicksTickRowsAndRanges) {
    makeResults(10);
    FileListModel model;
    model.reload();
    QTableView view;
    view.setModel(&model);
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    int changed = 0;
    QObject::connect(&model, &FileListModel::ticksChanged, [&] { ++changed; });
    auto ticked = [&](int row) { return model.index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; };

    // A Shift click before any plain click since the scan is a plain click.
    uitest::clickCheckBox(&view, 6, Qt::ShiftModifier);
    EXPECT_TRUE(ticked(6));
    EXPECT_EQ(ListState.SelectedSize, 7000u);

    // A plain click, then a Shift click: the range takes the clicked row's
    // new state, both ends included.
    uitest::clickCheckBox(&view, 2);
    EXPECT_TRUE(ticked(2));
    uitest::clickCheckBox(&view, 4, Qt::ShiftModifier);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(ticked(r), (r >= 2 && r <= 4) || r == 6) << r;
    EXPECT_EQ(ListState.SelectedSize, 3000u + 4000 + 5000 + 7000);
    EXPECT_EQ(changed, 3);

    // Only the first column has a check box.
    EXPECT_FALSE(model.setData(model.index(2, 1), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.flags(model.index(2, 1)) & Qt::ItemIsUserCheckable);
}

// A sort or a filter change lays the rows out anew: the current row and the
// selection stay on their file, and leave the list only with it.
TEST(FileListModel, RelistKeepsTheCurrentFileAndSelection) {
    makeResults(50);
    FileListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reload();
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    view.setCurrentIndex(model.index(7, FileListModel::Size));
    ASSERT_EQ(model.fileAt(7)->FileName.view(), "file7.txt");
    auto currentName = [&] { return view.currentIndex().siblingAtColumn(0).data().toString(); };
    auto selectedNames = [&] {
        QStringList names;
        for (const QModelIndex& i : view.selectionModel()->selectedRows()) names << i.data().toString();
        return names;
    };

    struct Step {
        const char* what;
        std::function<void()> rebuild;
        const char* current; // nullptr: the file left the list
    };
    const Step steps[] = {
        {"largest first", [] { SortResults(SortSize, 0); rebuildCurrentView(); }, "file7.txt"},
        {"by name, descending", [] { SortResults(SortFileName, 1); rebuildCurrentView(); }, "file7.txt"},
        {"a folder that holds it", [] { RebuildList(5, '?', 0); }, "file7.txt"},
        {"smallest first within it", [] { SortResults(SortSize, 1); rebuildCurrentView(); }, "file7.txt"},
        {"a folder without it", [] { RebuildList(40, '?', 0); }, nullptr},
    };
    for (const Step& step : steps) {
        model.relist(step.rebuild);
        EXPECT_EQ(model.rowCount(), int(ListState.ListedFiles.size())) << step.what;
        if (!step.current) {
            EXPECT_FALSE(view.currentIndex().isValid()) << step.what;
            EXPECT_TRUE(selectedNames().isEmpty()) << step.what;
            continue;
        }
        EXPECT_EQ(currentName(), step.current) << step.what;
        EXPECT_EQ(view.currentIndex().column(), int(FileListModel::Size)) << step.what;
        EXPECT_EQ(selectedNames(), QStringList{step.current}) << step.what;
    }
    EXPECT_EQ(resets, 0);
}
