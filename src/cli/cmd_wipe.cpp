// retrovo-cli wipe: Clean Drive from the command line. The same checks,
// question and procedures as the dialog; the stage texts and a progress line
// on stderr, the outcome on stdout.
#include "clean/clean_thread.h"
#include "cli/commands.h"
#include "common/drive_discovery.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace rtv::cli {

namespace {

// Printed on stdout when wantsHelp finds --help or -h anywhere in the arguments. That check comes
// before any option is parsed, so "wipe --all --help" shows this text and exits 0 without touching
// a drive.
const char* kWipeHelp =
    "usage: retrovo-cli wipe --all|--free [IMAGE...] --drive N|DEVICE [--yes]\n"
    "\n"
    "Securely erases drive N of the list 'retrovo-cli drives' shows for the same\n"
    "IMAGEs. THIS WRITES TO THE DRIVE and cannot be undone.\n"
    "\n"
    "  --all       overwrite every byte of the volume or unallocated region with\n"
    "              zeros; a mounted volume is unmounted first, formatted again\n"
    "              with its label and file system and mounted again. Refused\n"
    "              for the system drive and for a volume that stays busy.\n"
    "  --free      fill the free space of a mounted FAT or NTFS volume with\n"
    "              0xFF and wipe the names and records of its deleted files;\n"
    "              the live files stay as they are.\n"
    "  --drive N   the drive to wipe: its index, or the device it reads as the\n"
    "              DEVICE column shows it (which stays right when drives come\n"
    "              and go; an index is that of the list at the time)\n"
    "  --yes       do not ask; without it the question is asked on the\n"
    "              terminal, and refused when there is none\n"
    "  --help      this text\n"
    "\n"
    "Ctrl-C stops the wipe cleanly (filler files are removed). Exit status:\n"
    "0 done, 1 failed or stopped, 2 wrong usage or a drive that is refused (the\n"
    "system drive, one that cannot be written, one that stays mounted or busy;\n"
    "nothing is written to it).\n";

// Installed for SIGINT and SIGTERM only while the worker runs, and it does nothing but clear
// CleaningActive. After the worker returns, runWipe reads a cleared flag as "stopped".
void stopWipe(int) { CleaningActive = false; }

// Turns the worker's notices into text on stderr. On a terminal, progress and cluster counts
// rewrite one line with '\r'; on a pipe, each progress notice gets its own line and cluster counts
// are dropped. m_openLine remembers an unfinished '\r' line, so an error, a stage or the finish
// first closes it with a newline. Errors are counted so that runWipe can report failure.
class WipePrinter {
public:
    WipePrinter() : m_tty(isatty(STDERR_FILENO) != 0) {}

    void notice(const CleanNotice& n) {
        // Keeps a notice's output and the counters whole if notices arrive from more than one
        // thread.
        std::lock_guard lock(m_mutex);
        switch (n.Code) {
        case cnProgress:
            if (m_tty)
                std::fprintf(stderr, "\rProgress: %3lld%%", static_cast<long long>(n.Value));
            else
                std::fprintf(stderr, "Progress: %lld%%\n", static_cast<long long>(n.Value));
            // On a pipe the line already ended with '\n', so only a terminal leaves one open.
            m_openLine = m_tty;
            break;
        case cnError:
            endLine();
            ++m_errors;
            std::fprintf(stderr, "retrovo-cli: wipe: %s\n", n.Text.c_str());
            break;
        // Only stored here. It becomes the "of N" of later cluster lines, so it must arrive before
        // them or they read "of 0".
        case cnTotalClusters:
            m_total = n.Value;
            break;
        case cnClustersDone:
            // One line per percent is enough on a pipe; the terminal gets
            // the count with the progress.
            if (m_tty) {
                std::fprintf(stderr, "\r%lld of %lld clusters processed", static_cast<long long>(n.Value),
                             static_cast<long long>(m_total));
                m_openLine = true;
            }
            break;
        case cnStage:
            endLine();
            // Stage 0 is printed without a count. Any other stage uses the last cnStageCount:
            // Value 2 with m_stages 3 prints "Stage 2 of 3".
            if (n.Value == 0)
                std::fprintf(stderr, "Finalizing cleanup. Please wait ...\n");
            else
                std::fprintf(stderr, "Finalizing cleanup: Stage %lld of %lld. Please wait ...\n",
                             static_cast<long long>(n.Value), static_cast<long long>(m_stages));
            break;
        case cnStageCount:
            m_stages = n.Value;
            break;
        case cnFinished:
            endLine();
            break;
        }
        // Flushed after every notice, because a '\r' line has no newline to flush it.
        std::fflush(stderr);
    }
    int errors() const { return m_errors; }

private:
    // Writes a newline only when a terminal '\r' update left the line open.
    void endLine() {
        if (m_openLine) std::fputc('\n', stderr);
        m_openLine = false;
    }

    std::mutex m_mutex;
    bool m_tty;
    bool m_openLine = false;
    int m_errors = 0;
    int64_t m_total = 0;
    int64_t m_stages = 0;
};

// With --yes it returns true without asking. Otherwise stdin must be a terminal, and only an exact
// "y", "Y" or "yes" counts as consent. An empty line, "YES" or end of input (getline leaves the
// answer empty) all refuse.
bool confirm(const std::string& what, bool yes) {
    if (yes) return true;
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "retrovo-cli: wipe: not wiping without --yes (no terminal to ask on)\n");
        return false;
    }
    std::fprintf(stderr, "Are you sure you want to secure erase %s [y/N] ", what.c_str());
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

} // namespace

