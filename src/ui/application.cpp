/*
 * Routes each event through QApplication inside a try block, so an exception thrown by any event
 * handler is caught and passed to handleEventException instead of ending the program.
 */
#include "ui/application.h"

#include "config/settings.h"
#include "ui/dialogs.h"
#ifdef RETROVO_HAVE_NETWORK
#include "ui/bug_reports.h"
#endif

#include <exception>

namespace rtv::ui {

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        handleEventException(QString::fromUtf8(e.what()));
    } catch (...) {
        handleEventException("unknown error");
    }
    // Reached only after an exception: the event counts as not handled.
    return false;
}

void handleEventException(const QString& what) {
    if (ShuttingDown) return; // closing: no report, no dialog
#ifdef RETROVO_HAVE_NETWORK
    if (offerExceptionReport(what)) return;
#endif
    messageBox(nullptr, QMessageBox::Critical, QString::fromStdString(ProductName), what);
}

} // namespace rtv::ui
