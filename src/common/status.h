// How engines talk to the person watching: status lines, progress and the
// stop flag. Each front end provides a StatusSink; the GUI runs its calls on
// its main thread, the CLI prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rtv {

// Status line kinds.
enum StatusKind : int { KindWarning = 0, KindError = 1, KindInformation = 2, KindConfirmation = 3, KindPlain = 4 };

class StatusSink {
public:
    virtual ~StatusSink() = default;
    // Appends a line (already trimmed); returns its index. With showDialog the
    // front end also shows the text in a message box of that kind.
    virtual int addLine(std::string_view text, int kind, bool showDialog) = 0;
    // Writes `text` into the last line (adding one when there is none).
    virtual void replaceLast(std::string_view text) = 0;
    virtual void setProgress(int percent) = 0;
    // Runs `action` on the front end's main thread and returns when it has
    // run. A front end without a separate main thread just calls it.
    virtual void runOnMainThread(const std::function<void()>& action) { action(); }
    // Lets the front end handle pending events during long main-thread work.
    virtual void processEvents() {}
    // True when a window waits for long work to end and should stay smooth
    // meanwhile; long loops then leave the processor to it now and then.
    virtual bool windowWaits() const { return false; }
};

// The sink of the running front end; nullptr when none is registered.
void setStatusSink(StatusSink* sink);
StatusSink* statusSink();
// Also handed every status line shown, whatever the front end (the crash
// reporter keeps the last few). nullptr for none.
void setStatusRecorder(void (*recorder)(std::string_view text));

extern std::atomic<bool> StopRequested;
extern std::atomic<bool> QuietStatus;
extern std::atomic<bool> ClearOnly;

// Trims leading and trailing blanks and control characters.
std::string trimStatus(std::string_view text);

// Main-thread status operations. AddStatus returns the new line's index, or
// -1 while QuietStatus is set or no front end is registered.
int AddStatus(std::string_view text, int kind, bool showDialog);
void ReplaceStatus(std::string_view text);
void SetProgress(int percent);
// Lets the front end handle its pending events (draw, take a Stop click)
// during long work on the main thread; nothing without a front end.
void ProcessEvents();
// Logs "prefix: system text (code)" when `code` is non-zero.
void ReportSystemError(std::string_view prefix, int code, bool showDialog);

class TScanThread;

// Reports from engine code: through the worker's thread (waiting for the main
// thread to show them) when there is one, else directly.
void ThreadStatus(TScanThread* thread, std::string_view text);
void ThreadReplaceStatus(TScanThread* thread, std::string_view text);
void ThreadProgress(TScanThread* thread, int percent);
// Inside long work: without a worker (the engine runs on the front end's own
// thread) lets the front end handle its events; with one, the worker's wait
// already does.
void LetFrontEndRun(TScanThread* thread);
// An engine that refuses a drive for what it read there (a boot sector that
// is not its file system's) says so with this; scan control then does not
// add its generic "drive could not be read" line, which would blame access
// rights for a volume that was read fine.
void ThreadRefusal(TScanThread* thread, std::string_view text);
extern std::atomic<bool> ScanRefusalReported;

} // namespace rtv
