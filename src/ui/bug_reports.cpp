/*
 * Turns errors caught during event handling into saved reports, and offers to send saved reports
 * through the one BugReportOffer registered in g_offer. offerExceptionReport only schedules the
 * offer. The question and the sending run later from the event loop, and the sender's completion
 * callback closes the progress window and tells the user the outcome.
 */
#include "ui/bug_reports.h"

#include "config/settings.h"
#include "net/net_settings.h"
#include "ui/dialogs.h"
#include "ui/qt_dispatcher.h"
#include "ui/send_progress.h"
#include "ui/texts.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace rtv::ui {

namespace {
// The offer of the main window, where reports of caught errors are offered.
BugReportOffer* g_offer = nullptr;
} // namespace

bool offerExceptionReport(const QString& what) {
    std::string report = net::writeExceptionReport(what.toStdString());
    // False both when no report was written and when no offer exists; the caller then shows its
    // own error box.
    if (report.empty() || !g_offer) return false;
    // Deferred to the event loop so the question is not asked inside the handler that threw. The
    // offer is looked up again when the timer fires, because it may have been destroyed in the
    // meantime.
    QTimer::singleShot(0, g_offer, [] {
        if (g_offer) g_offer->offerPendingReports();
    });
    return true;
}

void raiseTestBugReport(const QString& text) {
    throw std::runtime_error(text.isEmpty() ? ProductName + " bug reporting system test!" : text.toStdString());
}

// The newest offer becomes the one errors are reported to; the window is its Qt parent.
BugReportOffer::BugReportOffer(QWidget* window) : QObject(window), m_window(window), m_sender(installQtDispatcher()) {
    g_offer = this;
    m_sender.OnDone = [this](int sent, int failed, const std::string& reason) { sendingDone(sent, failed, reason); };
}

BugReportOffer::~BugReportOffer() {
    // Cleared only when it is still this offer, so a newer offer that replaced it stays
    // registered.
    if (g_offer == this) g_offer = nullptr;
    abort();
}

bool BugReportOffer::offerPendingReports() {
    // m_asking blocks a second question while the message box's own event loop runs, for example
    // when a deferred offer fires during it.
    if (m_asking || sending() || !Settings.SendBugReports) return false;
    std::vector<std::string> reports = net::pendingReports();
    if (reports.empty()) return false;
    m_asking = true;
    auto answer = messageBox(m_window, QMessageBox::Question, qs(ProductName),
                             qs(ProductName) + " has saved a bug report.\r\n" + msg(MsgSendBugReports) + "?",
                             QMessageBox::Yes | QMessageBox::No);
    m_asking = false;
    if (answer != QMessageBox::Yes) {
        // Declined: these reports are not offered again.
        for (const auto& f : reports) QFile::remove(QString::fromStdString(f));
        return true;
    }
    // A progress window left from an earlier send is closed before the new one opens.
    closeSendProgress(m_progress);
    m_progress = new TfmSendProgress(m_window);
    m_progress->show();
    net::NetSettings settings = net::LoadNetSettings();
    net::applyProxySettings(m_sender.client(), settings);
    m_sender.start(reports, settings.BugReportServer);
    return true;
}

TfmSendProgress* BugReportOffer::progressWindow() const { return m_progress; }

void BugReportOffer::abort() {
    m_sender.abort();
    closeSendProgress(m_progress);
}

void BugReportOffer::sendingDone(int sent, int failed, const std::string& reason) {
    closeSendProgress(m_progress);
    if (failed == 0) {
        messageBox(m_window, QMessageBox::Information, qs(ProductName), msg(MsgReportSent));
    } else {
        messageBox(m_window, QMessageBox::Warning, qs(ProductName),
                   msg(MsgReportSendFailed) + " (" + qs(reason) + ")\r\n" + msg(MsgReportSavedTo) + " " +
                       QDir::toNativeSeparators(qs(net::reportsFolder())));
    }
    emit finished(sent, failed);
}

} // namespace rtv::ui
