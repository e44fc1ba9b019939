// The update check and the bug reports of the desktop program, against
// servers started on 127.0.0.1.
#include "config/messages.h"
#include "config/settings.h"
#include "net/crash_report.h"
#include "net/update.h"
#include "platform/settings_store.h"
#include "support/release_key.h"
#include "support/test_server.h"
#include "ui/bug_reports.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/net_services.h"
#include "ui/send_progress.h"
#include "ui/settings_dialog.h"
#include "ui/update_flow.h"

#include <QLabel>
#include <QUrl>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace rtv;
using namespace rtv::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Writes one text value into the settings store and commits it at once. A failed ASSERT_TRUE here
// returns only from this helper, so the calling test records the failure but keeps running.
void setStoreText(const char* name, const std::string& value) {
    auto key = platform::RegKey::openForWriting(settingsKeyPath());
    ASSERT_TRUE(key);
    key->setText(name, value);
    ASSERT_TRUE(key->commit());
}

// Answers every message box: `answer` to questions, OK to the others; keeps
// what each one said.
struct BoxAnswers {
    // The hook captures `this` and fills texts and icons together, so index i in both lists refers
    // to the same box. Dialogs that are not message boxes are rejected and are not recorded.
    explicit BoxAnswers(QMessageBox::StandardButton answer) {
        ui::setModalHook([this, answer](QDialog& d) -> int {
            auto* box = qobject_cast<QMessageBox*>(&d);
            if (!box) return QDialog::Rejected;
            texts << box->text();
            icons << box->icon();
            return box->icon() == QMessageBox::Question ? answer : QMessageBox::Ok;
        });
    }
    // Clears the hook when the object leaves scope, so the hook never calls into a destroyed
    // object. A later BoxAnswers then starts with empty lists.
    ~BoxAnswers() { ui::setModalHook(nullptr); }
    QStringList texts;
    QList<QMessageBox::Icon> icons;
};

// Polls up to 500 times at 20 ms, about ten seconds, because the installer runs as its own process
// and may write its marker after the flow has already finished.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(path);
}

class UpdateFlowTest : public ::testing::Test {
protected:
    // Settings is copied before any change so TearDown can put it back. Then the cache location,
    // server and key are set, and the script is published, all before a test builds its
    // UpdateFlow. With period 1 and the last check seven days back, the tests expect checkIfDue to
    // start a check.
    void SetUp() override {
        ASSERT_TRUE(server.running());
        saved = Settings;
        Settings.NetworkAsked = true; // past the first-start question
        qputenv("XDG_CACHE_HOME", cache.path().c_str());
        setStoreText("UpdateServer", server.url());
        setStoreText("UpdatePublicKey", key.publicKeyBase64());
        marker = files.file("installer-ran");
        // The script's only effect is to create the marker file, so the file's existence shows
        // whether the installer was started.
        publish("#!/bin/sh\necho started > " + shellQuote(marker) + "\n");
        Settings.UpdatePeriod = 1;
        Settings.LastUpdateCheck = net::todayDayNumber() - 7;
    }
    // Resets the store entries the fixture changed, so later tests do not reach this test's server
    // or accept this test's key.
    void TearDown() override {
        setStoreText("UpdateServer", "http://127.0.0.1:9");
        setStoreText("UpdatePublicKey", net::defaultNetSettings().UpdatePublicKey);
        // The checks stored their day; the next test starts without it.
        if (auto key = platform::RegKey::openForWriting(settingsKeyPath())) {
            key->remove("lchk");
            key->commit();
        }
        qunsetenv("XDG_CACHE_HOME");
        Settings = saved;
    }

