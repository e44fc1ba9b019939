/*
 * Draws preview images from raw bytes. RenderPreview asks the core's acceptPreview for a
 * previewer, falls back to Qt's image readers when none matched or only the hex dump did, then
 * picks a picture, text, thumbnail or hex renderer by MIME type. Pictures get a 200-pixel
 * information column with format and size, and for JPEG the EXIF description, date and camera
 * found by a small TIFF directory walk. The type and error of the last call sit in file-level
 * strings that each RenderPreview clears first.
 */
#include "ui/renderers.h"

#include "common/byte_view.h"
#include "preview/previewers.h"
#include "ui/texts.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QStringDecoder>

#include <exception>
#include <new>

namespace rtv::ui {

namespace {

QString g_lastType;
QString g_lastError;

QFont infoFont() {
    QFont f("Arial");
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(9);
    return f;
}

QImage blankImage(QSize s) {
    QImage img(s.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    return img;
}

} // namespace

// The longer side m sets the scale: 32 x 16 has m = 32 below 64, giving 64 x 32; 200 x 100 stays
// as it is; 600 x 400 becomes 300 x 200. The 64-bit products keep w * 300 from overflowing int for
// huge sizes.
QSize ScaleToThumbnail(int w, int h) {
    int m = std::max(w, h);
    if (m <= 0) return {1, 1};
    if (m < 64) return {int(int64_t(w) * 64 / m), int(int64_t(h) * 64 / m)};
    if (m <= 300) return {w, h};
    return {int(int64_t(w) * 300 / m), int(int64_t(h) * 300 / m)};
}

void AppendInfoColumn(QImage& target, const QStringList& lines) {
    if (lines.isEmpty()) return;
    QFont font = infoFont();
    QFontMetrics fm(font);
    QString text = lines.join('\n');
    // Text is wrapped at 195 pixels and drawn at width - 195, leaving a 5-pixel gap inside the
    // 200-pixel column; the image grows taller when the text is taller than the picture.
    QRect measured = fm.boundingRect(QRect(0, 0, 195, 100000), Qt::TextWordWrap, text);
    int width = target.width() + 200;
    int height = std::max(target.height(), measured.height());
    QImage out = blankImage(QSize(width, height));
    QPainter p(&out);
    p.drawImage(0, 0, target);
    p.setFont(font);
    p.setPen(QColor(29, 53, 87));
    p.drawText(QRect(width - 195, 0, measured.width(), measured.height()), Qt::TextWordWrap, text);
    p.end();
    target = out;
}

QStringList exifLines(const uint8_t* data, size_t length) {
    ByteView v(data, length);
    QStringList lines;
    // Starts past the first two bytes, the JPEG start-of-image marker. The loop needs ten readable
    // bytes (marker, two length bytes, "Exif" and its two following bytes) and stops after 4096
    // segments or at the first byte that is not 0xFF.
    size_t off = 2;
    size_t tiff = 0;
    bool found = false;
    // Segment walk: markers, their lengths and the six bytes after them.
    for (int guard = 0; guard < 4096 && off + 10 <= length && v.u8(off) == 0xFF; ++guard) {
        uint8_t marker = v.u8(off + 1);
        uint32_t segLength = v.be(off + 2, 2);
        if (marker == 0xE1 && v.equals(off + 4, "Exif")) {
            // The TIFF header follows the marker (2), the length (2) and the six-byte "Exif"
            // identifier, hence off + 10.
            tiff = off + 10;
            found = true;
            break;
        }
        // A zero length would leave off where it is, so the walk ends instead.
        if (segLength == 0) break;
        // The segment length counts its own two bytes but not the two marker bytes, which the +2
        // adds.
        off += size_t(segLength) + 2;
    }
    if (!found || tiff + 8 > length) return lines;
    // "MM" marks big-endian TIFF data, anything else is read little-endian; both readers give 0
    // for a read past the end.
    bool big = v.equals(tiff, "MM");
    auto u16 = [&](size_t at) -> uint32_t { return at + 2 <= length ? (big ? v.be(at, 2) : v.le(at, 2)) : 0; };
    auto u32 = [&](size_t at) -> uint32_t { return at + 4 <= length ? (big ? v.be(at, 4) : v.le(at, 4)) : 0; };
    // The first IFD's offset is relative to the TIFF header; ifd < tiff catches an offset so large
    // that the sum wrapped.
    size_t ifd = tiff + u32(tiff + 4);
    if (ifd + 2 > length || ifd < tiff) return lines;
    uint32_t count = u16(ifd);
    QString description, date, make, model;
    // Each directory entry is 12 bytes: tag (2), type (2), count (4), then the value or its offset
    // (4). At most 512 entries are read.
    for (uint32_t i = 0; i < count && i < 512; ++i) {
        size_t e = ifd + 2 + size_t(i) * 12;
        if (e + 12 > length) break;
        uint32_t tag = u16(e);
        // Only the EXIF ASCII tags 270 (image description), 306 (date and time), 271 (make) and
        // 272 (model) are read.
        if (tag != 270 && tag != 306 && tag != 271 && tag != 272) continue;
        uint32_t n = u32(e + 4);
        // A value of up to four bytes sits inside the entry itself at e + 8; a longer one, say
        // count 20, lies at the TIFF-relative offset stored there.
        size_t at = n <= 4 ? e + 8 : tiff + size_t(u32(e + 8));
        if (at >= length) continue;
        // A value running past the data is cut at its end, so avail can be shorter than the count.
        size_t avail = std::min<size_t>(n, length - at);
        QByteArray raw(reinterpret_cast<const char*>(data + at), int(avail));
        // The string ends at its first NUL, trailing spaces are dropped, and the bytes are read as
        // Latin-1.
        int nul = raw.indexOf('\0');
        if (nul >= 0) raw.truncate(nul);
        while (!raw.isEmpty() && raw.back() == ' ') raw.chop(1);
        QString s = QString::fromLatin1(raw);
        if (tag == 270) description = s;
        else if (tag == 306) date = s;
        else if (tag == 271) make = s;
        else model = s;
    }
    if (!description.isEmpty()) lines << msg(MsgDescription, description);
    if (!date.isEmpty()) lines << msg(MsgDate, date);
    // With make "Canon" and an empty model, the joined " " is trimmed to "Canon"; the camera line
    // is left out only when both are empty.
    QString camera = (make + " " + model).trimmed();
    if (!make.isEmpty() || !model.isEmpty()) {
        if (!camera.isEmpty()) lines << msg(MsgCamera, camera);
    }
    return lines;
}

QString hexRowText(uint64_t offset, const uint8_t* row, size_t n, int offsetDigits) {
    // The offset is zero-padded to offsetDigits hex digits, so 0x10 with 3 digits is "010:". A
    // short row gets three spaces per missing byte so its character column lines up with full
    // rows; byte 0 shows as a space and any other byte outside 32..126 as a dot.
    QString line = QString::asprintf("%0*llX:", offsetDigits, static_cast<unsigned long long>(offset));
    QString chars;
    for (size_t i = 0; i < 16; ++i) {
        if (i < n) {
            uint8_t b = row[i];
            line += QString::asprintf(" %02X", b);
            chars += b == 0 ? QChar(' ') : (b < 32 || b > 126) ? QChar('.') : QChar(b);
        } else {
            line += "   ";
        }
    }
    return line + "  " + chars;
}

QStringList hexDumpLines(const uint8_t* data, size_t length) {
    // At most 1024 bytes, so 64 rows; the last offset, 0x3F0, still fits the three offset digits.
    size_t n = std::min<size_t>(length, 1024);
    QStringList lines;
    for (size_t off = 0; off < n; off += 16) lines << hexRowText(off, data + off, std::min<size_t>(16, n - off), 3);
    return lines;
}

namespace {

// Pictures: decode, scale, and the information lines beside.
QImage renderPicture(const tWorkAreaData& area, const char* qtFormat, const QString& word) {
    QImage decoded;
    // Qt takes an int length, so the size is clamped to INT32_MAX.
    decoded.loadFromData(area.Data.data(), int(std::min<size_t>(area.Data.size(), INT32_MAX)), qtFormat);
    QStringList lines;
    QImage target;
    if (decoded.isNull()) {
        lines << msg(MsgCorruptedImage, word);
        target = blankImage({1, 1});
    } else {
        lines << msg(MsgDetectedFormat, word) << msg(MsgImageDimensions, QString("%1 x %2").arg(decoded.width()).arg(decoded.height()));
        QSize s = ScaleToThumbnail(decoded.width(), decoded.height());
        target = decoded.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // EXIF lines are added only when the JPEG decoded; a corrupt picture gets just the
        // corrupted-image line beside a 1 x 1 blank.
        if (word == "JPEG") lines << exifLines(area.Data.data(), area.Data.size());
    }
    AppendInfoColumn(target, lines);
    return target;
}

QString decodeText(const std::vector<uint8_t>& d) {
    QByteArray raw(reinterpret_cast<const char*>(d.data()), int(std::min<size_t>(d.size(), INT32_MAX)));
    // A UTF-8 byte order mark is dropped; if the rest is not valid UTF-8 the whole text is read
    // again as Latin-1.
    if (raw.startsWith("\xEF\xBB\xBF")) raw.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(raw);
    if (utf8.hasError()) s = QString::fromLatin1(raw);
    return s;
}

QImage renderText(const tWorkAreaData& area) {
    QString s = decodeText(area.Data);
    // CR LF and lone CR both become LF before splitting, and only the first 60 lines are kept.
    s.replace("\r\n", "\n").replace('\r', '\n');
    QStringList lines = s.split('\n');
    if (lines.size() > 60) lines = lines.mid(0, 60);
    QString text = lines.join('\n');
    // The wrap width is the pane width, but never under 50 pixels.
    int width = std::max(50, int(area.PreviewWidth));
    QFont font = infoFont();
    QFontMetrics fm(font);
    QRect r = fm.boundingRect(QRect(0, 0, width, 1000000), Qt::TextWordWrap, text);
    QImage img = blankImage(QSize(width, std::max(1, r.height())));
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, width, r.height()), Qt::TextWordWrap, text);
    return img;
}

QImage renderHex(const tWorkAreaData& area) {
    QStringList lines = hexDumpLines(area.Data.data(), area.Data.size());
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(9);
    QFontMetrics fm(font);
    // The height of "Ag" covers ascenders and descenders, so it serves as the line pitch; text
    // starts 3 pixels in from the top and left.
    int lineHeight = fm.boundingRect("Ag").height();
    int widest = 0;
    for (const QString& l : lines) widest = std::max(widest, fm.horizontalAdvance(l));
    QImage img = blankImage(QSize(widest + 6, 3 + int(lines.size()) * lineHeight));
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(3, 3 + i * lineHeight + fm.ascent(), lines[i]);
    return img;
}

// "image/unknown": any other format one of Qt's image plugins can read.
std::unique_ptr<tWorkAreaData> acceptQtImage(const uint8_t* data, size_t length) {
    if (length == 0 || length > size_t(INT32_MAX)) return nullptr;
    // fromRawData does not copy the bytes; the buffer and reader live only inside this call while
    // data is still valid.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(length));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return nullptr;
    // A JPEG the frame test passed over (a progressive one) is still a JPEG:
    // it is shown as one, with its size and EXIF lines.
    if (reader.format() == "jpeg") {
        // This area carries no bytes and no thumbnail: RenderPreview copies the input into Data
        // and draws it through renderPicture as JPEG.
        if (reader.read().isNull()) return nullptr;
        auto area = std::make_unique<tWorkAreaData>();
        area->MimeType = "image/jpeg";
        return area;
    }
    QImage thumb = reader.read();
    if (thumb.isNull()) return nullptr;
    auto area = std::make_unique<tWorkAreaData>();
    area->MimeType = "image/unknown";
    // boundedTo caps each side at 300 and KeepAspectRatio fits the picture inside that box: 800 x
    // 200 is bounded to 300 x 200 and drawn as 300 x 75. A smaller picture keeps its size. The
    // result is stored as PNG bytes for renderThumbnail.
    thumb = thumb.scaled(thumb.size().boundedTo(QSize(300, 300)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    thumb.save(&out, "PNG");
    area->Thumbnail.assign(png.begin(), png.end());
    return area;
}

QImage renderThumbnail(const tWorkAreaData& area) {
    QImage thumb;
    thumb.loadFromData(area.Thumbnail.data(), int(area.Thumbnail.size()), "PNG");
    // The PNG is scaled again by ScaleToThumbnail, so a thumbnail under 64 pixels on its longer
    // side is enlarged.
    QImage target = thumb.isNull() ? blankImage({1, 1})
                                   : thumb.scaled(ScaleToThumbnail(thumb.width(), thumb.height()), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation);
    AppendInfoColumn(target, {msg(MsgDetectedFormat, "Thumbnail")});
    return target;
}

} // namespace

QString lastPreviewType() { return g_lastType; }
QString lastPreviewError() { return g_lastError; }

// Rethrowing is what lets the caught exception's type be tested; bad_alloc has its own text
// because its what() is not a useful message.
QString exceptionText(std::exception_ptr caught) {
    try {
        std::rethrow_exception(caught);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an error of unknown kind");
    }
}

int RenderPreview(QImage& target, const uint8_t* data, size_t length, bool hexadecimal, std::string_view extension,
                  int previewWidth) {
    g_lastType.clear();
    g_lastError.clear();
    // The core chooses by content, extension and the hexadecimal flag, and returns null when
    // nothing takes the data.
    std::unique_ptr<tWorkAreaData> area = acceptPreview(data, length, extension, hexadecimal);
    // The registry's order puts "image/unknown" just before the dump.
    if (!hexadecimal && (!area || area->MimeType == "hex/plain")) {
        if (auto other = acceptQtImage(data, length)) area = std::move(other);
    }
    if (!area) return 5;
    g_lastType = QString::fromStdString(area->MimeType);
    // Previewers that keep no bytes of their own get a copy of the whole input to render from.
    if (area->Data.empty()) area->Data.assign(data, data + length);
    area->PreviewWidth = previewWidth;
    // A MIME type not listed below leaves target untouched and still returns 0.
    try {
        const std::string& t = area->MimeType;
        if (t == "image/png") target = renderPicture(*area, "PNG", "PNG");
        else if (t == "image/jpeg") target = renderPicture(*area, "JPEG", "JPEG");
        else if (t == "image/gif") target = renderPicture(*area, "GIF", "GIF");
        else if (t == "image/x-bmp") target = renderPicture(*area, "BMP", "BMP");
        else if (t == "text/plain") target = renderText(*area);
        else if (t == "image/unknown") target = renderThumbnail(*area);
        else if (t == "hex/plain") target = renderHex(*area);
    } catch (...) {
        g_lastError = exceptionText(std::current_exception());
        return 4;
    }
    return 0;
}

} // namespace rtv::ui
