// Recovering 10,000 files: through the window (Recover File, offscreen, with
// its status list, progress bar and summary) and through the command line's
// path (the same recovery with retrovo-cli's status sink), from the same
// scan of the same FAT32 volume. Prints the median of each and their ratio.
// The volume (40 folders of 250 small files, all deleted) is made by
// make_fat32_bench_image.sh when missing; RETROVO_BENCH_RECOVERY names
// another one.
//
//   bench_ui_recovery [RUNS]
#include "cli/progress_line.h"
#include "common/drive_discovery.h"
#include "common/records.h"
#include "config/settings.h"
#include "platform/settings_store.h"
#include "scan/recovery.h"
#include "scan/result_list.h"
#include "common/status.h"
#include "common/write_result.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace rtv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kFiles = 10'000;

std::string imagePath() {
    if (const char* p = std::getenv("RETROVO_BENCH_RECOVERY")) return p;
    const std::string path = "/tmp/retrovo-bench-recovery.img";
    if (!std::filesystem::exists(path)) {
        const std::string script = std::string(RETROVO_SOURCE_DIR) + "/bench/make_fat32_bench_image.sh";
        if (std::system(("'" + script + "' '" + path + "' 40 250").c_str()) != 0) return {};
    }
    return path;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Ticks every file found, and checks that there are as many as the volume
// was made with.
bool tickAll() {
    for (int32_t i = 0; i < FoundCount; ++i) setChecked(*FoundFiles[size_t(i)], true);
    return uint64_t(FoundCount) == kFiles;
}

// One run into a fresh destination: the seconds `recover` took, or -1 when
// not every file was written.
double timed(const QString& destination, const std::function<void()>& recover) {
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
    if (!tickAll()) return -1;
    const auto a = Clock::now();
    recover();
    const double s = std::chrono::duration<double>(Clock::now() - a).count();
    return Recovery.RecoveredCount == kFiles ? s : -1;
}

void print(const char* what, const std::vector<double>& t) {
    std::printf("%-36s median %7.3f s  (min %.3f, max %.3f, %zu runs)\n", what, median(t),
                *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), t.size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    qputenv("RETROVO_CONFIG_DIR", work.path().toUtf8());
    // No update check when the window shows.
    if (auto key = platform::RegKey::openForWriting(settingsKeyPath())) {
        key->setNumber("chkp", 0);
        key->commit();
    }
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string image = imagePath();
    if (image.empty()) {
        std::fprintf(stderr, "bench_ui_recovery: no benchmark volume\n");
        return 1;
    }
    // Summaries and questions are answered at once.
    ui::setModalHook([](QDialog&) { return int(QDialog::Accepted); });

    DriveSources.System = false;
    Settings.NetworkAsked = true; // no first-start question in a timed run
    ui::MainWindow w;
    w.resize(1000, 700);
    w.show();
    if (!w.addImage(QString::fromStdString(image))) {
        std::fprintf(stderr, "bench_ui_recovery: cannot open %s\n", image.c_str());
        return 1;
    }
    w.startScan();
    std::printf("%d files found on %s\n", FoundCount, image.c_str());
    // The window takes the destination from its box and the stored settings.
    const QString destination = work.path() + "/out";
    QDir().mkpath(destination);
    Settings.DestinationPath = destination.toStdString();
    SaveSettings();
    w.destinationEdit()->setText(destination);

    std::vector<double> window, cli;
    auto runWindow = [&] {
        setStatusSink(&w);
        window.push_back(timed(destination, [&] { w.recoverCommand(); }));
    };
    // What retrovo-cli recover does once it has ticked the files.
    auto runCli = [&] {
        cli::CliSink& sink = cli::cliSink();
        setStatusSink(&sink);
        cli.push_back(timed(destination, [&] {
            sink.beginRecovery();
            RecoverCommand([](const std::string&) { return true; });
            sink.endProgress();
        }));
    };
    for (int i = 0; i < runs; ++i) {
        // Each goes first every other time: the file system's state after
        // the removal of the last run's files counts for both alike.
        if (i % 2 == 0) {
            runWindow();
            runCli();
        } else {
            runCli();
            runWindow();
        }
        if (window.back() < 0 || cli.back() < 0) {
            std::fprintf(stderr, "bench_ui_recovery: run %d did not write all %llu files\n", i + 1,
                         static_cast<unsigned long long>(kFiles));
            return 1;
        }
    }
    setStatusSink(&w);
    print("window: Recover File, 10,000 files", window);
    print("retrovo-cli recover path, same files", cli);
    std::printf("ratio window / CLI (medians): %.2f\n", median(window) / median(cli));
    ui::setModalHook(nullptr);
    return 0;
}
