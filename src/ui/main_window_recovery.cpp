// The recovery controller: Recover File through the core's RecoverCommand
// with the window's questions, and the window's state while it runs.
#include "ui/main_window.h"

#include "config/settings.h"
#include "platform/output_files.h"
#include "scan/recovery.h"
#include "common/write_result.h"
#include "scan/result_list.h"
#include "ui/dialogs.h"
#include "ui/thumbnail_view.h"
#include "ui/file_list_model.h"
#include "ui/summaries.h"
#include "ui/texts.h"

#include <QLineEdit>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>

namespace rtv::ui {

void MainWindow::recoverCommand() {
    if (scanning() || m_recoverStep->state() == 6) return;
    m_runTimer.stop();
    if (recovering()) {
        StopRequested = true;
        return;
    }
    // Its questions take the focus from the destination box: the box's own
    // check must not ask them again meanwhile, nor make the folder before
    // the same-disk question has been answered.
    QScopedValueRollback<bool> asking(m_recoverAsking, true);
    LoadSettings();
    const std::string stored = Settings.DestinationPath;
    Settings.DestinationPath = m_destEdit->text().toStdString();
    RecoverHooks hooks;
    hooks.goOn = [this] {
        const int hidden = hiddenTickedCount();
        if (hidden == 0) return true;
        // Ticked files stay ticked when the filter hides them, and are
        // recovered with the others: say so before.
        QString text = QString("%1 ticked file%2 %3 hidden by the filter and will be recovered too.\r\n\r\n"
                               "Do you wish to continue?")
                           .arg(hidden)
                           .arg(hidden == 1 ? "" : "s", hidden == 1 ? "is" : "are");
        return messageBox(this, QMessageBox::Question, msg(MsgRecoverFile), text, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::Yes) == QMessageBox::Yes;
    };
    hooks.confirmSameDisk = [this](const std::string& warning) {
        return messageBox(this, QMessageBox::Warning, msg(MsgPossibleDataLoss), qs(warning), QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) == QMessageBox::Yes;
    };
    hooks.confirmCreate = [&] {
        if (messageBox(this, QMessageBox::Question, QString::fromStdString(ProductName), CreateFolderQuestion,
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            return true;
        m_destEdit->setText(qs(stored));
        return false;
    };
    bool started = false;
    hooks.starting = [&] {
        started = true;
        setRecovering(true);
        m_progressPanel->show();
    };
    RecoverCommand(hooks);
    // The box's folder is kept as the destination once it exists.
    if (!platform::isFolder(Settings.DestinationPath))
        Settings.DestinationPath = stored;
    else if (Settings.DestinationPath != stored)
        SaveSettings();
    if (!started) return;
    SyncSelectAllBox();
    forgetDevices(std::exchange(m_deferredRemovals, {}));
    catchUp();
    m_progressPanel->hide();
    if (!RecoverList.empty()) ShowRecoverySummary(this);
    refreshTotalLabel();
    m_fileModel->refreshRows();
    setRecovering(false);
    if (m_closeWhenIdle) close();
}

void MainWindow::setRecovering(bool on) {
    m_stopButton->setEnabled(on);
    for (BarCommand* c : {m_cmdWizard, m_cmdFilter, m_cmdSettings, m_cmdAddImage, m_cmdSaveScan, m_cmdOpenScan}) c->setEnabled(!on);
    m_driveTree->setEnabled(!on);
    m_fileView->setEnabled(!on);
    m_thumbView->setEnabled(!on);
    m_thumbView->setPaused(on);
    m_destEdit->setEnabled(!on);
    if (on) {
        m_scanStep->setBaseState(6);
        clearPreview();
        StopRequested = false;
        m_recoverStep->setBaseState(0);
        m_recoverStep->setCaption(msg(MsgStopRecovery));
        m_recoverStep->setBusy(true);
    } else {
        m_scanStep->setBaseState(4);
        m_recoverStep->setCaption(msg(MsgRecoverFile));
        m_recoverStep->setBaseState(2);
        m_recoverStep->setBusy(false);
        m_undeleteAction->setText(msg(MsgRestoreSelected));
    }
}

} // namespace rtv::ui
