#include "ui/app_look.h"

#include "config/messages.h"
#include "config/settings.h"
#include "ui/pictures.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QWidget>

namespace rtv::ui {

QPalette programPalette() {
    const QColor window(0xf4, 0xf6, 0xfa), base(Qt::white), text(0x1b, 0x23, 0x33);
    const QColor highlight(0xcf, 0xe3, 0xff), highlightText(0x10, 0x2a, 0x4c);
    QPalette p;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, text);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, QColor(0xf2, 0xf5, 0xfa));
        p.setColor(g, QPalette::Text, text);
        p.setColor(g, QPalette::Button, QColor(0xe9, 0xed, 0xf3));
        p.setColor(g, QPalette::ButtonText, text);
        p.setColor(g, QPalette::BrightText, Qt::white);
        p.setColor(g, QPalette::Highlight, highlight);
        p.setColor(g, QPalette::HighlightedText, highlightText);
        p.setColor(g, QPalette::ToolTipBase, QColor(0xff, 0xfb, 0xe6));
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::PlaceholderText, QColor(0x80, 0x8a, 0x99));
        p.setColor(g, QPalette::Link, QColor(0x0b, 0x63, 0xc5));
        p.setColor(g, QPalette::LinkVisited, QColor(0x5a, 0x3d, 0x9a));
        p.setColor(g, QPalette::Light, Qt::white);
        p.setColor(g, QPalette::Midlight, QColor(0xe3, 0xe8, 0xef));
        p.setColor(g, QPalette::Mid, QColor(0xb8, 0xc2, 0xd0));
        p.setColor(g, QPalette::Dark, QColor(0x8a, 0x96, 0xa8));
        p.setColor(g, QPalette::Shadow, QColor(0x55, 0x5f, 0x6e));
    }
    const QColor disabledText(0x9a, 0xa3, 0xb0);
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xf7, 0xf8, 0xfa));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0xee, 0xf0, 0xf4));
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, r, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xdd, 0xe3, 0xeb));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return p;
}

void applyProgramLook(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
    app.setPalette(programPalette());
}

void applyProgramLook(QWidget* window) {
    window->setPalette(programPalette());
    // Dialogs opened over the window take its palette too.
    window->setAttribute(Qt::WA_WindowPropagation);
}

QPixmap startupPicture() {
    QPixmap pm(420, 200);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(20, 24, picture("logo", QSize(380, 96)));
    p.setPen(QColor(0x1d, 0x35, 0x57));
    QFont f = p.font();
    f.setPointSize(10);
    p.setFont(f);
    p.drawText(QRect(20, 130, 380, 24), Qt::AlignCenter,
               QString::fromStdString(ProductName + " " + LoadMessage(MsgVersionNumber, ProgramVersion)));
    p.setPen(QColor(0x80, 0x8a, 0x99));
    p.drawText(QRect(20, 158, 380, 20), Qt::AlignCenter, QString::fromStdString(LoadMessage(MsgSlogan)));
    p.setPen(QColor(0xc9, 0xd3, 0xe3));
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return pm;
}

} // namespace rtv::ui
