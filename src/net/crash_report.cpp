/*
 * Builds crash reports and sends them later. installCrashHandler fills fixed global buffers ahead
 * of time: the reports folder, a header with product, version, build id and system, and a ring of
 * recent status lines that noteStatusLine fills. It then installs handlers for fatal signals,
 * running on an alternate stack, and a terminate handler. At a crash, onSignal or onTerminate
 * opens a new file with openReport and fills it with writeReport, using only write(2) and
 * hand-made number formatting; g_reported limits this to one report per installation.
 * pendingReports lists the files later, and ReportSender posts them one by one through an
 * HttpClient.
 */
#include "net/crash_report.h"

#include "config/messages.h"
#include "config/settings.h"
#include "net/net_errors.h"
#include "platform/settings_store.h"
#include "common/status.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>


namespace rtv::net {

namespace fs = std::filesystem;

namespace {

// Everything the handler needs is prepared here at installation, so that a
// crash only writes: no allocation, no formatting library.
constexpr int kStatusLines = 8;
// A ring of kStatusLines lines, each at most kStatusLength-1 characters plus its terminator.
// g_statusNext counts every line ever noted, so g_statusNext % kStatusLines is both the next slot
// to overwrite and the oldest line kept.
constexpr size_t kStatusLength = 240;
char g_status[kStatusLines][kStatusLength];
std::atomic<unsigned> g_statusNext{0};

// Both are filled by installCrashHandler with copyInto, so the handlers read them without
// formatting anything.
char g_folder[2048];
char g_header[2048];
// Set by the first handler to run; exchange(true) lets only one caller through, even when a second
// fault arrives during a report.
std::atomic<bool> g_reported{false};
bool g_installed = false;
// The alternate signal stack; SA_ONSTACK runs onSignal here, so it still has stack space when the
// fault was a stack overflow.
alignas(16) char g_altStack[64 * 1024];

// Each of these gets onSignal, and each is reset to its default action before being raised again.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// ---- Writing without the C library's buffers ----

void put(int fd, const char* s, size_t n) {
    // Loops because write may accept fewer bytes than asked. It stops silently on an error or on
    // zero bytes, because nothing better can be done inside a crash handler.
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}
void put(int fd, const char* s) { put(fd, s, std::strlen(s)); }

// Decimal (or hex) digits of n into buf; returns the length.
size_t digits(char* buf, uint64_t n, unsigned base = 10, size_t minWidth = 1) {
    // The digits are built least significant first in tmp and then reversed. Example: n=5 with
    // minWidth 2 gives tmp "50", written as "05"; n=255 in base 16 gives "ff".
    char tmp[24];
    size_t len = 0;
    do {
        tmp[len++] = "0123456789abcdef"[n % base];
        n /= base;
    } while (n && len < sizeof tmp);
    while (len < minWidth && len < sizeof tmp) tmp[len++] = '0';
    for (size_t i = 0; i < len; ++i) buf[i] = tmp[len - 1 - i];
    return len;
}
void putNumber(int fd, uint64_t n, unsigned base = 10, size_t width = 1) {
    char buf[24];
    put(fd, buf, digits(buf, n, base, width));
}

// "YYYY-MM-DD hh:mm:ss UTC" of a time in seconds since 1970.
void putTime(int fd, int64_t t) {
    // Converts days since the epoch to a civil date by counting from 0000-03-01 in 400-year eras
    // of 146097 days. Worked for t=0: days=719468, era=4, doe=135080, yoe=369, doy=306, mp=10,
    // d=1, m=1, and y=1969+1, which gives 1970-01-01 00:00:00 UTC.
    int64_t days = t / 86400, secs = t % 86400;
    // Civil date from days since 1970-01-01.
    days += 719468;
    int64_t era = days / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    putNumber(fd, uint64_t(y), 10, 4);
    put(fd, "-");
    putNumber(fd, uint64_t(m), 10, 2);
    put(fd, "-");
    putNumber(fd, uint64_t(d), 10, 2);
    put(fd, " ");
    putNumber(fd, uint64_t(secs / 3600), 10, 2);
    put(fd, ":");
    putNumber(fd, uint64_t(secs / 60 % 60), 10, 2);
    put(fd, ":");
    putNumber(fd, uint64_t(secs % 60), 10, 2);
    put(fd, " UTC");
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Checked at report time, not at installation, so a setting changed while the program runs is
// honoured. No report is written during shutdown.
bool reportsWanted() { return Settings.SendBugReports && !ShuttingDown.load(); }

// Opens a new report file: <folder>/report-<time>-<pid>[-n].txt.
int openReport() {
    // The folder (and the settings folder above it) may not exist yet.
    char parent[sizeof g_folder];
    // mkdir creates only one level, so the folder's parent is made first. Errors are ignored: an
    // existing folder is fine, and any real failure shows up as open failing below.
    std::memcpy(parent, g_folder, sizeof parent);
    if (char* slash = std::strrchr(parent, '/'); slash && slash != parent) {
        *slash = '\0';
        ::mkdir(parent, 0700);
    }
    ::mkdir(g_folder, 0700);
    // O_EXCL refuses an existing name. On EEXIST the next try appends "-1", "-2" and so on, up to
    // 99, for example report-<t>-<pid>-3.txt. Any other error returns -1 at once.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char path[sizeof g_folder + 64];
        size_t n = std::strlen(g_folder);
        std::memcpy(path, g_folder, n);
        const char* stem = "/report-";
        std::memcpy(path + n, stem, std::strlen(stem));
        n += std::strlen(stem);
        n += digits(path + n, static_cast<uint64_t>(::time(nullptr)));
        path[n++] = '-';
        n += digits(path + n, static_cast<uint64_t>(::getpid()));
        if (attempt) {
            path[n++] = '-';
            n += digits(path + n, attempt);
        }
        std::memcpy(path + n, ".txt", 5);
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The whole report; `reason` and `detail` are plain texts, `address` only
// for signals that have one.
void writeReport(int fd, const char* reason, const char* detail, bool hasAddress, const void* address,
                 bool backtraceWanted) {
    // g_header already ends with a newline, so the time starts its own line.
    put(fd, g_header);
    put(fd, "Time: ");
    putTime(fd, ::time(nullptr));
    put(fd, "\nReason: ");
    put(fd, reason);
    if (detail && *detail) {
        put(fd, ": ");
        put(fd, detail);
    }
    if (hasAddress) {
        put(fd, " at address 0x");
        putNumber(fd, reinterpret_cast<uintptr_t>(address), 16);
    }
    put(fd, "\n");
    if (backtraceWanted) {
        put(fd, "\nBacktrace:\n");
        void* frames[64];
        int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, fd);
    }
    // The ring is read starting at g_statusNext, its oldest slot, so lines appear oldest first.
    // Slots never written, or being rewritten at that moment, are empty and skipped.
    put(fd, "\nLast status lines:\n");
    unsigned next = g_statusNext.load();
    for (unsigned i = 0; i < kStatusLines; ++i) {
        const char* line = g_status[(next + i) % kStatusLines];
        if (!*line) continue;
        put(fd, "  ");
        put(fd, line, strnlen(line, kStatusLength - 1));
        put(fd, "\n");
    }
}

// Runs on the alternate stack. It uses only the preformatted buffers and write-based helpers, and
// backtrace was already warmed up at installation.
void onSignal(int sig, siginfo_t* info, void*) {
    // Exactly one report: a crash inside the handler, or the abort that
    // follows a reported terminate, adds none.
    if (!g_reported.exchange(true) && reportsWanted()) {
        int fd = openReport();
        if (fd >= 0) {
            // Only faults have an address; a raised signal has a sender instead.
            bool fault = info && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
            // The reason becomes "signal <number>", built by hand because snprintf is not used
            // here; signalName adds the symbolic name as the detail.
            char name[48] = "signal ";
            size_t n = 7;
            n += digits(name + n, static_cast<uint64_t>(sig));
            name[n] = '\0';
            writeReport(fd, name, signalName(sig), fault, fault ? info->si_addr : nullptr, true);
            ::close(fd);
        }
    }
    // End the way the signal would have ended us: the default action, once
    // this handler returns (the signal is blocked until then).
    struct sigaction dfl {};
    // Resetting to SIG_DFL and raising again ends the process with the signal's own status, so a
    // core dump or the parent's view of the exit is the same as without this handler.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// Rethrowing is the only way to reach the type and message of the exception behind std::terminate.
std::string currentExceptionText() {
    std::exception_ptr e = std::current_exception();
    if (!e) return "terminate called without an exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return std::string("uncaught exception ") + typeid(x).name() + ": " + x.what();
    } catch (...) {
        return "uncaught exception of an unknown type";
    }
}

// This runs outside a signal context, so it may allocate the exception text. std::abort then
// raises SIGABRT, which onSignal sees with g_reported already set, so it adds no second report.
[[noreturn]] void onTerminate() {
    if (!g_reported.exchange(true) && reportsWanted()) {
        std::string what = currentExceptionText();
        int fd = openReport();
        if (fd >= 0) {
            writeReport(fd, "std::terminate", what.c_str(), false, nullptr, true);
            ::close(fd);
        }
    }
    std::abort();
}

// The GNU build id of the program itself, as hex; empty when it has none.
std::string buildId() {
    std::string id;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
            // Scans the PT_NOTE segments of the object. Each note is a header followed by a name
            // and a descriptor, each padded to 4 bytes.
            auto& text = *static_cast<std::string*>(out);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) continue;
                auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
                size_t left = ph.p_memsz;
                while (left >= sizeof(ElfW(Nhdr))) {
                    auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(p);
                    // Rounds up to a multiple of 4. Example: n_namesz 4 stays 4, and n_descsz 5
                    // becomes 8.
                    size_t nameSize = (nh->n_namesz + 3) & ~size_t(3), descSize = (nh->n_descsz + 3) & ~size_t(3);
                    size_t total = sizeof(ElfW(Nhdr)) + nameSize + descSize;
                    // A note claiming more bytes than remain in the segment ends the scan of that
                    // segment instead of reading past it.
                    if (total > left) break;
                    // The name "GNU" with its terminator is 4 bytes. The descriptor is written as
                    // two hex digits per byte, so 20 bytes give 40 characters.
                    if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4 &&
                        std::memcmp(p + sizeof(ElfW(Nhdr)), "GNU", 4) == 0) {
                        const uint8_t* d = p + sizeof(ElfW(Nhdr)) + nameSize;
                        for (size_t k = 0; k < nh->n_descsz; ++k) {
                            text += "0123456789abcdef"[d[k] >> 4];
                            text += "0123456789abcdef"[d[k] & 15];
                        }
                        return 1;
                    }
                    p += total;
                    left -= total;
                }
            }
            return 1; // the first object is the program itself
        },
        &id);
    return id;
}

