/*
 * A modal dialog that lets the user pick a drive from DriveList and securely erase either all of
 * it or its free space on a worker thread. Combo index 0 is a placeholder, so combo index k stands
 * for DriveList[k - 1] throughout. Starting saves the controls' enabled states and disables them.
 * The worker's notices are queued to the dialog's thread and drive the progress texts, and the
 * finished notice restores the controls and reports the outcome. While a wipe runs, closing and
 * Escape are refused, and a second press of the button asks whether to cancel.
 */
#include "ui/clean_drive_dialog.h"

#include "common/drive_info.h"
#include "ui/dialogs.h"
#include "ui/pictures.h"
#include "ui/texts.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <QProgressBar>
#include <QToolTip>

namespace rtv::ui {

namespace {

const char* kTitle = "Clean Drive";

// Sizes from 1000 MB up are shown in GB by dividing by 1024: 1500 MB gives "1.46 GB", and 999 MB
// gives "999.00 MB".
QString sizeValue(double sizeMB) {
    return sizeMB >= 1000 ? QString::asprintf("%.2f GB", sizeMB / 1024) : QString::asprintf("%.2f MB", sizeMB);
}

QString sizeText(double sizeMB) { return " (" + sizeValue(sizeMB) + ")"; }

// The device behind an entry, when its name does not say it already.
QString deviceSuffix(const DriveInfo& d, const QString& name, const QString& before, const QString& after) {
    // DevicePath is used when it is set, and deviceName() otherwise.
    const std::string device = !d.DevicePath.empty() ? d.DevicePath : d.deviceName();
    // Windows onto an image are named after the image already.
    if (device.find('@') != std::string::npos || name.contains(qs(device))) return {};
    return before + qs(device) + after;
}

// A line of the drive list: its name, the device behind it when the name
// does not say (a volume without a mount point reads "Unassigned"), its size.
QString driveItemText(const DriveInfo& d) {
    // The name, then " - " and the device when the name does not contain it, then the size in
    // brackets. The " - System Drive" tail is what showSystemBalloon looks for in the combo text.
    const QString name = qs(d.DisplayName);
    return name + deviceSuffix(d, name, " - ", "") + sizeText(d.SizeMB) + (isSystemDrive(d) ? " - System Drive" : "");
}

// What stands for the drive letter in the texts: the mount point, else the
// name the drive list shows, with the device.
QString driveText(int32_t index) {
    // An index out of range, including -1 for the placeholder entry, gives "?".
    if (index < 0 || size_t(index) >= DriveList.size()) return "?";
    const DriveInfo& d = DriveList[size_t(index)];
    const QString name = qs(cleanDriveName(d));
    return name + deviceSuffix(d, name, " (", ")");
}

} // namespace

// Lays out every control at fixed coordinates in a fixed-size dialog, then connects the three
// interactive controls.
CleanDriveDialog::CleanDriveDialog(QWidget* parent) : QDialog(parent) {
    // FormCreate.
    setFixedSize(404, 284);
    QFont f("Tahoma");
    f.setPointSize(8);
    setFont(f);
    setWindowTitle(msg(MsgCleanDriveButton));
    // Tracking on the dialog, the logo and both boxes, together with the event filters, lets moves
    // over any of them reach showSystemBalloon without a button held.
    setMouseTracking(true);

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(6, 10, 116, 116);
    imgLogo->setPixmap(picture("logo", QSize(116, 116)));
    imgLogo->setScaledContents(true);
    imgLogo->setMouseTracking(true);
    imgLogo->installEventFilter(this);

    cbSelectDrive = new QComboBox(this);
    cbSelectDrive->setGeometry(130, 24, 264, 24);
    chkEraseFree = new QCheckBox("Secure erase FREE space on selected drive", this);
    chkEraseFree->setGeometry(126, 60, 278, 20);
    chkEraseFree->setChecked(false);
    // Both erase boxes start disabled; picking a drive sets their state through
    // cbSelectDriveChange.
    chkEraseFree->setEnabled(false);
    chkEraseFree->setMouseTracking(true);
    chkEraseFree->installEventFilter(this);
    chkEraseAll = new QCheckBox("Secure erase ALL data on selected drive", this);
    chkEraseAll->setGeometry(126, 86, 278, 20);
    chkEraseAll->setEnabled(false);
    // Moves over the box reach the dialog while it is disabled; without
    // tracking Qt would drop them at the box.
    chkEraseAll->setMouseTracking(true);
    chkEraseAll->installEventFilter(this);

    lMessage = new QLabel(this);
    lMessage->setGeometry(26, 132, 352, 41);
    lMessage->setWordWrap(true);
    lMessage->setStyleSheet("color: #ff5a5a; font-weight: bold;");

    txtProgress = new QLabel("Progress: ", this);
    txtProgress->setGeometry(26, 176, 64, 18);
    txtProgressInfo = new QLabel(this);
    txtProgressInfo->setGeometry(90, 176, 288, 18);
    txtProgressInfo->setTextFormat(Qt::RichText);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setGeometry(26, 196, 352, 16);
    ProgressBar->setRange(0, 100);
    ProgressBar->setFormat("%p%");
    // The progress controls show only while a wipe runs; StartCleaning shows them and
    // CleaningFinished hides them again.
    for (QWidget* w : {static_cast<QWidget*>(txtProgress), static_cast<QWidget*>(txtProgressInfo),
                       static_cast<QWidget*>(ProgressBar)})
        w->hide();
    // White on the dialog's blue, set on these controls alone: a style sheet
    // on the dialog would reach the message boxes it opens too.
    for (QWidget* w : {static_cast<QWidget*>(chkEraseFree), static_cast<QWidget*>(chkEraseAll),
                       static_cast<QWidget*>(txtProgress), static_cast<QWidget*>(txtProgressInfo)})
        w->setStyleSheet("color: #ffffff;");

    imgScan = new StepButton(StepKind::Scan, this);
    imgScan->setGeometry(150, 214, 104, 68);
    imgScan->setCaption(msg(MsgStartCleaning));
    imgScan->setBaseState(2);

    // Filled before the signal is connected, so the index change caused by filling does not run
    // cbSelectDriveChange.
    FillDriveList();
    connect(cbSelectDrive, &QComboBox::currentIndexChanged, this, [this] { cbSelectDriveChange(); });
    connect(chkEraseAll, &QCheckBox::clicked, this, [this] { chkEraseAllClick(); });
    connect(imgScan, &StepButton::clicked, this, [this] { tbCleanClick(); });
}

CleanDriveDialog::~CleanDriveDialog() {
    // A wipe still running when the dialog goes (the program ends): stop it
    // and wait, so its filler files are removed.
    if (m_thread) {
        CleaningActive = false;
        m_thread.reset();
    }
}

int CleanDriveDialog::showFor(QWidget* mainWindow) {
    if (mainWindow) {
        const QRect m = mainWindow->frameGeometry();
        move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
    }
    return runModal(*this);
}

// Entry 0 is the placeholder, and the drives follow in DriveList order, which the index arithmetic
// elsewhere relies on.
void CleanDriveDialog::FillDriveList() {
    cbSelectDrive->clear();
    cbSelectDrive->addItem("[Please select drive]");
    for (const DriveInfo& d : DriveList) cbSelectDrive->addItem(driveItemText(d));
}

void CleanDriveDialog::cbSelectDriveChange() {
    // The placeholder gives k = -1.
    const int k = cbSelectDrive->currentIndex() - 1;
    if (k < 0 || size_t(k) >= DriveList.size()) {
        chkEraseAll->setEnabled(true);
        m_freeAllowed = false;
    } else {
        const DriveInfo& d = DriveList[size_t(k)];
        chkEraseAll->setEnabled(!isSystemDrive(d));
        if (!chkEraseAll->isEnabled()) chkEraseAll->setChecked(false);
        // Erasing free space needs a mount point and a nonzero cluster size.
        m_freeAllowed = !cleanMountPoint(d).empty() && d.ClusterSize != 0;
    }
    // Re-derives the free-space box from the new state.
    chkEraseAllClick();
}

void CleanDriveDialog::chkEraseAllClick() {
    // The free-space choice is ticked exactly when it can be taken: a tick
    // on a disabled box would promise a choice Start does not see.
    const bool free = !chkEraseAll->isChecked() && m_freeAllowed;
    // The tick is changed only when the box's enabled state changes, so a user's own untick of an
    // enabled box survives later calls: enabling ticks it, and disabling unticks it.
    if (free != chkEraseFree->isEnabled()) chkEraseFree->setChecked(free);
    chkEraseFree->setEnabled(free);
}

bool CleanDriveDialog::running() const { return m_thread != nullptr; }

void CleanDriveDialog::tbCleanClick() {
    // While a wipe runs, the button stops it. Once CleaningActive has been cleared, no second
    // question is asked.
    if (running()) {
        if (!CleaningActive) return; // already stopping
        if (messageBox(this, QMessageBox::Question, kTitle, "Do you want to cancel the secure erase?",
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
            CleaningActive = false;
            imgScan->setBaseState(6);
        }
        return;
    }
    if (cbSelectDrive->currentIndex() <= 0) {
        messageBox(this, QMessageBox::Critical, kTitle, "Please select drive to clean");
        return;
    }
    // A tick counts only on an enabled box, which matches what the user sees as available.
    const bool all = chkEraseAll->isChecked() && chkEraseAll->isEnabled();
    const bool free = chkEraseFree->isChecked() && chkEraseFree->isEnabled();
    if (!all && !free) {
        messageBox(this, QMessageBox::Critical, kTitle, "Please select erase option (ALL or FREE)");
        return;
    }
    const QString what = all ? "ALL data on selected drive?" : "FREE space on selected drive?";
    // The confirmation names the device, the volume name and the exact byte count of the drive
    // about to be erased, and its default button is No.
    const CleanTarget target = describeCleanTarget(DriveList[size_t(cbSelectDrive->currentIndex() - 1)]);
    const QString named = "\n\nDevice: " + qs(target.Device) + "\nVolume name: " +
                          (target.VolumeName.empty() ? QString("(none)") : qs(target.VolumeName)) +
                          "\nSize: " + sizeValue(double(target.Bytes) / (1024 * 1024)) +
                          " (" + QString::number(qlonglong(target.Bytes)) + " bytes)";
    if (messageBox(this, QMessageBox::Question, kTitle, "Are you sure you want to secure erase " + what + named,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Listeners are told, before the wipe starts, that results read from the drive no longer hold.
    emit resultsInvalid();
    StartCleaning(cbSelectDrive->currentIndex() - 1, all);
}

void CleanDriveDialog::StartCleaning(int32_t driveIndex, bool eraseAll) {
    // On a refusal the method returns with nothing disabled and no thread started. A NotWritable
    // refusal gets a fixed text; the others show the check's own message.
    const CleanCheck check = checkCleanTarget(driveIndex, eraseAll);
    if (check.Reason != CleanRefusal::None) {
        const QString text = check.Reason == CleanRefusal::NotWritable
                                 ? "Unable to read/write drive. Administrator rights may be required."
                                 : qs(check.Message);
        messageBox(this, QMessageBox::Information, kTitle, text);
        return;
    }
    CleaningActive = true;
    m_totalClustersText = "0";
    // The enabled states are saved before the controls are disabled, so CleaningFinished can
    // restore exactly what was there.
    m_tagSelect = cbSelectDrive->isEnabled();
    m_tagEraseAll = chkEraseAll->isEnabled();
    m_tagEraseFree = chkEraseFree->isEnabled();
    for (QWidget* w : {static_cast<QWidget*>(cbSelectDrive), static_cast<QWidget*>(chkEraseAll),
                       static_cast<QWidget*>(chkEraseFree)})
        w->setEnabled(false);
    txtProgress->show();
    txtProgressInfo->clear();
    txtProgressInfo->show();
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->show();
    imgScan->setCaption(msg(MsgStopCleaning));
    imgScan->setBaseState(0);
    emit wipeStarted();

    // The worker hands each notice to this dialog's thread; notices that
    // arrive after the dialog is gone are dropped.
    QPointer<CleanDriveDialog> self(this);
    // The callback runs on the worker thread. It copies the notice's fields into values before
    // queuing, so the queued call does not use the notice after the callback returns.
    m_thread = std::make_unique<TCleanThread>(driveIndex, eraseAll, [self](const CleanNotice& n) {
        if (!self) return;
        const int code = n.Code;
        const qint64 value = n.Value;
        const QString text = qs(n.Text);
        QMetaObject::invokeMethod(
            self.data(),
            [self, code, value, text] {
                if (self) self->WMCleanNotify(code, value, text);
            },
            Qt::QueuedConnection);
    });
    m_thread->Start();
}

void CleanDriveDialog::WMCleanNotify(int code, qint64 value, const QString& text) {
    // Runs on the dialog's thread; codes not listed are ignored.
    switch (code) {
    case cnFinished:
        CleaningFinished();
        break;
    case cnProgress:
        // Values outside the bar's 0..100 range are clamped into it.
        ProgressBar->setValue(int(std::clamp<qint64>(value, 0, 100)));
        break;
    case cnError:
        // Only the first 1024 characters are shown. A non-empty message also makes
        // CleaningFinished skip the success box.
        lMessage->setText(text.left(1024));
        break;
    case cnTotalClusters:
        // Kept as text for the clusters line, which reads "0" of clusters until this notice
        // arrives.
        m_totalClustersText = QString::number(value);
        break;
    case cnClustersDone:
        txtProgressInfo->setText("<b>" + QString::number(value) + "</b> of <b>" + m_totalClustersText +
                                 "</b> clusters processed");
        break;
    case cnStage:
        // Stage 0 has no number; any other stage is shown against the count from cnStageCount.
        txtProgressInfo->setText(value == 0 ? QString("Finalizing cleanup. Please wait ...")
                                            : "Finalizing cleanup: Stage <b>" + QString::number(value) +
                                                  "</b> of <b>" + m_stageCountText + "</b>. Please wait ...");
        ProgressBar->setRange(0, 0); // marquee
        break;
    case cnStageCount:
        m_stageCountText = QString::number(value);
        break;
    }
}

void CleanDriveDialog::CleaningFinished() {
    // Waiting joins the worker before its object is destroyed.
    if (m_thread) m_thread->Wait(); // its last act was this notice
    m_thread.reset();
    // Success needs CleaningActive still set, which a cancel clears, and no error shown in
    // lMessage.
    const bool success = CleaningActive && lMessage->text().isEmpty();
    CleaningActive = false;
    imgScan->setBaseState(2);
    imgScan->setCaption(msg(MsgStartCleaning));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->hide();
    txtProgress->hide();
    txtProgressInfo->clear();
    txtProgressInfo->hide();
    cbSelectDrive->setEnabled(m_tagSelect);
    chkEraseAll->setEnabled(m_tagEraseAll);
    chkEraseFree->setEnabled(m_tagEraseFree);
    emit resultsInvalid();
    emit wipeFinished();
    if (!success) return;
    const QString x = driveText(cbSelectDrive->currentIndex() - 1);
    // The wording follows the ALL box's tick, which could not change during the wipe because the
    // box was disabled.
    messageBox(this, QMessageBox::Information, "Drive Cleaning Complete",
               chkEraseAll->isChecked() ? "All data on Drive " + x + " has been securely erased."
                                        : "The Free Space on Drive " + x + " has been securely cleaned.");
}

void CleanDriveDialog::closeEvent(QCloseEvent* e) {
    // Closing the window does nothing while a wipe runs.
    if (running()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void CleanDriveDialog::reject() {
    if (running()) return; // Escape while a wipe runs
    QDialog::reject();
}

void CleanDriveDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x1d, 0x4f, 0x86));
    g.setColorAt(1, QColor(0x0f, 0x2c, 0x4f));
    p.fillRect(rect(), g);
    p.setPen(QColor(0x3d, 0x7a, 0xc0));
    // A line separating the drive choices from the message and progress area.
    p.drawLine(20, 122, width() - 20, 122);
}

// The system-drive balloon: the pointer over the disabled "erase all" box
// reaches the dialog (or the logo, or the other box) as a move.
void CleanDriveDialog::showSystemBalloon(const QPoint& globalPos) {
    // The box's geometry, shrunk by one pixel on each side, is tested in dialog coordinates.
    const QPoint local = mapFromGlobal(globalPos);
    const QRect box = chkEraseAll->geometry().adjusted(1, 1, -1, -1);
    // Shown only for an entry whose combo text contains "System", and only once each time the
    // pointer enters the box; leaving the box hides the tooltip.
    if (cbSelectDrive->currentText().contains("System") && box.contains(local)) {
        if (!m_balloonShown)
            QToolTip::showText(chkEraseAll->mapToGlobal(QPoint(0, chkEraseAll->height())),
                               "<b>System Drive</b><br>" + msg(MsgSystemDriveRefused).toHtmlEscaped(), chkEraseAll);
        m_balloonShown = true;
    } else {
        if (m_balloonShown) QToolTip::hideText();
        m_balloonShown = false;
    }
}

void CleanDriveDialog::mouseMoveEvent(QMouseEvent* e) {
    showSystemBalloon(e->globalPosition().toPoint());
    QDialog::mouseMoveEvent(e);
}

bool CleanDriveDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove)
        showSystemBalloon(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    // The event is not consumed, so the watched widget still receives its move.
    return QDialog::eventFilter(watched, event);
}

} // namespace rtv::ui