    // Writes the script and a signature into `files`. The signature is made with the fixture key
    // unless a non-empty `signature` is given; the refusal cases use that to serve a wrong one.
    // The update route answers with an x-version header and a location. The installer route's
    // Content-Type carries the file name "setup 2.sh", which the tests expect as InstallerName.
    void publish(const std::string& script, const std::string& signature = {}, json extra = {}) {
        std::ofstream(files.file("setup.sh"), std::ios::binary) << script;
        std::ofstream(files.file("setup.sh.sig"), std::ios::binary)
            << (signature.empty() ? key.sign(script) : signature);
        json routes = {
            {"/cart/update/", {{"headers", {{"x-version", "9.0"}, {"location", "/files/setup.sh"}}}}},
            {"/files/setup.sh",
             {{"body_file", files.file("setup.sh")},
              {"headers", {{"Content-Type", "application/octet-stream; filename=\"setup 2.sh\""}}}}},
            {"/files/setup.sh.sig", {{"body_file", files.file("setup.sh.sig")}}},
        };
        // Merges `extra` key by key into each route. A case can add a status to a route and keep
        // its body_file and headers, and a path not in the table becomes a new route.
        for (auto& [path, answer] : extra.items())
            for (auto& [k, v] : answer.items()) routes[path][k] = v;
        server.setRoutes(routes);
    }

    // The place where a verified download is expected: under the overridden cache home, in a
    // folder named after version 9.0 written with four parts.
    std::string installerPath() const { return cache.path() + "/retrovo/updates/9.0.0.0/setup 2.sh"; }

    TestServer server;
    TempDir cache, files;
    ReleaseKey key;
    std::string marker;
    TProgramSettings saved;
};

} // namespace

TEST(SendProgressWindow, LooksAsDescribed) {
    ui::TfmSendProgress w;
    EXPECT_EQ(w.windowTitle(), " " + QString::fromStdString(LoadMessage(751)));
    EXPECT_EQ(w.size(), QSize(257, 45));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(w.status(), "Sending bug report to Kelvane");
    EXPECT_EQ(w.Progress->maximum(), 0); // endless
    w.show();
    // The window is expected to ignore a close request, so it is still visible afterwards.
    w.close(); // not by hand
    EXPECT_TRUE(w.isVisible());
}

TEST_F(UpdateFlowTest, AVerifiedInstallerIsStartedAndTheProgramEnds) {
    BoxAnswers boxes(QMessageBox::Yes);
    QWidget window;
    ui::UpdateFlow flow(&window);
    bool quit = false, sawProgress = false;
    QString progressText;
    flow.quitProgram = [&] { quit = true; };
    // Samples every millisecond because the progress window exists only while the download runs.
    // Depending on timing, it may catch either the first text or a byte count.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* p = flow.progressWindow(); p && p->isVisible()) {
            sawProgress = true;
            progressText = p->status();
        }
    });
    watch.start(1);
    // checkIfDue only starts the check. QTRY_VERIFY_WITH_TIMEOUT keeps the event loop running, so
    // network replies and the answered boxes are processed until quitProgram is called.
    ASSERT_TRUE(flow.checkIfDue());
    QTRY_VERIFY_WITH_TIMEOUT(quit, 20000);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], "Retrovo version 9.0 is available.\r\nDo you want to download and install it?");
    EXPECT_TRUE(sawProgress);
    EXPECT_TRUE(progressText == "Downloading..." || progressText.startsWith("Downloaded: ")) << progressText.toStdString();
    EXPECT_EQ(flow.NewVersion, "9.0");
    EXPECT_EQ(flow.InstallerName, "setup 2.sh");
    EXPECT_FALSE(flow.Downloading);
    EXPECT_TRUE(fs::exists(installerPath()));
    EXPECT_TRUE(waitForFile(marker));
    EXPECT_EQ(Settings.LastUpdateCheck, net::todayDayNumber());
    auto stored = platform::RegKey::openForReading(settingsKeyPath());
    ASSERT_TRUE(stored);
    // The day is kept under "lchk" in the store as well as in Settings; TearDown removes it so the
    // next test starts without it.
    EXPECT_EQ(ReadRegNumber(stored.get(), "lchk", 0), static_cast<uint32_t>(net::todayDayNumber()));
}

