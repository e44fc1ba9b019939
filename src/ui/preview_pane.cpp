/*
 * Builds the preview image of a found file. The file's engine writer streams it into a memory
 * buffer sized to the preview limit, and RenderPreview draws those bytes. A file-level flag drops
 * calls made while one is running, and the text of any exception the writer threw is kept for
 * lastPreviewReadError.
 */
#include "ui/preview_pane.h"

#include "common/out_stream.h"
#include "scan/recovery.h"
#include "ui/renderers.h"

#include <string_view>

namespace rtv::ui {

namespace {
bool g_preparing = false;
QString g_readError;

// Keeps the dot, so "photo.jpg" gives ".jpg"; a name without a dot gives an empty view.
std::string_view extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}
} // namespace

QString lastPreviewReadError() { return g_readError; }

int PreparePreview(FileInfo& file, QImage& image, int previewWidth, bool hexadecimal) {
    // A call nested inside a running one returns 0 at once; the Clear guard below resets the flag
    // on every return path, early returns and exceptions included.
    if (g_preparing) return 0;
    g_readError.clear();
    g_preparing = true;
    struct Clear {
        ~Clear() { g_preparing = false; }
    } clear;
    image = QImage();
    if (file.FileSize <= 0) return 1;
    int64_t limit = (file.DriveLetter == 'a' || file.DriveLetter == 'A') ? PreviewLimitDriveA : PreviewLimit;
    if (file.FileSize > limit) return 2;
    MemoryOutStream out(static_cast<size_t>(limit));
    QString readError;
    try {
        // The writer recovery would use; its result code is not used, the bytes are.
        if (Writer writer = writerFor(file.EngineKind)) writer(file, out);
    } catch (...) {
        // What was read before it stopped is still shown.
        readError = exceptionText(std::current_exception());
    }
    g_readError = readError;
    if (out.bytes().empty()) return 3;
    const auto& bytes = out.bytes();
    return RenderPreview(image, bytes.data(), bytes.size(), hexadecimal, extensionOf(file.FileName.view()),
                         previewWidth);
}

} // namespace rtv::ui
