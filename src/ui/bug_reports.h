// Bug reports in the desktop program: errors that leave an event handler,
// the test error of the settings dialog, and the offer to send the reports
// the crash handler saved.
#pragma once

#include "net/crash_report.h"
#include "ui/application.h"

#include <QObject>
#include <QPointer>

namespace rtv::ui {

class TfmSendProgress;

// An error that left an event handler (see Application) as a bug report:
// written and offered for sending when reports are on. False when none was
// written.
bool offerExceptionReport(const QString& what);

// The "Test ..." link of the settings dialog: raises an error with `text`
// (by default "<product> bug reporting system test!"), which takes the way
// of any unhandled error. Call it from an event handler.
[[noreturn]] void raiseTestBugReport(const QString& text = {});

// Offers to send the reports waiting from an earlier crash (or error) and,
// when the user agrees, sends them with the progress window.
class BugReportOffer : public QObject {
    Q_OBJECT
public:
    explicit BugReportOffer(QWidget* window);
    ~BugReportOffer() override;

    // Asks, when sending is on and reports wait; returns at once (the
    // sending runs on). True when it asked.
    bool offerPendingReports();
    void abort();
    bool sending() const { return m_sender.busy(); }
    TfmSendProgress* progressWindow() const;

signals:
    void finished(int sent, int failed);

private:
    void sendingDone(int sent, int failed, const std::string& reason);

    QWidget* m_window;
    net::ReportSender m_sender;
    QPointer<TfmSendProgress> m_progress;
    bool m_asking = false;
};

} // namespace rtv::ui
