// The program's own pictures: SVG drawn for it, rendered at the size asked.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace rtv::ui {

// Makes the compiled-in pictures available (the UI library is static).
void initPictures();

// A picture by its file name without ".svg", at `size` device-independent
// pixels; an empty pixmap when there is no such picture.
QPixmap picture(const QString& name, QSize size);
QIcon icon(const QString& name);

// The seven pictures of a step command: 0 running (1 hover), 2 ready (3),
// 4 done (5), 6 disabled.
enum class StepKind { Scan, Recover };
QPixmap stepPicture(StepKind kind, int state, int size);

// The five status pictures, by the index the result list gives a rating.
const QIcon& statusIcon(int index);

} // namespace rtv::ui
