/*
 * Turns a file's first bytes into a small image that fits a box. makeThumbnail chooses by
 * extension alone: video extensions go to videoThumbnail, which, when built with ffmpeg, demuxes
 * the bytes from memory and scales the first frame it decodes; every other extension goes to
 * pictureThumbnail, which uses libheif for HEIF brands when built in and Qt's image readers
 * otherwise. Every path gives a null image on failure and never enlarges a picture smaller than
 * the box. The BuiltIn functions report which optional decoders the build has.
 */
#include "ui/thumbnails.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#ifdef RETROVO_HEIF
#include <libheif/heif.h>
#endif

#ifdef RETROVO_VIDEO_FRAMES
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace rtv::ui {

namespace {

// The size within `box` with the proportions of `size`; never larger than it.
QSize fitted(QSize size, QSize box) {
    // A size that already fits is kept; a larger one shrinks keeping its ratio, so 4000x3000 in
    // 128x128 gives 128x96. expandedTo keeps a thin picture such as 10000x20, whose height would
    // round to 0, at least one pixel high.
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage scaledTo(const QImage& image, QSize box) {
    if (image.isNull()) return {};
    // Same rule as fitted: a null image stays null, and small images are returned unscaled.
    if (image.width() <= box.width() && image.height() <= box.height()) return image;
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

#ifdef RETROVO_HEIF
// An ISO media file of a still-picture brand (HEIF, HEIC).
bool isHeif(const QByteArray& bytes) {
    // Bytes 4 to 7 hold the type of the first ISO box and bytes 8 to 11 its major brand; fewer
    // than 12 bytes cannot hold both, and only the major brand is compared.
    if (bytes.size() < 12 || std::memcmp(bytes.constData() + 4, "ftyp", 4) != 0) return false;
    static constexpr std::array<const char*, 6> brands = {"heic", "heix", "heim", "heis", "mif1", "msf1"};
    return std::any_of(brands.begin(), brands.end(),
                       [&](const char* b) { return std::memcmp(bytes.constData() + 8, b, 4) == 0; });
}

QImage heifPicture(const QByteArray& bytes, QSize box) {
    // Each libheif object is held by a unique_ptr with its release function, so every early return
    // frees what was made so far. Reading without copy is possible because bytes outlives the
    // context inside this call.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) return {};
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    heif_image* rawImage = nullptr;
    // Decoded as interleaved RGBA, which has the same byte order as Format_RGBA8888.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0) return {};
    // The plane belongs to the image: copied before it goes.
    return scaledTo(QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy(), box);
}
#endif

} // namespace

bool heifPicturesBuiltIn() {
#ifdef RETROVO_HEIF
    return true;
#else
    return false;
#endif
}

QImage pictureThumbnail(const QByteArray& bytes, QSize box) {
    // An empty input or box gives a null image.
    if (bytes.isEmpty() || box.isEmpty()) return {};
#ifdef RETROVO_HEIF
    if (isHeif(bytes)) return heifPicture(bytes, box);
#endif
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Auto-transform applies the orientation stored in the image, so a picture taken on its side
    // is turned upright.
    reader.setAutoTransform(true);
    // Readers that can scale while decoding (JPEG) do the work at the small
    // size.
    const QSize size = reader.size();
    // Only a valid header size larger than the box sets a scaled size; when the size is unknown
    // the picture decodes at full size and scaledTo shrinks it afterwards.
    if (size.isValid() && (size.width() > box.width() || size.height() > box.height()))
        reader.setScaledSize(fitted(size, box));
    QImage image = reader.read();
    return scaledTo(image, box);
}

bool isVideoExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 14> videos = {".MP4", ".M4V", ".MOV", ".3GP", ".3G2", ".WEBM", ".MKV",
                                                                ".AVI", ".OGV", ".WMV", ".ASF", ".FLV", ".MPG", ".MTS"};
    // The longest listed extension, ".WEBM", has five characters, so longer ones are rejected
    // before copying; ASCII upper-casing makes ".mp4" match ".MP4".
    if (extension.size() > 6) return false;
    std::string upper(extension);
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return std::find(videos.begin(), videos.end(), upper) != videos.end();
}

#ifdef RETROVO_VIDEO_FRAMES

namespace {

// The file's bytes as ffmpeg's demuxers read them: from memory, with seeking.
struct MemorySource {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;

    // Copies up to `want` bytes from pos and moves pos on; at the end it gives AVERROR_EOF rather
    // than 0.
    static int read(void* opaque, uint8_t* buf, int want) {
        auto* s = static_cast<MemorySource*>(opaque);
        const int64_t n = std::min<int64_t>(want, s->size - s->pos);
        if (n <= 0) return AVERROR_EOF;
        std::memcpy(buf, s->data + s->pos, size_t(n));
        s->pos += n;
        return int(n);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<MemorySource*>(opaque);
        // AVSEEK_SIZE only asks for the total size; the AVSEEK_FORCE bit is masked off. A target
        // before 0 or past the end gives -1 and leaves pos unchanged, while seeking exactly to
        // size is allowed.
        if (whence == AVSEEK_SIZE) return s->size;
        int64_t to = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: to += s->pos; break;
        case SEEK_END: to += s->size; break;
        default: return -1;
        }
        if (to < 0 || to > s->size) return -1;
        s->pos = to;
        return to;
    }
};

// Packets read before a video that shows no picture is given up.
constexpr int MaxPackets = 2000;

struct Demuxer {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // Frees in reverse order of making, so a Demuxer left half built by an early return in
    // videoThumbnail frees only what was made.
    ~Demuxer() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        // The buffer is freed through io->buffer because the AVIO context may have replaced the
        // one it was first given.
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// Converts the frame from its own pixel format straight to RGB32 at the fitted size in one
// sws_scale call; the scaler is kept in the Demuxer so it is freed with the rest.
QImage frameImage(Demuxer& d, QSize box) {
    const AVFrame* f = d.frame;
    if (f->width <= 0 || f->height <= 0) return {};
    const QSize size = fitted(QSize(f->width, f->height), box);
    d.scaler = sws_getContext(f->width, f->height, AVPixelFormat(f->format), size.width(), size.height(), AV_PIX_FMT_RGB32,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d.scaler) return {};
    QImage image(size, QImage::Format_RGB32);
    // RGB32 is a single packed plane, so only the first plane pointer and stride are set.
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(d.scaler, f->data, f->linesize, 0, f->height, planes, strides) <= 0) return {};
    return image;
}

} // namespace

bool videoThumbnailsBuiltIn() { return true; }

QImage videoThumbnail(const QByteArray& bytes, QSize box) {
    if (bytes.isEmpty() || box.isEmpty()) return {};
    // The log level is process-wide, so this silences ffmpeg for every caller.
    av_log_set_level(AV_LOG_QUIET);
    MemorySource source{reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), 0};
    Demuxer d;
    constexpr int ioSize = 64 * 1024;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioSize));
    if (!ioBuffer) return {};
    d.io = avio_alloc_context(ioBuffer, ioSize, 0, &source, &MemorySource::read, nullptr, &MemorySource::seek);
    if (!d.io) {
        // When avio_alloc_context fails, nothing owns the buffer yet, so it is freed here.
        av_free(ioBuffer);
        return {};
    }
    d.format = avformat_alloc_context();
    if (!d.format) return {};
    d.format->pb = d.io;
    // The custom-I/O flag marks pb as the caller's, so closing the input leaves io for the Demuxer
    // to free.
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&d.format, nullptr, nullptr, nullptr) < 0) return {}; // frees the context on failure
    if (avformat_find_stream_info(d.format, nullptr) < 0) return {};
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return {};
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar) < 0) return {};
    // With thread_count 1 the decoder starts no threads of its own besides the pool thread that
    // runs this.
    d.codec->thread_count = 1;
    if (avcodec_open2(d.codec, decoder, nullptr) < 0) return {};
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) return {};
    bool flushed = false;
    // Each pass reads one packet; packets of other streams are skipped without trying to receive.
    // At the first end of input a null packet makes the decoder drain frames it still holds, and a
    // second end stops the loop. The first frame received becomes the thumbnail; after MaxPackets
    // packets without one, the result is a null image.
    for (int packets = 0; packets < MaxPackets; ++packets) {
        const int got = av_read_frame(d.format, d.packet);
        if (got < 0) {
            // The end: what the decoder still holds comes out once.
            if (flushed) break;
            flushed = true;
            avcodec_send_packet(d.codec, nullptr);
        } else {
            const bool ours = d.packet->stream_index == stream;
            if (ours) avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
            if (!ours) continue;
        }
        // Receiving fails while the decoder needs more input; any nonzero result just moves on to
        // the next packet.
        if (avcodec_receive_frame(d.codec, d.frame) == 0) return frameImage(d, box);
    }
    return {};
}

#else

// Without ffmpeg every video gets a null image, which the view caches like any failed decode.
bool videoThumbnailsBuiltIn() { return false; }
QImage videoThumbnail(const QByteArray&, QSize) { return {}; }

#endif

// Only the extension chooses: a ".mov" file goes to the video path whatever its bytes are, and any
// unknown extension tries the picture readers.
QImage makeThumbnail(const QByteArray& bytes, std::string_view extension, QSize box) {
    if (isVideoExtension(extension)) return videoThumbnail(bytes, box);
    return pictureThumbnail(bytes, box);
}

} // namespace rtv::ui
