// The main window's file list over ten million results: opening the view,
// scrolling it from top to bottom, sorting by a column, ticking every file
// and switching to a folder view. Runs offscreen; prints the median of a few
// runs of each step.
#include "common/drive_discovery.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "platform/settings_store.h"
#include "scan/categorization.h"
#include "scan/result_list.h"
#include "ui/file_list_model.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace rtv;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, int runs, const std::function<double()>& step) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(step());
    std::printf("%-46s median %8.3f s  (min %.3f, max %.3f, %d runs)\n", what, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), runs);
    std::fflush(stdout);
}

// `n` results on one drive. Names and folders share a pool of strings (the
// records count them), so memory goes to the records themselves.
void makeResults(int n) {
    std::vector<PackedString> names, folders;
    for (int i = 0; i < 4096; ++i) names.emplace_back("document_" + std::to_string(i * 7919 % 100000) + ".txt");
    for (int i = 0; i < 64; ++i) folders.emplace_back("?:\\folder" + std::to_string(i) + "\\");
    DriveList.clear();
    DriveInfo d;
    d.DriveLetter = '?';
    d.Index = 0;
    DriveList.push_back(std::move(d));
    uint32_t x = 12345;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        FileInfo* f = AddFoundFile();
        f->DriveLetter = '?';
        f->EngineKind = EngineNtfs;
        f->RecordNo = i;
        f->ParentNo = 5 + int32_t(x % 64);
        f->FileSize = int64_t(x % 50'000'000);
        f->Status = int8_t(x % 101);
        f->Created = 40000 + (x % 5000);
        f->Modified = 41000 + (x % 5000);
        f->FileName = names[(x >> 8) % names.size()];
        f->FolderPath = folders[(x >> 3) % folders.size()];
        ++FoundCount;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("RETROVO_CONFIG_DIR", settings.path().toUtf8());
    // No update check when the window shows.
    if (auto key = platform::RegKey::openForWriting(settingsKeyPath())) {
        key->setNumber("chkp", 0);
        key->commit();
    }
    QApplication app(argc, argv);
    int n = argc > 1 ? std::atoi(argv[1]) : 10'000'000;

    // The window lists the system's drives when it opens; the records below
    // belong to a drive of their own, made afterwards.
    DriveSources.System = false;
    Settings.NetworkAsked = true; // no first-start question in a timed run
    ui::MainWindow w;
    w.resize(1000, 700);
    w.show();

    auto t0 = Clock::now();
    makeResults(n);
    std::printf("%d records made in %.2f s\n", n, seconds(t0, Clock::now()));
    QTableView* view = w.fileView();
    QScrollBar* bar = view->verticalScrollBar();
    auto settle = [&] {
        view->viewport()->repaint();
        QCoreApplication::processEvents();
    };

    report("  of which listing alone (RebuildList)", 5, [&] {
        auto a = Clock::now();
        RebuildList(0, '?', 0);
        return seconds(a, Clock::now());
    });
    report("open the view (list all, first paint)", 5, [&] {
        auto a = Clock::now();
        w.showList(0, '?', 0);
        settle();
        return seconds(a, Clock::now());
    });
    std::printf("  rows: %d\n", w.fileModel()->rowCount());
    if (w.fileModel()->rowCount() != n) {
        std::fprintf(stderr, "the list does not hold every record\n");
        return 1;
    }

    // A scan's files arriving in batches of 100,000: the list extended, the
    // type counts added, the rows inserted, the visible ones copied, drawn.
    report("live: the files in batches of 100,000", 3, [&] {
        const int32_t total = FoundCount;
        ui::FileListModel* model = w.fileModel();
        resetListState();
        model->setLive(true);
        auto a = Clock::now();
        for (int32_t seen = 0; seen < total;) {
            FoundCount = std::min(total, seen + 100'000);
            if (seen == 0) CategorizeFiles();
            else CategorizeNewFiles(seen);
            ExtendList(seen);
            seen = FoundCount;
            model->liveBatch(0, 30);
            settle();
        }
        const double took = seconds(a, Clock::now());
        model->setLive(false);
        return took;
    });
    w.showList(0, '?', 0);

    const int frames = 2000;
    report("scroll top to bottom (2000 frames)", 3, [&] {
        bar->setValue(0);
        settle();
        auto a = Clock::now();
        for (int i = 1; i <= frames; ++i) {
            bar->setValue(int(int64_t(bar->maximum()) * i / frames));
            settle();
        }
        return seconds(a, Clock::now());
    });
    report("page down 500 times from the top", 3, [&] {
        bar->setValue(0);
        settle();
        auto a = Clock::now();
        for (int i = 0; i < 500; ++i) {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            settle();
        }
        return seconds(a, Clock::now());
    });

    if (argc > 2 && std::string(argv[2]) == "view") return 0; // the view steps only
    int direction = 0;
    // A file is current, as when the user clicked one: the sorts keep it so.
    view->setCurrentIndex(w.fileModel()->index(n / 2, ui::FileListModel::Name));
    report("sort by Size (header click, list rebuilt)", 3, [&] {
        auto a = Clock::now();
        // A click on the sorted column turns the order round: each run sorts.
        view->horizontalHeader()->sectionClicked(ui::FileListModel::Size);
        settle();
        direction ^= 1;
        return seconds(a, Clock::now());
    });
    report("  of which the sort itself (SortResults)", 3, [&] {
        auto a = Clock::now();
        SortResults(SortSize, direction);
        direction ^= 1;
        return seconds(a, Clock::now());
    });
    report("sort by Filename", 3, [&] {
        auto a = Clock::now();
        view->horizontalHeader()->sectionClicked(ui::FileListModel::Name);
        settle();
        return seconds(a, Clock::now());
    });
    report("tick every listed file (select-all box)", 3, [&] {
        auto a = Clock::now();
        TickAllListed(true);
        w.fileModel()->refreshRows();
        settle();
        TickAllListed(false);
        w.fileModel()->refreshRows();
        settle();
        return seconds(a, Clock::now()) / 2;
    });
    report("  of which ticking itself (TickAllListed)", 3, [&] {
        auto a = Clock::now();
        TickAllListed(true);
        TickAllListed(false);
        return seconds(a, Clock::now()) / 2;
    });
    report("switch to one folder and back", 3, [&] {
        auto a = Clock::now();
        w.showList(7, '?', 0, 0);
        settle();
        w.showList(0, '?', 0);
        settle();
        return seconds(a, Clock::now()) / 2;
    });
    report("  of which listing itself (RebuildList)", 3, [&] {
        auto a = Clock::now();
        RebuildList(7, '?', 0, 0);
        RebuildList(0, '?', 0);
        return seconds(a, Clock::now()) / 2;
    });
    w.showList(0, '?', 0);
    return 0;
}
