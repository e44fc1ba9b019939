// Crash reports: provoked in child processes, then sent to a server on
// 127.0.0.1.
#include "config/settings.h"
#include "net/crash_report.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace rtv::net;
using namespace rtv::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

enum class Crash { NullWrite, Abort, UncaughtOnThread, Raise };

// Runs a child that installs the handler and crashes; its wait status.
int crashChild(Crash how, bool reports, bool shuttingDown, const std::string& folder) {
    pid_t pid = fork();
    if (pid == 0) {
        rtv::Settings.SendBugReports = reports;
        rtv::ShuttingDown = shuttingDown;
        installCrashHandler(folder);
        noteStatusLine("Scanning drive 3 ...");
        noteStatusLine("Recovered /home/alice/secret plans.doc to /tmp/out");
        switch (how) {
        case Crash::NullWrite: {
            volatile int* p = nullptr;
            *p = 42;
            break;
        }
        case Crash::Abort: std::abort();
        case Crash::UncaughtOnThread: {
            std::thread t([] { throw std::runtime_error("boom in a worker"); });
            t.join();
            break;
        }
        case Crash::Raise: std::raise(SIGFPE); break;
        }
        _exit(0); // not reached
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

size_t countFiles(const std::string& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(CrashReport, OneReportPerCrashOnlyWhenWantedAndNeverWhileShuttingDown) {
    struct Case {
        Crash how;
        bool reports, shutting;
        int signal;
        size_t files;
        const char* reason;
    } cases[] = {
        {Crash::NullWrite, true, false, SIGSEGV, 1, "Reason: signal 11: SIGSEGV at address 0x0"},
        {Crash::Abort, true, false, SIGABRT, 1, "Reason: signal 6: SIGABRT"},
        {Crash::UncaughtOnThread, true, false, SIGABRT, 1, "boom in a worker"},
        {Crash::Raise, true, false, SIGFPE, 1, "Reason: signal 8: SIGFPE"},
        {Crash::NullWrite, false, false, SIGSEGV, 0, nullptr},
        {Crash::UncaughtOnThread, false, false, SIGABRT, 0, nullptr},
        {Crash::NullWrite, true, true, SIGSEGV, 0, nullptr},
        {Crash::UncaughtOnThread, true, true, SIGABRT, 0, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.how) * 100 + k.reports * 10 + k.shutting);
        TempDir dir;
        std::string folder = dir.file("settings/reports");
        int status = crashChild(k.how, k.reports, k.shutting, folder);
        // The process still ends as the crash would have ended it.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), k.signal);
        ASSERT_EQ(countFiles(folder), k.files);
        if (!k.files) continue;
        auto reports = pendingReports(folder);
        ASSERT_EQ(reports.size(), 1u);
        std::string text = readTextFile(reports[0]);
        EXPECT_NE(text.find(k.reason), std::string::npos) << text;
        EXPECT_NE(text.find("Program: Retrovo " + rtv::ProgramVersion + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Build id: "), std::string::npos);
        EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos);
        EXPECT_NE(text.find("  Scanning drive 3 ...\n  Recovered <path> plans.doc to <path>\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("alice"), std::string::npos);
    }
}

TEST(CrashReport, ExceptionReportsFollowTheSameSwitches) {
    TempDir dir;
    std::string folder = dir.file("reports");
    installCrashHandler(folder);
    auto saved = rtv::Settings.SendBugReports;
    rtv::Settings.SendBugReports = true;
    std::string file = writeExceptionReport("Retrovo bug reporting system test!");
    ASSERT_FALSE(file.empty());
    EXPECT_NE(readTextFile(file).find("Reason: unhandled exception: Retrovo bug reporting system test!"),
              std::string::npos);
    rtv::ShuttingDown = true;
    EXPECT_EQ(writeExceptionReport("during shut-down"), "");
    rtv::ShuttingDown = false;
    rtv::Settings.SendBugReports = false;
    EXPECT_EQ(writeExceptionReport("switched off"), "");
    rtv::Settings.SendBugReports = saved;
    EXPECT_EQ(pendingReports(folder).size(), 1u);
    installCrashHandler(); // back to the default folder for the other tests
}

TEST(CrashReport, MaskingKeepsWordsAndDropsPaths) {
    EXPECT_EQ(maskPaths("Saved C:\\Users\\bob\\x.jpg and /home/bob/y"), "Saved <path> and <path>");
    EXPECT_EQ(maskPaths("  Scan finished: 12 files"), "  Scan finished: 12 files");
}

TEST(ReportSending, SentReportsGoAwayFailedOnesStay) {
    TestServer server;
    ASSERT_TRUE(server.running());
    TempDir dir;
    std::vector<std::string> files = {dir.file("report-1-1.txt"), dir.file("report-2-2.txt")};
    std::ofstream(files[0]) << "first report\n";
    std::ofstream(files[1]) << "second report\n";

    auto send = [&](const std::string& url) {
        ReportSender sender(defaultEventQueue());
        int sent = -1, failed = -1;
        std::string reason;
        sender.OnDone = [&](int s, int f, const std::string& r) {
            sent = s;
            failed = f;
            reason = r;
        };
        sender.start(files, url);
        defaultEventQueue().runUntil([&] { return sent >= 0; }, std::chrono::seconds(20));
        return std::make_tuple(sent, failed, reason);
    };

    server.setRoutes({{"/report/", {{"status", 500}, {"reason", "Oops"}}}});
    auto [sent, failed, reason] = send(server.url("/report/"));
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(failed, 2);
    EXPECT_NE(reason.find("500"), std::string::npos);
    EXPECT_TRUE(fs::exists(files[0]) && fs::exists(files[1]));

    std::tie(sent, failed, reason) = send("http://127.0.0.1:" + std::to_string(unusedPort()) + "/report/");
    EXPECT_EQ(failed, 2);
    EXPECT_NE(reason.find("Connection refused"), std::string::npos);

    server.setRoutes({{"/report/", {{"body", "thank you"}}}});
    std::tie(sent, failed, reason) = send(server.url("/report/"));
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(failed, 0);
    EXPECT_FALSE(fs::exists(files[0]) || fs::exists(files[1]));
    auto log = server.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2]["method"], "POST");
    EXPECT_EQ(log[2]["query"], "pr=46056&ver=" + rtv::ProgramVersion);
    EXPECT_EQ(server.requestBody(2), "first report\n");
    EXPECT_EQ(server.requestBody(3), "second report\n");
}
