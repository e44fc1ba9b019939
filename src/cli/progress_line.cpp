/*
 * CliSink takes status lines and progress from scanning and recovery. It filters the lines by
 * verbosity and, on a terminal, keeps one progress line at the bottom that every printed status
 * line clears and redraws. beginScan or beginRecovery sets the phase, and endProgress clears the
 * line and the phase. The scan text reads CurrentDrive, DriveList and FoundCount; the recovery
 * text reads Recovery and RecoverList. One mutex guards drawing, and unforced redraws come at most
 * once per 200 ms.
 */
#include "cli/progress_line.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "config/messages.h"
#include "platform/system.h"
#include "scan/recovery.h"
#include "common/write_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rtv::cli {

const char* kOutputHelp =
    "  -q, --quiet         print errors only: no status lines, no progress\n"
    "  -v, --verbose       print every status line, one per file written too\n";

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// The text of a message before its argument, without leading blanks (as
// status lines are trimmed).
std::string messagePrefix(int number) {
    // "\x01" is passed as the message's argument, so the text before it is the fixed prefix. A
    // message "  Saved: X", where X is the argument, gives "Saved: ".
    std::string text = LoadMessage(number, "\x01");
    text = text.substr(0, text.find('\x01'));
    const size_t b = text.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : text.substr(b);
}

std::string clockText(double seconds) {
    // !(seconds >= 0) also catches NaN. 359999 s is 99:59:59; anything longer shows "--:--".
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    const long s = static_cast<long>(seconds);
    char text[32];
    // 3725 s prints "1:02:05", and 125 s prints "2:05".
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string rateText(double bytes, double seconds) {
    // Under 0.2 s, or with no bytes yet, no rate is shown.
    if (seconds < 0.2 || bytes <= 0) return "-- MB/s";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s", bytes / seconds / 1e6);
    return text;
}

// Remaining time from the share done so far of a part that took `seconds`.
std::string leftText(double done, double seconds) {
    // With 25% done after 60 s: 60 × 0.75 / 0.25 = 180 s, shown as "3:00 left". Below 0.5% done,
    // or within the first second, there is no estimate.
    if (done <= 0.005 || seconds < 1) return "--:-- left";
    return clockText(seconds * (1 - done) / done) + " left";
}

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The size used for the scan rate: the volume size, else the span of the region, else the whole
// disk.
int64_t driveBytes(const DriveInfo& d) {
    if (d.VolumeSize > 0) return d.VolumeSize;
    if (d.EndOffset > d.StartOffset) return d.EndOffset - d.StartOffset;
    return d.DiskLength;
}

size_t terminalWidth(std::FILE* out) {
    const int columns = platform::terminalColumns(::fileno(out));
    // Narrow (20 columns or fewer) or unknown widths fall back to 80.
    return columns > 20 ? size_t(columns) : 80;
}

} // namespace

// Returns 1 and moves i past a verbosity option, or returns 0 and leaves i alone.
int takeOutputOption(const Args& args, size_t& i, Verbosity& verbosity) {
    const std::string& a = args[i];
    if (a == "--quiet" || a == "-q")
        verbosity = Verbosity::Quiet;
    else if (a == "--verbose" || a == "-v")
        verbosity = Verbosity::Verbose;
    else
        return 0;
    ++i;
    return 1;
}

CliSink::CliSink(std::FILE* out) : m_out(out) {
    const char* term = std::getenv("TERM");
    // TERM=dumb counts as no terminal, so no '\r' or escape codes are written.
    m_terminal = platform::isTerminal(::fileno(out)) && !(term && std::strcmp(term, "dumb") == 0);
}

CliSink& cliSink() {
    static CliSink sink;
    return sink;
}

// Verbose shows every line. In Normal and Quiet the per-file "written" lines are hidden; Normal
// shows the rest. Quiet keeps errors, warnings and any unknown line, and drops the chatter
// prefixes and "... files detected".
bool CliSink::shown(std::string_view text, int kind) {
    if (m_verbosity == Verbosity::Verbose) return true;
    // The texts come from the message table, which a language module may
    // change: taken when first needed, after start-up (on whichever thread
    // reports first).
    std::call_once(m_textsTaken, [this] {
        m_written = messagePrefix(MsgRestoredSuccessfully);
        for (int n : {MsgScanStart, MsgScanEnd, MsgScanComplete, MsgUndeleteStart, MsgUndeleteEnd,
                      MsgUsingDeepScan, MsgUsingRawScan, MsgOptimizing, MsgBuildingVirtualFs,
                      MsgTotalScanTime, MsgAnalyzingFatTables, MsgSurfaceScan, MsgAnalyzing})
            m_chatter.push_back(messagePrefix(n));
        m_chatter.insert(m_chatter.end(), {"Using SmartScan:", "Starting detection...", "Analyzing file structure",
                                           "Recovery summary:", // a warning when not every file came back exactly
                                           "Recovery report:", "Scan saved to ", "Saved scan "});
    });
    if (text.starts_with(m_written)) return false;
    if (m_verbosity == Verbosity::Normal || kind == KindError || kind == KindWarning) return true;
    // Quiet: everything but the lines that tell how the work goes; an
    // unknown line may be an error and is kept.
    for (const std::string& c : m_chatter)
        if (!c.empty() && text.starts_with(c)) return false;
    return !text.ends_with(" files detected");
}