// Steps, in order: parse the arguments, add the images, enumerate drives, resolve a device to
// exactly one index, check the target, show the drive, ask, then run the worker with the stop
// handlers in place. Every exit before the worker starts returns ExitUsage with nothing written.
int runWipe(const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kWipeHelp, stdout);
        return ExitOk;
    }
    int mode = -1; // 1 all, 0 free
    long long drive = -1;
    std::string driveName; // the device the entry reads, as 'drives' shows it
    bool yes = false;
    std::vector<std::string> images;
    // Options may come in any order. Repeating --all or --free is accepted, but giving both is an
    // error. Any word not starting with '-' is taken as an image path.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--all" || a == "--free") {
            const int m = a == "--all" ? 1 : 0;
            if (mode >= 0 && mode != m) return usageError("wipe: give either --all or --free");
            mode = m;
        } else if (a == "--yes") {
            yes = true;
        } else if (a == "--drive") {
            if (i + 1 >= args.size()) return usageError("wipe: --drive needs a value");
            const std::string& v = args[++i];
            if (drive >= 0 || !driveName.empty()) return usageError("wipe: one --drive at a time");
            // Digits only means an index. More than six digits is refused so that stoll cannot
            // overflow: "1234567" fails, "999999" passes.
            if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
                if (v.size() > 6) return usageError("wipe: --drive takes a drive index, not '" + v + "'");
                drive = std::stoll(v);
            } else if (!v.empty() && v[0] != '-') {
                driveName = v;
            } else {
                return usageError("wipe: --drive takes a drive index or device, not '" + v + "'");
            }
        } else if (!a.empty() && a[0] == '-') {
            return usageError("wipe: unknown option '" + a + "' (see retrovo-cli wipe --help)");
        } else {
            images.push_back(a);
        }
    }
    if (mode < 0) return usageError("wipe: say what to erase: --all or --free (see retrovo-cli wipe --help)");
    if (drive < 0 && driveName.empty())
        return usageError("wipe: say which drive: --drive N or --drive DEVICE (see retrovo-cli drives)");
    // Images are added before EnumerateDrives so that their entries are in the list, as 'drives'
    // shows them for the same images. The first unreadable image ends the command.
    for (const auto& path : images) {
        const std::string why = AddDriveImage(path);
        if (!why.empty()) return usageError("wipe: cannot read image '" + path + "': " + why);
    }
    EnumerateDrives();
    if (!driveName.empty()) {
        // A device names its entry for good, where an index may point to
        // another drive once a device comes or goes.
        std::vector<int32_t> matches;
        for (const DriveInfo& d : DriveList)
            if (d.deviceName() == driveName) matches.push_back(d.Index);
        if (matches.empty()) return usageError("wipe: no drive reads '" + driveName + "' (see retrovo-cli drives)");
        // Several entries can read the same device. Such a name is ambiguous, so the listed
        // indices are offered instead.
        if (matches.size() > 1) {
            std::string list;
            for (int32_t m : matches) list += (list.empty() ? "" : ", ") + std::to_string(m);
            return usageError("wipe: '" + driveName + "' holds several drives (" + list + "): give its index");
        }
        drive = matches.front();
    }
    const bool eraseAll = mode == 1;
    const auto index = static_cast<int32_t>(drive);
    // A refusal here exits 2 with the check's message, before the drive is shown or the question
    // asked.
    const CleanCheck check = checkCleanTarget(index, eraseAll);
    if (check.Reason != CleanRefusal::None) return usageError("wipe: " + check.Message);

    const DriveInfo& d = DriveList[size_t(index)];
    const std::string name = cleanDriveName(d);
    std::fprintf(stderr, "Drive %d: %s (%s, %s, %lld bytes)\n", index, name.c_str(), d.deviceName().c_str(),
                 fsKindName(d.FsKind), static_cast<long long>(d.VolumeSize));
    // Declining, or having no terminal to ask on, exits 2 like a refused drive.
    if (!confirm(eraseAll ? "ALL data on selected drive?" : "FREE space on selected drive?", yes)) return ExitUsage;

    WipePrinter printer;
    // Set true before the handlers go in, so that only a handler (or the wipe itself) clearing it
    // marks a stop.
    CleaningActive = true;
    struct sigaction sa {};
    sa.sa_handler = stopWipe;
    sigemptyset(&sa.sa_mask);
    // The previous handlers are saved so that Ctrl-C regains its old meaning once the wipe is
    // over.
    struct sigaction oldInt {}, oldTerm {};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    bool refused = false;
    {
        // The worker lives in this block, so it is destroyed before the old handlers return and
        // before the flag is read. Its callback holds printer by reference, and printer outlives
        // it.
        TCleanThread worker(index, eraseAll, [&](const CleanNotice& n) { printer.notice(n); });
        worker.Start();
        worker.Wait();
        refused = worker.refused();
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // Read only after the worker is gone. The flag is then reset to false either way.
    const bool stopped = !CleaningActive;
    CleaningActive = false;
    // Outcomes are ranked: refused (exit 2), then stopped (exit 1), then any counted error (exit
    // 1), then success (exit 0). A stopped wipe is reported as stopped even if errors were also
    // printed.
    if (refused) {
        // Held by something (a mount that stays, a loop device): refused as
        // the system drive is, before anything was written.
        std::printf("Secure erase of %s refused: nothing was written.\n", name.c_str());
        return ExitUsage;
    }
    if (stopped) {
        std::printf("Secure erase of %s stopped.\n", name.c_str());
        return ExitFailed;
    }
    if (printer.errors() > 0) {
        std::printf("Secure erase of %s failed.\n", name.c_str());
        return ExitFailed;
    }
    if (eraseAll)
        std::printf("All data on Drive %s has been securely erased.\n", name.c_str());
    else
        std::printf("The Free Space on Drive %s has been securely cleaned.\n", name.c_str());
    return ExitOk;
}

} // namespace rtv::cli