// Truncates to size-1 characters and always terminates; size must be at least 1.
void copyInto(char* dest, size_t size, const std::string& s) {
    size_t n = std::min(size - 1, s.size());
    std::memcpy(dest, s.data(), n);
    dest[n] = '\0';
}

} // namespace

// Takes everything before the last '/' of the settings store file and appends "/reports".
std::string reportsFolder() {
    std::string store = platform::settingsStoreFile();
    return store.substr(0, store.rfind('/')) + "/reports";
}

// May be called again. The folder, the header, the reset of g_reported and the status recorder are
// refreshed each time, while the warm-up, alternate stack and handlers below are set only once.
void installCrashHandler(const std::string& folder) {
    copyInto(g_folder, sizeof g_folder, folder.empty() ? reportsFolder() : folder);
    std::ostringstream header;
    utsname u{};
    ::uname(&u);
    std::string id = buildId();
    // Built here with streams because the handlers cannot format; only the finished text is kept.
    header << ProductName << " bug report\n"
           << "Program: " << ProductName << " " << ProgramVersion << "\n"
           << "Build id: " << (id.empty() ? "none" : id) << "\n"
           << "System: " << u.sysname << " " << u.release << " " << u.machine << "\n";
    copyInto(g_header, sizeof g_header, header.str());
    g_reported = false;
    setStatusRecorder(&noteStatusLine);
    if (g_installed) return;
    g_installed = true;
    // backtrace() loads its unwinder on first use; that must not happen in
    // the handler.
    void* warm[2];
    ::backtrace(warm, 2);
    // A stack of its own, so that a stack overflow can still be reported.
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
    // std::terminate then ends in onTerminate, which writes its report before calling abort.
    std::set_terminate(onTerminate);
}