void CliSink::printLine(std::string_view text) {
    std::lock_guard<std::mutex> hold(m_lock);
    clearLocked();
    std::fprintf(m_out, "%.*s\n", static_cast<int>(text.size()), text.data());
    // Forced, so the progress line comes back right under the new status line regardless of the
    // 200 ms limit.
    drawLocked(true);
}

int CliSink::addLine(std::string_view text, int kind, bool) {
    // FoundCount is taken before filtering, so the file count stays current even when the line
    // itself is hidden.
    if (m_phase == Phase::Scan) m_files = FoundCount;
    if (shown(text, kind)) printLine(text);
    return 0;
}

void CliSink::replaceLast(std::string_view text) {
    if (m_phase == Phase::Scan) m_files = FoundCount;
    if (shown(text, KindPlain)) printLine(text);
}

void CliSink::setProgress(int percent) {
    if (m_phase == Phase::Scan) m_files = FoundCount;
    std::lock_guard<std::mutex> hold(m_lock);
    const auto now = Clock::now();
    // A new drive, or a new pass over the same one: its own clock.
    if (m_phase == Phase::Scan && (CurrentDrive != m_drive || percent < m_percent)) {
        m_drive = CurrentDrive;
        m_passStarted = now;
    }
    const bool changed = percent != m_percent || !m_progressKnown;
    m_percent = percent;
    m_progressKnown = true;
    // Redraws only when the percent changed and 200 ms have passed since the last draw.
    drawLocked(changed && now - m_lastDraw >= kRedrawEvery);
}

void CliSink::processEvents() {
    std::lock_guard<std::mutex> hold(m_lock);
    drawLocked(false);
}

void CliSink::beginScan() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_phase = Phase::Scan;
    m_started = m_passStarted = Clock::now();
    m_percent = 0;
    m_progressKnown = false;
    m_drive = CurrentDrive;
    m_files = 0;
}

void CliSink::beginRecovery() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_phase = Phase::Recovery;
    m_started = m_passStarted = Clock::now();
    m_percent = 0;
    m_progressKnown = false;
}

void CliSink::endProgress() {
    std::lock_guard<std::mutex> hold(m_lock);
    clearLocked();
    m_phase = Phase::None;
}

void CliSink::clearLocked() {
    if (!m_drawn) return;
    // '\r' returns to column 0 and ESC[K erases to the end of the line, removing the progress text
    // before a status line is printed.
    std::fputs("\r\033[K", m_out);
    m_drawn = false;
}

void CliSink::drawLocked(bool force) {
    if (!m_terminal || m_verbosity == Verbosity::Quiet || m_phase == Phase::None || !m_progressKnown) return;
    const auto now = Clock::now();
    if (!force && now - m_lastDraw < kRedrawEvery) return;
    std::string text = m_phase == Phase::Scan ? scanText(now) : recoveryText(now);
    if (text.empty()) return;
    // One column short of the width, so the cursor does not wrap. The cut then backs up over UTF-8
    // continuation bytes (10xxxxxx) so that no character is split.
    const size_t width = terminalWidth(m_out) - 1;
    if (text.size() > width) {
        size_t cut = width;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    std::fprintf(m_out, "\r\033[K%s", text.c_str());
    std::fflush(m_out);
    m_drawn = true;
    m_lastDraw = now;
}

std::string CliSink::scanText(Clock::time_point now) {
    const double pass = secondsBetween(m_passStarted, now);
    const double share = m_percent / 100.0;
    std::string drive;
    double bytes = 0;
    if (CurrentDrive >= 0 && size_t(CurrentDrive) < DriveList.size()) {
        const DriveInfo& d = DriveList[size_t(CurrentDrive)];
        // Bytes are estimated as percent done times the drive's size, not measured.
        bytes = share * double(driveBytes(d));
        int place = 0, count = 0;
        for (const DriveInfo& e : DriveList)
            if (e.Selected) {
                ++count;
                // place is the 1-based position among the selected drives. With selected indices
                // 1, 3 and 5 and current drive 3, the prefix is "[2/3] "; a single selected drive
                // gets no prefix.
                if (e.Index <= d.Index) ++place;
            }
        if (count > 1) drive = "[" + std::to_string(place) + "/" + std::to_string(count) + "] ";
        drive += driveDisplayName(d);
    }
    // Without a valid current drive, nothing is drawn.
    if (drive.empty()) return {};
    char head[32];
    std::snprintf(head, sizeof head, "%3d%%", m_percent);
    return std::string(head) + "  " + rateText(bytes, pass) + "  " + std::to_string(m_files.load()) + " files  " +
           clockText(secondsBetween(m_started, now)) + " elapsed  " + leftText(share, pass) + "  " + drive;
}

std::string CliSink::recoveryText(Clock::time_point now) {
    const double elapsed = secondsBetween(m_started, now);
    const double done =
        double(Recovery.DoneBytes) + double(Recovery.CurrentFileBytes > 0 ? Recovery.CurrentFileBytes : 0);
    // The file just written counts in both until the next one starts.
    const double share = Recovery.TotalToRecover ? std::min(1.0, done / double(Recovery.TotalToRecover)) : 0;
    char head[32];
    std::snprintf(head, sizeof head, "%3d%%", static_cast<int>(share * 100));
    return std::string(head) + "  " + rateText(done, elapsed) + "  " + std::to_string(Recovery.RecoveredCount) +
           " of " + std::to_string(RecoverList.size()) + " files written  " + clockText(elapsed) + " elapsed  " +
           leftText(share, elapsed);
}

} // namespace rtv::cli
