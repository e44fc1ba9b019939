// The program's own look: the Fusion style everywhere and a palette of its
// own, light or dark as the desktop's theme is (the desktop's own palettes
// do not suit the program's panes).
#pragma once

#include <QPalette>
#include <QPixmap>

class QApplication;
class QWidget;

namespace rtv::ui {

// The program's light or dark palette.
QPalette programPalette(bool dark);
// Whether `p` is a dark theme's: text lighter than its background.
bool isDarkPalette(const QPalette& p);
// Fusion style and the program's palette for the whole application.
void applyProgramLook(QApplication& app);
// The same palette on one window and the dialogs it opens.
void applyProgramLook(QWidget* window);

// The start-up picture: the logo, the product and its version.
QPixmap startupPicture();

} // namespace rtv::ui
