/*
 * Runs the window without a user. answerUnattended installs a modal hook that answers every dialog
 * by itself, and runScriptedRecovery drives the window's own controls in the order a user would:
 * destination, scan, tick all, recover. The exit code is read from ListState.SelectedSize before
 * and after the recovery.
 */
#include "ui/scripted_run.h"

#include "scan/result_list.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/summaries.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>

namespace rtv::ui {

QString scriptedRecoveryFolder() { return qEnvironmentVariable("RETROVO_RECOVER_ALL_TO"); }

void answerUnattended() {
    // A message box is declined in this order: its own Escape button, else the first of Cancel,
    // No, Close and Abort it has, else Ok. Each dialog except a summary window is logged to
    // stderr.
    setModalHook([](QDialog& d) -> int {
        QTextStream err(stderr);
        if (auto* box = qobject_cast<QMessageBox*>(&d)) {
            err << "retrovo: answered with Escape: " << box->text() << "\n";
            if (QAbstractButton* escape = box->escapeButton()) return box->standardButton(escape);
            for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close, QMessageBox::Abort})
                if (box->button(b)) return b;
            return QMessageBox::Ok; // a box with nothing to decline
        }
        if (qobject_cast<SummaryWindow*>(&d)) return QDialog::Accepted;
        err << "retrovo: closed " << d.windowTitle() << "\n";
        return QDialog::Rejected;
    });
}

int runScriptedRecovery(MainWindow& window, const QString& folder) {
    QDir().mkpath(folder);
    window.destinationEdit()->setText(QDir::toNativeSeparators(QDir(folder).absolutePath()));
    window.startScan();
    // click() rather than setChecked, so the clicked signal fires and its handlers run as for a
    // user's click.
    if (!window.selectAllBox()->isChecked()) window.selectAllBox()->click();
    // Nothing ticked after the scan gives exit code 1, and no recovery is tried.
    if (ListState.SelectedSize == 0) return 1;
    window.recoverCommand();
    return ListState.SelectedSize == 0 ? 0 : 2;
}

} // namespace rtv::ui