TEST_F(UpdateFlowTest, AnUnverifiedInstallerIsRefusedAndNothingStarts) {
    std::string script = "#!/bin/sh\necho started > " + shellQuote(marker) + "\n";
    std::string flipped = script;
    // Flips the lowest bit of the fourth byte but keeps the signature of the original text. This
    // shows that a change anywhere in the content breaks verification.
    flipped[3] ^= 1;
    struct Case {
        const char* what;
        // An empty `signature` means publish signs `served` with the fixture key. In the
        // missing-signature case the key is fine, but the route returns 404 instead.
        std::string served, signature;
        json extra;
        const char* reason;
    } cases[] = {
        {"flipped byte", flipped, key.sign(script), {}, "not signed by the release key"},
        {"wrong key", script, ReleaseKey().sign(script), {}, "not signed by the release key"},
        {"missing signature", script, {}, {{"/files/setup.sh.sig", {{"status", 404}}}}, "status 404"},
        {"status 500", script, {}, {{"/files/setup.sh", {{"status", 500}}}}, "status 500"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case replaces all server routes and builds a fresh hook and flow, so nothing
        // carries over from the case before.
        publish(k.served, k.signature, k.extra);
        BoxAnswers boxes(QMessageBox::Yes);
        QWidget window;
        ui::UpdateFlow flow(&window);
        // `started` begins as true, so the later check can only pass if downloadFinished actually
        // reports false.
        bool quit = false, finished = false, started = true;
        flow.quitProgram = [&] { quit = true; };
        QObject::connect(&flow, &ui::UpdateFlow::downloadFinished, [&](bool, bool s) {
            finished = true;
            started = s;
        });
        flow.CheckForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        EXPECT_FALSE(started);
        EXPECT_FALSE(quit);
        // Two boxes are expected: the question answered Yes, then a warning whose text names the
        // reason.
        ASSERT_EQ(boxes.texts.size(), 2);
        EXPECT_EQ(boxes.icons[1], QMessageBox::Warning);
        EXPECT_TRUE(boxes.texts[1].contains(k.reason)) << boxes.texts[1].toStdString();
        EXPECT_FALSE(fs::exists(installerPath()));
        // The progress window is removed after the flow finishes, so the test waits for that
        // instead of checking once.
        QTRY_VERIFY(flow.progressWindow() == nullptr);
    }
    // Checked once after all cases: if any case had started the installer, the marker would exist.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateFlowTest, NoLeavesNothingRunning) {
    BoxAnswers boxes(QMessageBox::No);
    QWidget window;
    ui::UpdateFlow flow(&window);
    int finished = -1;
    QObject::connect(&flow, &ui::UpdateFlow::checkFinished, [&](int code) { finished = code; });
    flow.CheckForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(finished, 0, 20000);
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_FALSE(flow.Downloading);
    EXPECT_FALSE(flow.checking());
    EXPECT_EQ(flow.progressWindow(), nullptr);
    // Waits another 200 ms, so a download started late would still show up in the log before it is
    // read.
    QTest::qWait(200);
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u); // the HEAD request only
    EXPECT_EQ(log[0]["method"], "HEAD");
    // The next check waits for the next period.
    EXPECT_EQ(Settings.LastUpdateCheck, net::todayDayNumber());
    EXPECT_FALSE(flow.checkIfDue());
}

TEST_F(UpdateFlowTest, ThePeriodDecides) {
    BoxAnswers boxes(QMessageBox::No);
    QWidget window;
    ui::UpdateFlow flow(&window);
    int finished = -1;
    QObject::connect(&flow, &ui::UpdateFlow::checkFinished, [&](int code) { finished = code; });
    Settings.UpdatePeriod = 0;
    Settings.LastUpdateCheck = 0;
    // With UpdatePeriod 0 no check is due, even when the last check day is 0.
    EXPECT_FALSE(flow.checkIfDue());
    Settings.UpdatePeriod = 2;
    Settings.LastUpdateCheck = net::todayDayNumber() - 13;
    // With period 2, a check 13 days back is not yet due, while 14 days back is. So the test
    // treats each period step as seven days.
    EXPECT_FALSE(flow.checkIfDue());
    // The first day that is due checks; when it has ended, the server has
    // seen its request and no other.
    Settings.LastUpdateCheck = net::todayDayNumber() - 14;
    ASSERT_TRUE(flow.checkIfDue());
    QTRY_COMPARE_WITH_TIMEOUT(finished, 0, 20000);
    const auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "HEAD");
}

