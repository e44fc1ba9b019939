/*
 * Provides the painted controls of the main window. StepButton stacks a step label, a 40-pixel
 * picture and a caption, and its integer state picks the picture through stepPicture: even states
 * are base pictures, odd ones their hover form, and 6 admits no clicks, with an arrow cursor and a
 * grey caption. Enter, leave and setBaseState keep the hover offset in step with the pointer.
 * BarCommand paints its own text and hover bar, and clicks only while enabled. Both draw
 * drawFocusRing and react to isPressKey. PictureBand keeps the picture scaled to its size until
 * the next resize.
 */
#include "ui/widgets.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace rtv::ui {

StepButton::StepButton(StepKind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 2, 4, 2);
    lay->setSpacing(1);
    m_step = new QLabel(this);
    m_image = new QLabel(this);
    m_caption = new QLabel(this);
    for (QLabel* l : {m_step, m_image, m_caption}) {
        l->setAlignment(Qt::AlignCenter);
        lay->addWidget(l);
    }
    m_step->setStyleSheet("color:#b9d6f5; font-size:8pt;");
    m_caption->setStyleSheet("color:#ffffff; font-weight:bold;");
    m_image->setFixedSize(40, 40);
    lay->setAlignment(m_image, Qt::AlignHCenter);
    setMinimumWidth(96);
    setFocusPolicy(Qt::StrongFocus);
    // Shows the starting state 2 at once: its picture, cursor and caption colour.
    refresh();
}

void drawFocusRing(QWidget& w, QPainter& p) {
    if (!w.hasFocus()) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xff, 0xd2, 0x4a), 2, Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    // Inset by one pixel so the 2-pixel pen stays inside the widget.
    p.drawRoundedRect(QRectF(w.rect()).adjusted(1, 1, -1, -1), 3, 3);
}

bool isPressKey(const QKeyEvent& e) {
    return e.key() == Qt::Key_Space || e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter;
}

void StepButton::keyPressEvent(QKeyEvent* e) {
    // In state 6 the keys go to QWidget, so they still reach the default handling.
    if (isPressKey(*e) && m_state != 6) emit clicked();
    else QWidget::keyPressEvent(e);
}

void StepButton::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // A repaint draws or erases the focus ring.
    update();
}

void StepButton::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

void StepButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawFocusRing(*this, p);
}

void StepButton::setStepText(const QString& text) { m_step->setText(text); }
void StepButton::setCaption(const QString& text) { m_caption->setText(text); }
QString StepButton::caption() const { return m_caption->text(); }

void StepButton::setBaseState(int state) {
    // The hover offset is kept. With the pointer over a button in state 3, asking for 4 gives 5.
    // Coming from 6, no offset is added even under the pointer, and it appears only on the next
    // enter.
    bool over = m_state != 6 && underMouse();
    if (state != 6 && over) ++state;
    m_state = state;
    refresh();
}

void StepButton::refresh() {
    m_image->setPixmap(stepPicture(m_kind, m_state, 40));
    setCursor(m_state == 6 ? Qt::ArrowCursor : Qt::PointingHandCursor);
    m_caption->setStyleSheet(m_state == 6 ? "color:#8c9bb0; font-weight:bold;" : "color:#ffffff; font-weight:bold;");
}

void StepButton::enterEvent(QEnterEvent*) {
    // Only an even state moves up, so an odd state already set by setBaseState is not raised
    // twice.
    if (m_state != 6 && m_state % 2 == 0) {
        ++m_state;
        refresh();
    }
}

void StepButton::leaveEvent(QEvent*) {
    if (m_state != 6 && m_state % 2 == 1) {
        --m_state;
        refresh();
    }
}

void StepButton::mouseReleaseEvent(QMouseEvent* e) {
    // The click comes on release inside the button, so dragging off before letting go cancels it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_state != 6) emit clicked();
}

BarCommand::BarCommand(QWidget* parent) : QLabel(parent) {
    QFont f = font();
    f.setBold(true);
    f.setPointSize(11);
    setFont(f);
    // The 4-pixel bottom margin keeps the text clear of the 3-pixel hover bar.
    setContentsMargins(0, 0, 0, 4);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
}

void BarCommand::keyPressEvent(QKeyEvent* e) {
    if (isPressKey(*e) && isEnabled()) emit clicked();
    else QLabel::keyPressEvent(e);
}

void BarCommand::focusInEvent(QFocusEvent* e) {
    QLabel::focusInEvent(e);
    update();
}

void BarCommand::focusOutEvent(QFocusEvent* e) {
    QLabel::focusOutEvent(e);
    update();
}

void BarCommand::enterEvent(QEnterEvent*) {
    m_hover = true;
    update();
}

void BarCommand::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}

void BarCommand::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        // The cursor follows the enabled state, and the repaint switches the text colour.
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QLabel::changeEvent(e);
}

void BarCommand::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled() && rect().contains(e->position().toPoint())) emit clicked();
}

// Draws the text itself without calling QLabel's painting, so colour and bar depend only on
// isEnabled and m_hover.
void BarCommand::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(isEnabled() ? QColor(255, 255, 255) : QColor(120, 138, 165));
    QRect r = contentsRect();
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (m_hover && isEnabled()) p.fillRect(QRect(0, height() - 3, width(), 3), QColor(0, 255, 134));
    drawFocusRing(*this, p);
}

PictureBand::PictureBand(const QString& name, QWidget* parent) : QWidget(parent), m_name(name) {}

// An empty cache makes the next paint ask picture() for the new size.
void PictureBand::resizeEvent(QResizeEvent*) { m_cache = {}; }

void PictureBand::paintEvent(QPaintEvent*) {
    if (m_cache.size() != size()) m_cache = picture(m_name, size());
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
}

} // namespace rtv::ui
