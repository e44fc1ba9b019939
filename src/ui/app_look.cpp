/*
 * Builds the program's light and dark palettes from two constant colour sets, and applies them
 * with the Fusion style to the whole application or to one window. isDarkPalette chooses the set
 * by reading the palette in force, so applyProgramLook reads the desktop's palette before it
 * installs the program's own. startupPicture paints the start-up image with fixed colours of its
 * own, apart from either palette.
 */
#include "ui/app_look.h"

#include "config/messages.h"
#include "config/settings.h"
#include "ui/pictures.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QWidget>

namespace rtv::ui {

namespace {

// One colour for each palette role the program sets. The two constants below fill it by position,
// so a field added or moved here must be added or moved at the same place in both initialiser
// lists.
struct Colours {
    QColor window, base, alternateBase, text, button, highlight, highlightText, toolTipBase, placeholder, link,
        linkVisited, light, midlight, mid, dark, shadow, disabledText, disabledBase, disabledButton, disabledHighlight;
};

// Light: white panes, dark blue-grey text. Dark: deep blue-grey panes with
// light text, the same blue accents lifted so they read on them.
const Colours LightColours = {
    {0xf4, 0xf6, 0xfa}, Qt::white,          {0xf2, 0xf5, 0xfa}, {0x1b, 0x23, 0x33}, {0xe9, 0xed, 0xf3},
    {0xcf, 0xe3, 0xff}, {0x10, 0x2a, 0x4c}, {0xff, 0xfb, 0xe6}, {0x80, 0x8a, 0x99}, {0x0b, 0x63, 0xc5},
    {0x5a, 0x3d, 0x9a}, Qt::white,          {0xe3, 0xe8, 0xef}, {0xb8, 0xc2, 0xd0}, {0x8a, 0x96, 0xa8},
    {0x55, 0x5f, 0x6e}, {0x9a, 0xa3, 0xb0}, {0xf7, 0xf8, 0xfa}, {0xee, 0xf0, 0xf4}, {0xdd, 0xe3, 0xeb},
};
// Filled in the same field order as LightColours; any change to the order must be made in both
// lists.
const Colours DarkColours = {
    {0x1f, 0x25, 0x30}, {0x17, 0x1c, 0x25}, {0x1d, 0x23, 0x2e}, {0xe6, 0xeb, 0xf2}, {0x2b, 0x33, 0x41},
    {0x2c, 0x55, 0x8a}, {0xff, 0xff, 0xff}, {0x2b, 0x33, 0x41}, {0x87, 0x93, 0xa5}, {0x6c, 0xb2, 0xff},
    {0xb3, 0x9d, 0xff}, {0x3a, 0x44, 0x55}, {0x31, 0x3a, 0x4a}, {0x4d, 0x59, 0x6c}, {0x10, 0x14, 0x1a},
    {0x00, 0x00, 0x00}, {0x6e, 0x79, 0x8b}, {0x1b, 0x20, 0x29}, {0x24, 0x2a, 0x35}, {0x2a, 0x30, 0x3b},
};

} // namespace

// Compares the HSL lightness of the two roles. Equal lightness counts as light, so only a
// background strictly darker than its text makes the palette dark.
bool isDarkPalette(const QPalette& p) {
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

QPalette programPalette(bool dark) {
    const Colours& c = dark ? DarkColours : LightColours;
    QPalette p;
    // Active and Inactive get the same colours, so a window keeps its look when it loses focus.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Window, c.window);
        p.setColor(g, QPalette::WindowText, c.text);
        p.setColor(g, QPalette::Base, c.base);
        p.setColor(g, QPalette::AlternateBase, c.alternateBase);
        p.setColor(g, QPalette::Text, c.text);
        p.setColor(g, QPalette::Button, c.button);
        p.setColor(g, QPalette::ButtonText, c.text);
        // BrightText is white in both looks rather than taken from the colour set.
        p.setColor(g, QPalette::BrightText, Qt::white);
        p.setColor(g, QPalette::Highlight, c.highlight);
        p.setColor(g, QPalette::HighlightedText, c.highlightText);
        p.setColor(g, QPalette::ToolTipBase, c.toolTipBase);
        p.setColor(g, QPalette::ToolTipText, c.text);
        p.setColor(g, QPalette::PlaceholderText, c.placeholder);
        p.setColor(g, QPalette::Link, c.link);
        p.setColor(g, QPalette::LinkVisited, c.linkVisited);
        p.setColor(g, QPalette::Light, c.light);
        p.setColor(g, QPalette::Midlight, c.midlight);
        p.setColor(g, QPalette::Mid, c.mid);
        p.setColor(g, QPalette::Dark, c.dark);
        p.setColor(g, QPalette::Shadow, c.shadow);
    }
    // The disabled group gets only the roles set from here on; a disabled window keeps the enabled
    // window colour.
    p.setColor(QPalette::Disabled, QPalette::Window, c.window);
    p.setColor(QPalette::Disabled, QPalette::Base, c.disabledBase);
    p.setColor(QPalette::Disabled, QPalette::Button, c.disabledButton);
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, r, c.disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.disabledHighlight);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.disabledText);
    return p;
}

void applyProgramLook(QApplication& app) {
    // create returns null when the style is not available, and the current style then stays.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
    // The desktop's palette says whether its theme is dark; ours of the
    // same kind replaces it (the desktop's own dark palette leaves some
    // of our panes unreadable).
    app.setPalette(programPalette(isDarkPalette(app.palette())));
}

// Chooses light or dark from the application's palette, so once the QApplication overload has run,
// the window gets the same look as the application.
void applyProgramLook(QWidget* window) {
    window->setPalette(programPalette(isDarkPalette(QApplication::palette())));
    // Dialogs opened over the window take its palette too.
    window->setAttribute(Qt::WA_WindowPropagation);
}

// Paints a fixed 420 by 200 picture: the logo across the top, the product name with its version on
// one line, the slogan under it, and a one-pixel frame.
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
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // so the rectangle is shrunk by one to keep the right and bottom edges inside the pixmap.
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return pm;
}

} // namespace rtv::ui