TEST_F(UpdateFlowTest, ARefusedConnectionIsAskedAgainNextTime) {
    // Points the flow at a port with no listener, so the connection is refused.
    setStoreText("UpdateServer", "http://127.0.0.1:" + std::to_string(unusedPort()));
    QWidget window;
    ui::UpdateFlow flow(&window);
    int before = Settings.LastUpdateCheck, finished = -1;
    QObject::connect(&flow, &ui::UpdateFlow::checkFinished, [&](int code) { finished = code; });
    ASSERT_TRUE(flow.checkIfDue());
    QTRY_COMPARE_WITH_TIMEOUT(finished, 10061, 20000);
    // A failed check does not store its day, so the next checkIfDue tries again.
    EXPECT_EQ(Settings.LastUpdateCheck, before);
}

TEST_F(UpdateFlowTest, TheWindowStaysResponsiveWhileTheServerThinks) {
    // The server delays its answer, so the test can watch the event loop while the check is still
    // pending.
    server.setRoutes({{"/cart/update/", {{"delay", 3}, {"headers", {{"x-version", "0.0.1"}}}}}});
    QWidget window;
    window.show();
    ui::UpdateFlow flow(&window);
    int finished = -1, ticks = 0;
    QObject::connect(&flow, &ui::UpdateFlow::checkFinished, [&](int code) { finished = code; });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    ASSERT_TRUE(flow.checkIfDue());
    // The call came back before the server answered...
    EXPECT_TRUE(flow.checking());
    EXPECT_EQ(finished, -1);
    QTRY_COMPARE_WITH_TIMEOUT(finished, 0, 20000);
    // ...and the event loop kept running all the while.
    EXPECT_GE(ticks, 20);
}

TEST(BugReports, TheNextStartOffersAndSendsTheCrashReport) {
    TestServer server;
    ASSERT_TRUE(server.running());
    server.setRoutes({{"/report/", {{"body", "thanks"}}}});
    setStoreText("BugReportServer", server.url("/report/"));
    // Removes leftover reports, so the single report expected later can only come from this crash.
    for (const auto& f : net::pendingReports()) fs::remove(f);
    TProgramSettings saved = Settings;
    Settings.NetworkAsked = true; // past the first-start question
    Settings.UpdatePeriod = 0;
    ShuttingDown = false; // an earlier test may have ended the session

    // A run that crashed.
    pid_t pid = fork();
    // The child enables reports, installs the crash handler and writes through a null pointer. The
    // parent expects it to die by a signal and leave exactly one pending report.
    if (pid == 0) {
        Settings.SendBugReports = true;
        net::installCrashHandler();
        volatile int* p = nullptr;
        *p = 1;
        // Reached only if the write did not crash; _exit skips the child's copies of the parent's
        // destructors and exit handlers.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(net::pendingReports().size(), 1u);
    // The report is read now because sending deletes the file. Its text is later compared byte for
    // byte with the POST body.
    std::string report = readTextFile(net::pendingReports()[0]);

    // The next start.
    BoxAnswers boxes(QMessageBox::Yes);
    {
        ui::MainWindow w;
        int sent = -1;
        // The test waits for finished to report 1 as its first argument. The window sits in its
        // own scope so it is destroyed before the boxes and the server log are checked.
        QObject::connect(w.netServices()->reports(), &ui::BugReportOffer::finished, [&](int s, int) { sent = s; });
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(sent, 1, 20000);
    }
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[0].contains("bug report")) << boxes.texts[0].toStdString();
    EXPECT_EQ(boxes.texts[1], QString::fromStdString(LoadMessage(750)));
    EXPECT_TRUE(net::pendingReports().empty());
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(server.requestBody(0), report);
    EXPECT_NE(report.find("SIGSEGV"), std::string::npos);
    // Points the report server back at a non-test address, then restores the settings.
    setStoreText("BugReportServer", "http://127.0.0.1:9/report/");
    Settings = saved;
}

