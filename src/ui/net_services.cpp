#include "ui/net_services.h"

#include "config/settings.h"
#include "ui/bug_reports.h"
#include "ui/dialogs.h"
#include "ui/texts.h"
#include "ui/update_flow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace rtv::ui {

NetServices::NetServices(QWidget* window)
    : QObject(window), m_window(window), m_updates(new UpdateFlow(window)), m_reports(new BugReportOffer(window)) {
    window->installEventFilter(this);
    // However the program ends, the transfers end with it.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &NetServices::shutDown);
}

void NetServices::abortTransfers() {
    m_updates->abortAll();
    m_reports->abort();
}

void NetServices::shutDown() {
    ShuttingDown = true;
    abortTransfers();
}

bool NetServices::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        askOnce();
        m_updates->checkIfDue();
        // Once the window is up: the reports an earlier run left.
        QTimer::singleShot(0, m_reports, [this] { m_reports->offerPendingReports(); });
    }
    return QObject::eventFilter(watched, event);
}

void NetServices::askOnce() {
    if (Settings.NetworkAsked || ShuttingDown) return;
    // Nothing goes out before the user has said so; the answer sets both.
    const bool yes = messageBox(m_window, QMessageBox::Question, qs(ProductName), NetworkQuestion,
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    Settings.SendBugReports = yes;
    Settings.UpdatePeriod = yes ? 1 : 0;
    Settings.NetworkAsked = true;
    SaveSettings();
}

} // namespace rtv::ui
