// Bug reports: written when the program crashes, sent at the next start.
//
// The crash handler catches fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) and std::terminate. While Settings.SendBugReports is on and the
// program is not shutting down it writes one report file - program, version,
// build id, system, the reason, a backtrace and the last status lines (file
// paths in them masked) - and then lets the process end as it would have.
// The files wait in reportsFolder() until the front end offers to send them
// (ReportSender) or the user declines.
#pragma once

#include "config/settings.h" // ShuttingDown
#include "net/http_client.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rtv::net {

// <the settings store's folder>/reports.
std::string reportsFolder();

// Installs the handlers; reports go to `folder` (default reportsFolder()).
// Call once at start-up, after the settings are loaded; again to move the
// folder (tests).
void installCrashHandler(const std::string& folder = {});

// Keeps `text` as one of the last status lines a report carries, with every
// word that looks like a path replaced by "<path>".
void noteStatusLine(std::string_view text);
// The masking noteStatusLine applies.
std::string maskPaths(std::string_view text);

// A report for an error that was caught and survived (an exception that
// left an event handler). Follows the same switches as crash reports;
// returns the file written, empty when none.
std::string writeExceptionReport(std::string_view what);

// The reports waiting in `folder` (default reportsFolder()), oldest first.
std::vector<std::string> pendingReports(const std::string& folder = {});

// The address reports are posted to: the server setting + "?pr=" + product
// number + "&ver=" + our version.
std::string reportUrl(std::string_view server);

// Sends report files one after the other as POST requests; each one the
// server takes (status 2xx) is deleted, the others stay for a later try.
class ReportSender {
public:
    explicit ReportSender(Dispatcher& dispatcher = mainDispatcher());
    void start(std::vector<std::string> files, const std::string& server);
    void abort();
    bool busy() const { return m_running; }
    HttpClient& client() { return m_client; }

    // sent + failed = the number of files; `reason` tells the last failure.
    std::function<void(int sent, int failed, const std::string& reason)> OnDone;

private:
    void sendNext();

    HttpClient m_client;
    std::vector<std::string> m_files;
    std::string m_url;
    size_t m_next = 0;
    int m_sent = 0, m_failed = 0;
    std::string m_reason;
    bool m_running = false;
};

} // namespace rtv::net
