/*
 * Shows the FAT copy question and wires it to the FAT engine. TfmUserChoice lays out the message,
 * the extra info, two radio buttons for the copy to believe and a "don't ask again" box, with the
 * secondary copy and the box preselected. installFatCopyQuestion registers a callback that builds
 * this dialog on the GUI thread, fills in the info text, runs it modally and turns its controls
 * into a FatCopyAnswer for the caller.
 */
#include "ui/user_choice.h"

#include "config/settings.h"
#include "fat/fat_volume.h"
#include "ui/dialogs.h"
#include "ui/main_thread.h"
#include "ui/pictures.h"
#include "ui/texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace rtv::ui {

// The fixed size and the 64-pixel left margin leave room for the 50-pixel band paintEvent draws.
// Only OK accepts; closing the window rejects.
TfmUserChoice::TfmUserChoice(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("userChoice");
    setWindowTitle(QString::fromStdString(ProductName));
    setFixedSize(404, 215);
    hlInfo = new QLabel(msg(MsgFatInconsistent), this);
    hlInfo->setTextFormat(Qt::RichText);
    hlInfo->setWordWrap(true);
    hlInfo->setStyleSheet("color: maroon;");
    InfoHTMLabel = new QLabel("Additional info: ", this);
    InfoHTMLabel->setStyleSheet("color: #1b4fd1;");
    hrbPrimary = new QRadioButton(msg(MsgFatPrimary), this);
    hrbSecondary = new QRadioButton(msg(MsgFatSecondary), this);
    hrbSecondary->setChecked(true);
    hcbDontAsk = new QCheckBox(msg(MsgDontAskAgain), this);
    hcbDontAsk->setChecked(true);
    tbSet = new QPushButton("OK", this);
    tbSet->setDefault(true);
    tbSet->setStyleSheet("QPushButton{background:#2f8fd8;color:white;border:none;border-radius:4px;padding:4px 22px;}"
                         "QPushButton:hover{background:#46a6f0;}");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(64, 12, 16, 12);
    v->addWidget(hlInfo);
    v->addWidget(InfoHTMLabel);
    v->addWidget(hrbPrimary);
    v->addWidget(hrbSecondary);
    v->addWidget(hcbDontAsk);
    v->addWidget(tbSet, 0, Qt::AlignRight);
    connect(tbSet, &QPushButton::clicked, this, &QDialog::accept);
}

void TfmUserChoice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(36, 80, 138));
    g.setColorAt(1, QColor(22, 55, 99));
    p.fillRect(QRect(0, 0, 50, height()), g);
    p.drawPixmap(9, 12, picture("app", QSize(32, 32)));
}

void installFatCopyQuestion(QWidget* mainWindow) {
    QPointer<QWidget> owner(mainWindow);
    // QPointer turns into null when the main window is gone, so the dialog then has no parent. The
    // two cluster numbers are ignored.
    setFatCopyQuestion([owner](uint32_t, uint32_t, const std::string& info) {
        FatCopyAnswer answer; // the defaults, when nothing can be shown
        auto ask = [&] {
            TfmUserChoice dlg(owner);
            dlg.InfoHTMLabel->setText(QString::fromStdString(info));
            int r = runModal(dlg);
            // Read even when the dialog was closed, so the radio choice still applies to this
            // question.
            answer.UseSecondary = !dlg.hrbPrimary->isChecked();
            // Closing by the system menu decides nothing for later questions.
            answer.DontAskAgain = r == QDialog::Accepted && dlg.hcbDontAsk->isChecked();
        };
        runOnGuiThread(ask); // a worker waits for the answer
        return answer;
    });
}

} // namespace rtv::ui
