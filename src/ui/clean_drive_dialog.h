// The Clean Drive dialog: pick a drive, erase all of it or its free space,
// watch the wipe and stop it. The wipe runs on its own thread (clean/) and
// reports through queued calls into this dialog.
#pragma once

#include "clean/clean_thread.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;

namespace rtv::ui {

class StepButton;

class CleanDriveDialog : public QDialog {
    Q_OBJECT
public:
    explicit CleanDriveDialog(QWidget* parent = nullptr);
    ~CleanDriveDialog() override;

    // Centres the dialog on `mainWindow` and shows it modally.
    int showFor(QWidget* mainWindow);

    // The handlers, named as the dialog knows them.
    void FillDriveList();
    void cbSelectDriveChange();
    void chkEraseAllClick();
    void tbCleanClick();
    void StartCleaning(int32_t driveIndex, bool eraseAll);
    void WMCleanNotify(int code, qint64 value, const QString& text = {});
    void CleaningFinished();

    bool running() const;

    // Controls.
    QLabel* imgLogo;
    QComboBox* cbSelectDrive;
    QCheckBox* chkEraseFree;
    QCheckBox* chkEraseAll;
    QLabel* lMessage;
    QLabel* txtProgress;
    QLabel* txtProgressInfo;
    QProgressBar* ProgressBar;
    StepButton* imgScan;

signals:
    // Before a wipe starts and after it has finished: the results on screen
    // may describe data that is gone, and the drive list may change.
    void resultsInvalid();
    // A wipe started / ended (device arrival is to be ignored in between).
    void wipeStarted();
    void wipeFinished();

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void showSystemBalloon(const QPoint& globalPos);

    QString m_totalClustersText = "0";
    QString m_stageCountText;
    bool m_balloonShown = false;
    // Enabled state of the three choices when a wipe started (their Tag).
    bool m_tagSelect = false, m_tagEraseAll = false, m_tagEraseFree = false;
    // While idle: free-space cleaning is allowed for the selected drive.
    bool m_freeAllowed = false;
    std::unique_ptr<TCleanThread> m_thread;
};

} // namespace rtv::ui