// Words are split only at single spaces, and each space is copied, so spacing is kept. Any word
// with a '/' or '\' becomes "<path>". Example: "opened /tmp/a.img ok" becomes "opened <path> ok".
std::string maskPaths(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            out += ' ';
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(i, end - i);
        out += word.find_first_of("/\\") != std::string_view::npos ? std::string("<path>") : std::string(word);
        i = end;
    }
    return out;
}

void noteStatusLine(std::string_view text) {
    std::string masked = maskPaths(text);
    // fetch_add gives each caller its own count, so two threads noting at once write different
    // slots unless eight or more lines are noted concurrently.
    unsigned slot = g_statusNext.fetch_add(1) % kStatusLines;
    char* line = g_status[slot];
    line[0] = '\0'; // a crash meanwhile sees an empty line, never half of two
    size_t n = std::min(masked.size(), kStatusLength - 1);
    if (n == 0) return;
    // Order matters: the rest of the line and its terminator are written first and the first byte
    // last, so a reader that checks *line sees either nothing or the whole new line. Text longer
    // than 239 characters is cut.
    std::memcpy(line + 1, masked.data() + 1, n - 1);
    line[n] = '\0';
    line[0] = masked[0];
}

// Reports only once installCrashHandler has set a folder. It leaves out the backtrace, since it
// shows this call rather than where the exception was thrown.
std::string writeExceptionReport(std::string_view what) {
    if (!reportsWanted() || !g_folder[0]) return {};
    int fd = openReport();
    if (fd < 0) return {};
    writeReport(fd, "unhandled exception", std::string(what).c_str(), false, nullptr, false);
    ::close(fd);
    auto files = pendingReports(g_folder);
    // pendingReports sorts oldest first, so the last entry is the newest by modification time,
    // normally the file just written.
    return files.empty() ? std::string() : files.back();
}

