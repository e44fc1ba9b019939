// What retrovo-cli shows on stderr while it works: the status lines of the
// engines and the recovery, filtered by --quiet and --verbose, and on a
// terminal one progress line that is redrawn in place (percent, MB/s, files,
// elapsed and remaining time).
#pragma once

#include "cli/commands.h"
#include "common/status.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace rtv::cli {

enum class Verbosity {
    Quiet,   // errors only
    Normal,  // status lines, but not one line per file written
    Verbose, // every status line
};

// Takes --quiet (-q) or --verbose (-v) at args[i]: 1 when taken (i moved
// past it), else 0.
int takeOutputOption(const Args& args, size_t& i, Verbosity& verbosity);

// The help lines of those options.
extern const char* kOutputHelp;

class CliSink final : public StatusSink {
public:
    explicit CliSink(std::FILE* out = stderr);

    void setVerbosity(Verbosity v) { m_verbosity = v; }
    // Progress of the scan of the selected drives, or of writing the
    // ticked files; shown until endProgress.
    void beginScan();
    void beginRecovery();
    void endProgress();

    int addLine(std::string_view text, int kind, bool showDialog) override;
    void replaceLast(std::string_view text) override;
    void setProgress(int percent) override;
    void processEvents() override;

private:
    enum class Phase { None, Scan, Recovery };
    using Clock = std::chrono::steady_clock;

    bool shown(std::string_view text, int kind);
    void printLine(std::string_view text);
    void clearLocked();
    void drawLocked(bool force);
    std::string scanText(Clock::time_point now);
    std::string recoveryText(Clock::time_point now);

    std::FILE* m_out;
    bool m_terminal;
    Verbosity m_verbosity = Verbosity::Normal;
    std::once_flag m_textsTaken;
    std::vector<std::string> m_chatter; // prefixes of lines --quiet leaves out
    std::string m_written;              // prefix of the line of a file written

    // The engines call in from the scan worker, the waiting loop from the
    // main thread: one lock for the line.
    std::mutex m_lock;
    std::atomic<Phase> m_phase{Phase::None};
    bool m_drawn = false;
    bool m_progressKnown = false; // the first percent of the phase has come
    int m_percent = 0;
    std::atomic<int32_t> m_files{0};
    Clock::time_point m_started, m_passStarted, m_lastDraw;
    int32_t m_drive = -1;
};

// The sink of this run of the program.
CliSink& cliSink();

} // namespace rtv::cli
