// The previewers' drawing: pictures through Qt's image readers (with the
// EXIF lines of JPEG files), text, the hexadecimal dump, and any other
// picture format Qt's plugins decode in place of a shell thumbnail. The
// accept tests live in the core (preview/previewers.h).
#pragma once

#include <QImage>
#include <QSize>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace rtv::ui {

// The size a picture of w x h is drawn at: the longer side brought to 64
// when shorter, to 300 when longer, 1 x 1 for an empty picture.
QSize ScaleToThumbnail(int w, int h);

// Widens `target` by 200 pixels and draws `lines` word-wrapped in a column
// at its right; nothing when there are no lines.
void AppendInfoColumn(QImage& target, const QStringList& lines);

// The three EXIF lines of a JPEG (description, date, camera), each only when
// its value is not empty.
QStringList exifLines(const uint8_t* data, size_t length);

// One row of a hexadecimal dump: the offset in `offsetDigits` hex digits,
// up to 16 bytes (`n`) in hex, and the same bytes as characters.
QString hexRowText(uint64_t offset, const uint8_t* row, size_t n, int offsetDigits);
// The lines of the hexadecimal dump (at most the first 1024 bytes).
QStringList hexDumpLines(const uint8_t* data, size_t length);

// Draws the preview of `data` into `target`: 0 drawn, 4 the renderer
// failed, 5 no previewer takes the data.
int RenderPreview(QImage& target, const uint8_t* data, size_t length, bool hexadecimal, std::string_view extension,
                  int previewWidth);

// The type name of the previewer that drew the last RenderPreview (tests).
QString lastPreviewType();
// What went wrong in the last RenderPreview that returned 4 (empty otherwise).
QString lastPreviewError();
// The text of a caught exception, for a message.
QString exceptionText(std::exception_ptr caught);

} // namespace rtv::ui
