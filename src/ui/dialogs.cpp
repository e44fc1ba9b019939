/*
 * Routes modal dialogs through runModal, which either exec()s them or hands them to an installed
 * hook. It counts the runModal dialogs that are open, so modalOpen also reports hooked dialogs
 * that Qt does not see as active modal widgets. messageBox builds on runModal. openExternally uses
 * QDesktopServices unless an opener is set, and adds a warning status line when opening fails.
 */
#include "ui/dialogs.h"

#include "common/status.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>

namespace rtv::ui {

namespace {
ModalHook g_hook;
UrlOpener g_opener;
int g_modalDepth = 0; // dialogs of runModal open now
}

bool modalOpen() { return g_modalDepth > 0 || QApplication::activeModalWidget() != nullptr; }

void setUrlOpener(UrlOpener opener) { g_opener = std::move(opener); }

bool openExternally(const QUrl& url) {
    bool ok = g_opener ? g_opener(url) : QDesktopServices::openUrl(url);
    if (!ok) {
        QString what = url.isLocalFile() ? url.toLocalFile() : url.toString();
        AddStatus(("Could not open " + what + ": no web browser or file manager is set up on this system.").toStdString(),
                  KindWarning, false);
    }
    return ok;
}

void setModalHook(ModalHook hook) { g_hook = std::move(hook); }
bool hasModalHook() { return static_cast<bool>(g_hook); }

int runModal(QDialog& dialog) {
    ++g_modalDepth;
    // The guard's destructor lowers the depth on every way out, including an exception from the
    // hook or exec().
    struct Closed {
        ~Closed() { --g_modalDepth; }
    } closed;
    if (g_hook) {
        int r = g_hook(dialog);
        dialog.hide();
        return r;
    }
    return dialog.exec();
}

QMessageBox::StandardButton messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                       const QString& text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    int r = runModal(box);
    // The hook's int is cast as it is, so a hook answering a message box must return a
    // StandardButton value.
    return static_cast<QMessageBox::StandardButton>(r);
}

} // namespace rtv::ui
