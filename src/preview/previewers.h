// The previewers' accept tests: which previewer takes a file's bytes. The
// front end adds the drawing; the scan engines only ask whether the first
// cluster of a picture file still looks like a picture (AnyPreviewerAccepts).
#pragma once

#include "common/byte_view.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

struct tWorkAreaData;

// Receives the target of a renderer; the front end defines what it is.
struct PreviewTarget;

// Decides whether a previewer takes `data` (the file's extension as written,
// with its dot). Returns the work area for the renderer, or nullptr.
using PreviewAccept = std::unique_ptr<tWorkAreaData> (*)(std::string_view extension, ByteView data);

struct tWorkAreaData {
    std::string MimeType;
    std::vector<uint8_t> Data;
    // Draws the preview; null in the core, set by the front end's previewers.
    void (*Render)(PreviewTarget* target, tWorkAreaData& area) = nullptr;
    uint32_t ImageWidth = 0;  // noted by the bitmap, GIF and JPEG tests
    uint32_t ImageHeight = 0;
    std::vector<uint8_t> Thumbnail; // shell thumbnail of "image/unknown"
    int32_t PreviewWidth = 0;
};

struct TPreviewMethod {
    TPreviewMethod* Next = nullptr;
    PreviewAccept Accept = nullptr;
    std::string MimeType;
};

// Puts a previewer at the head of the registry: the one registered last is
// asked first. Entries are never removed. Not thread-safe: register at start.
void RegisterPreviewer(PreviewAccept accept, std::string_view mimeType);
// Head of the registry; the built-in previewers are registered on first use
// (hex, text, bitmap, GIF, JPEG, PNG, so PNG is asked first).
TPreviewMethod* previewRegistry();

// True as soon as one registered previewer other than "image/unknown"
// accepts the bytes.
bool AnyPreviewerAccepts(const uint8_t* data, size_t length, std::string_view extension);

// The extension (from its dot, as written) of a file name whose first
// cluster the engines check against the picture it names: .jpg, .jpeg, .bmp,
// .png or .gif in any case. Empty for every other name; a dot in a folder of
// a path is no extension.
std::string_view pictureExtension(std::string_view name);

// The work area of the first previewer that takes the data (registry order),
// or of the hexadecimal previewer alone when `hexadecimal` is set; nullptr
// when none does. The front end renders what it returns.
std::unique_ptr<tWorkAreaData> acceptPreview(const uint8_t* data, size_t length, std::string_view extension,
                                             bool hexadecimal);

// The accept tests themselves (exposed for the front end and the tests).
std::unique_ptr<tWorkAreaData> acceptPng(std::string_view extension, ByteView data);
std::unique_ptr<tWorkAreaData> acceptJpeg(std::string_view extension, ByteView data);
std::unique_ptr<tWorkAreaData> acceptGif(std::string_view extension, ByteView data);
std::unique_ptr<tWorkAreaData> acceptBmp(std::string_view extension, ByteView data);
std::unique_ptr<tWorkAreaData> acceptText(std::string_view extension, ByteView data);
std::unique_ptr<tWorkAreaData> acceptHex(std::string_view extension, ByteView data);

// In admin mode the hexadecimal previewer takes any non-empty data; the
// front end copies the AdminMode setting here at start.
extern std::atomic<bool> PreviewAdminMode;

} // namespace rtv
