// The main window's own controls: the step commands of the top band, the
// text commands of the command bar, and the painted bands behind them.
#pragma once

#include "ui/pictures.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace rtv::ui {

// A step command: a picture with seven states and a caption under it. The
// pointer over either adds one to the state (the hover picture), except in
// the disabled state 6.
class StepButton : public QWidget {
    Q_OBJECT
public:
    StepButton(StepKind kind, QWidget* parent = nullptr);

    // Asks for a base state (0, 2, 4 or 6); keeps the hover picture while the
    // pointer is over the command.
    void setBaseState(int state);
    int state() const { return m_state; }
    void setCaption(const QString& text);
    QString caption() const;
    void setBusy(bool busy) { m_busy = busy; }
    bool busy() const { return m_busy; }
    void setStepText(const QString& text);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    StepKind m_kind;
    int m_state = 2;
    bool m_busy = false;
    QLabel* m_step;
    QLabel* m_image;
    QLabel* m_caption;
};

// The ring drawn around a command of the top band that has the keyboard
// focus: bright on the band's dark blue, so it is seen at a glance.
void drawFocusRing(QWidget& w, QPainter& p);
// Space, Enter and Return press a focused command.
bool isPressKey(const QKeyEvent& e);

// A text command of the command bar; draws a bar under itself on hover.
class BarCommand : public QLabel {
    Q_OBJECT
public:
    explicit BarCommand(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    bool m_hover = false;
};

// A widget that paints one of the program's pictures stretched over itself.
class PictureBand : public QWidget {
public:
    PictureBand(const QString& picture, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QString m_name;
    QPixmap m_cache;
};

} // namespace rtv::ui
