// What the preview pane shows for a found file: the writer that recovery
// would use runs into memory and the previewers draw its bytes.
#pragma once

#include "common/records.h"

#include <QImage>
#include <QString>

namespace rtv::ui {

// Files above this are not previewed; on drive "a" the smaller limit holds.
constexpr int64_t PreviewLimit = 0x400000;
constexpr int64_t PreviewLimitDriveA = 102400;

// 0 drawn (or nothing to do), 1 empty file, 2 too large, 3 the writer gave no
// bytes, 4 the renderer failed, 5 no previewer takes the data.
int PreparePreview(FileInfo& file, QImage& image, int previewWidth, bool hexadecimal);
// What stopped the writer during the last PreparePreview (empty when it ran
// to its end): the preview then shows only what was read before.
QString lastPreviewReadError();

} // namespace rtv::ui
