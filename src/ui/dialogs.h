// Modal questions and boxes of the desktop program. Everything modal goes
// through runModal so that tests (and scripted runs) can answer in its place.
#pragma once

#include <QMessageBox>
#include <QUrl>
#include <functional>

class QDialog;

namespace rtv::ui {

// When set, runModal hands the dialog to the hook instead of running it; the
// hook returns the result the dialog would have given (it may click buttons,
// tick boxes or call done() itself).
using ModalHook = std::function<int(QDialog&)>;
void setModalHook(ModalHook hook);
bool hasModalHook();

// exec() of `dialog`, or the hook's answer.
int runModal(QDialog& dialog);
// Whether a modal dialog is open (through runModal or any other way).
bool modalOpen();

// A message box with the program's look; returns the button pressed.
QMessageBox::StandardButton messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                       const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Opens a web page, file or folder with the desktop's program for it. When
// nothing can open it (no browser or file manager on this system) a warning
// line says so in the status list. Tests replace the opener.
bool openExternally(const QUrl& url);
using UrlOpener = std::function<bool(const QUrl&)>;
void setUrlOpener(UrlOpener opener);

} // namespace rtv::ui
