// Thumbnails of found files: the bytes recovery would write, made into a
// small picture. Pictures go through Qt's image readers (and libheif for
// HEIC), videos through ffmpeg's libraries, which read the bytes in memory
// through an I/O context of our own: nothing is written anywhere.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <string_view>

namespace rtv::ui {

// A picture scaled to fit `box`, its proportions kept; null when it does not
// decode.
QImage pictureThumbnail(const QByteArray& bytes, QSize box);
// A frame from the start of a video, scaled to fit `box`; null when none
// decodes, or when the program was built without the video libraries.
QImage videoThumbnail(const QByteArray& bytes, QSize box);
bool videoThumbnailsBuiltIn();
// HEIC pictures decode only where the program was built with libheif.
bool heifPicturesBuiltIn();
// True for the extensions (".mp4", upper or lower case) of the video formats
// a frame is looked for in.
bool isVideoExtension(std::string_view extension);
// The one to use for a file by its extension.
QImage makeThumbnail(const QByteArray& bytes, std::string_view extension, QSize box);

} // namespace rtv::ui