TEST(BugReports, TheTestErrorTakesTheWayOfAnyError) {
    // Stops the test unless the running application object is a ui::Application.
    ASSERT_TRUE(dynamic_cast<ui::Application*>(QCoreApplication::instance()));
    for (const auto& f : net::pendingReports()) fs::remove(f);
    net::installCrashHandler();
    TProgramSettings saved = Settings;
    Settings.NetworkAsked = true; // past the first-start question
    ShuttingDown = false; // an earlier test may have ended the session
    QWidget window;
    ui::BugReportOffer offer(&window);
    // Raises the test error from a zero-delay timer, so it happens inside event handling, as a
    // real error would, not inside the test's own call.
    auto raiseInEvent = [] { QTimer::singleShot(0, [] { ui::raiseTestBugReport(); }); };

    {   // Reports on: a report, then the offer (declined: the report goes).
        Settings.SendBugReports = true;
        BoxAnswers boxes(QMessageBox::No);
        raiseInEvent();
        QTRY_COMPARE(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.icons[0], QMessageBox::Question);
        // Answering No to the offer leaves no pending report.
        EXPECT_TRUE(net::pendingReports().empty());
    }
    {   // Reports off: the error alone.
        Settings.SendBugReports = false;
        BoxAnswers boxes(QMessageBox::No);
        raiseInEvent();
        QTRY_COMPARE(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], "Retrovo bug reporting system test!");
        EXPECT_TRUE(net::pendingReports().empty());
    }
    {   // The settings dialog's link, in the program's window.
        Settings.SendBugReports = false;
        BoxAnswers boxes(QMessageBox::No);
        ui::MainWindow w;
        ui::SettingsDialog* d = w.settingsDialog();
        // Emits the label's linkActivated with "#test" as a click would, queued on the dialog so
        // it runs inside the event loop.
        QTimer::singleShot(0, d, [d] { emit d->ltest->linkActivated("#test"); });
        QTRY_COMPARE(boxes.texts.size(), 1);
        // The text starts with the settings dialog's window title, not the fixed program name.
        EXPECT_EQ(boxes.texts[0], d->windowTitle() + " bug reporting system test!");
    }
    {   // Shutting down: nothing at all.
        Settings.SendBugReports = true;
        // While ShuttingDown is set, no box appears and no report is kept, even with reports on.
        // The flag is cleared afterwards so later tests see a running session.
        ShuttingDown = true;
        BoxAnswers boxes(QMessageBox::No);
        raiseInEvent();
        QTest::qWait(100);
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_TRUE(net::pendingReports().empty());
        ShuttingDown = false;
    }
    Settings = saved;
}

TEST_F(UpdateFlowTest, WithoutChecksTheUpdateCommandStillOpensTheDownloadPage) {
    Settings.UpdatePeriod = 0;
    setStoreText("UpdateServer", server.url());
    {
        auto key = platform::RegKey::openForWriting(settingsKeyPath());
        // Stores a Source number that the download page URL is expected to carry as `aff`.
        key->setNumber("Source", 1234);
        key->setNumber("chkp", 0); // for a window that reads its settings again
        ASSERT_TRUE(key->commit());
    }
    ui::MainWindow w;
    w.show();
    // Gives the window 100 ms, in which any check started at start-up would reach the server's
    // log.
    QTest::qWait(100);
    EXPECT_TRUE(server.log().empty()); // no check at start
    QUrl url = ui::downloadPageUrl();
    EXPECT_EQ(url.path(), "/download.html");
    // The query carries the program version, the stored Source and today's day number, in that
    // order.
    EXPECT_EQ(url.query(), QString("ver=%1&aff=1234&i=%2")
                               .arg(QString::fromStdString(ProgramVersion))
                               .arg(net::todayDayNumber()));
    // Removes both entries, so later windows read their defaults again.
    auto key = platform::RegKey::openForWriting(settingsKeyPath());
    key->remove("Source");
    key->remove("chkp");
    key->commit();
}