std::vector<std::string> pendingReports(const std::string& folder) {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code ec;
    // Errors go into ec instead of throwing, so a missing or unreadable folder just gives an empty
    // list.
    for (const auto& e : fs::directory_iterator(folder.empty() ? reportsFolder() : folder, ec)) {
        std::string name = e.path().filename().string();
        if (e.is_regular_file(ec) && name.starts_with("report-") && name.ends_with(".txt"))
            found.emplace_back(e.last_write_time(ec), e.path().string());
    }
    // Pairs sort by modification time first and by path when times are equal.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::string reportUrl(std::string_view server) {
    std::string url(server);
    url += url.find('?') == std::string::npos ? "?" : "&";
    return url + "pr=" + LoadStringRes(StrBuildVariant) + "&ver=" + ProgramVersion;
}

// ---- Sending ----

ReportSender::ReportSender(Dispatcher& dispatcher) : m_client(dispatcher) {
    m_client.ContentPost = "text/plain; charset=utf-8";
    m_client.OnDone = [this](HttpClient& c, int errcode) {
        // HttpClient::Abort calls OnDone itself. Abort below clears m_running first, so that call
        // returns here without counting a file.
        if (!m_running) return;
        // sendNext has already advanced m_next past the file being posted, so the current one is
        // m_next-1.
        const std::string& file = m_files[m_next - 1];
        // Deleted only on a 2xx status with the whole answer read. Anything else keeps the file
        // for a later try and records why in m_reason.
        if (errcode == 0 && c.StatusCode() >= 200 && c.StatusCode() < 300 && !c.truncated()) {
            std::error_code ec;
            fs::remove(file, ec);
            ++m_sent;
        } else {
            ++m_failed;
            m_reason = errcode != 0 ? errorText(errcode) : "the server answered with status " + std::to_string(c.StatusCode());
        }
        sendNext();
    };
}

void ReportSender::start(std::vector<std::string> files, const std::string& server) {
    // Stops any earlier run so its results cannot mix with the new counts.
    abort();
    m_files = std::move(files);
    m_url = reportUrl(server);
    m_next = 0;
    m_sent = m_failed = 0;
    m_reason.clear();
    m_running = true;
    // With an empty list, OnDone is called right away, from inside start.
    sendNext();
}

void ReportSender::abort() {
    m_running = false;
    m_client.Abort();
}

void ReportSender::sendNext() {
    while (m_next < m_files.size()) {
        // m_next advances before the post, so an unreadable file is counted as failed and the loop
        // moves on to the next one.
        std::ifstream in(m_files[m_next++], std::ios::binary);
        if (!in) {
            ++m_failed;
            m_reason = "the report could not be read";
            continue;
        }
        std::ostringstream body;
        body << in.rdbuf();
        m_client.setURL(m_url);
        // Only one request is in flight at a time; the client's OnDone calls sendNext again for
        // the next file.
        m_client.Post(body.str());
        return;
    }
    // Reached once every file has been tried, so m_sent + m_failed equals the number of files.
    m_running = false;
    if (OnDone) OnDone(m_sent, m_failed, m_reason);
}

} // namespace rtv::net
