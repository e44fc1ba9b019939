/*
 * A small fixed-size tool window with the application picture, a busy bar and a status line,
 * centred on the primary screen. The user cannot close it: closeEvent refuses closes and Escape is
 * swallowed. Only closeSendProgress can close it, because it sets m_closing first and then
 * schedules deletion.
 */
#include "ui/send_progress.h"

#include "ui/pictures.h"
#include "ui/texts.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace rtv::ui {

TfmSendProgress::TfmSendProgress(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setObjectName("fmSendProgress");
    setWindowTitle(" " + msg(MsgPleaseWait));
    setFixedSize(257, 45);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(8);
    auto* image = new QLabel(this);
    image->setPixmap(picture("app", QSize(32, 32)));
    image->setFixedSize(32, 32);
    row->addWidget(image);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    Progress = new QProgressBar(this);
    Progress->setRange(0, 0); // endless animation
    Progress->setTextVisible(false);
    Progress->setFixedHeight(12);
    lStatus = new QLabel(msg(MsgSendingReport), this);
    column->addWidget(Progress);
    column->addWidget(lStatus);
    row->addLayout(column, 1);
    // Done after setFixedSize, so rect() already has the final size when the window is centred on
    // the screen's free area.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

void TfmSendProgress::setStatus(const QString& text) { lStatus->setText(text); }
QString TfmSendProgress::status() const { return lStatus->text(); }

void TfmSendProgress::closeEvent(QCloseEvent* e) {
    // A close from the title bar or the window system is refused until closeSendProgress has set
    // m_closing.
    if (m_closing) e->accept();
    else e->ignore();
}

void TfmSendProgress::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) return; // no way to close it by hand
    QDialog::keyPressEvent(e);
}

void closeSendProgress(TfmSendProgress* window) {
    if (!window) return;
    window->m_closing = true;
    // close() now reaches closeEvent with m_closing set, so the close is accepted.
    window->close();
    // deleteLater frees the window once control returns to the event loop. A null window is
    // ignored above.
    window->deleteLater();
}

} // namespace rtv::ui
