// The program's own look: a light palette and the Fusion style everywhere,
// whatever the desktop's theme (a dark theme would otherwise put its light
// text on the program's white panes).
#pragma once

#include <QPalette>
#include <QPixmap>

class QApplication;
class QWidget;

namespace rtv::ui {

// The light palette every window of the program uses.
QPalette programPalette();
// Fusion style and the program's palette for the whole application.
void applyProgramLook(QApplication& app);
// The same palette on one window and the dialogs it opens.
void applyProgramLook(QWidget* window);

// The start-up picture: the logo, the product and its version.
QPixmap startupPicture();

} // namespace rtv::ui
