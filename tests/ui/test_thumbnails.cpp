// Thumbnails made from a file's bytes, without a window: the pictures and
// videos the SmartScan finds give a picture of the expected size, damaged
// ones give none.
#include "ui/thumbnails.h"
#include "ui_support.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rtv::ui;

namespace {

class Thumbnails : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        for (const char* tarball : {"smartscan/samples.tar.xz", "smartscan/media-samples.tar.xz"})
            ASSERT_EQ(QProcess::execute("tar", {"-xJf", uitest::fixturePath(tarball), "-C", s_dir->path()}), 0);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static QByteArray sample(const QString& name) {
        QFile f(s_dir->path() + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return f.readAll();
    }
    static QTemporaryDir* s_dir;
};
QTemporaryDir* Thumbnails::s_dir = nullptr;

const QSize Box(64, 64);

} // namespace

TEST_F(Thumbnails, PicturesAndVideosFitTheBox) {
    const struct {
        const char* file;
        QSize size; // in a 64 x 64 box, proportions kept, never enlarged
        bool video;
    } cases[] = {
        {"baseline.jpg", {64, 48}, false},   // 320 x 240
        {"progressive.jpg", {64, 42}, false}, // 300 x 200
        {"picture.png", {64, 42}, false},     // 96 x 64
        {"picture.gif", {64, 48}, false},     // 120 x 90
        {"picture.bmp", {64, 51}, false},     // 100 x 80
        {"intel.tif", {64, 42}, false},       // 90 x 60, little-endian
        {"motorola.tif", {64, 42}, false},    // big-endian
        {"picture.heic", {64, 42}, false},     // 96 x 64
        {"h264.mp4", {64, 48}, true},         // 64 x 48: as it is
        {"faststart.mp4", {64, 48}, true},
        {"fragmented.mp4", {64, 42}, true}, // 96 x 64
        {"clip.mov", {64, 48}, true},
        {"vp8.webm", {64, 48}, true},
        {"vp9.webm", {64, 48}, true},
        {"clip.mkv", {64, 48}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString name = c.file;
        const QImage image = makeThumbnail(sample(name), name.mid(name.lastIndexOf('.')).toStdString(), Box);
        if (c.video ? !videoThumbnailsBuiltIn() : name.endsWith(".heic") && !heifPicturesBuiltIn()) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
    }
}

TEST_F(Thumbnails, AVideoFrameShowsThePicture) {
    if (!videoThumbnailsBuiltIn()) GTEST_SKIP() << "built without the video libraries";
    // The test pattern's first frame: coloured bars across the top, not one
    // flat colour as a failed conversion would give.
    const QImage image = videoThumbnail(sample("h264.mp4"), QSize(64, 48));
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, 4));
    EXPECT_GE(colours.size(), 4);
}

TEST_F(Thumbnails, DamagedFilesGiveNone) {
    const struct {
        const char* file;
        int keep; // bytes kept from the start; negative: from the end dropped
    } cases[] = {
        {"baseline.jpg", 200},  // the headers, no picture data
        {"picture.png", 40},
        {"picture.heic", 100},
        {"h264.mp4", 600},      // moov after mdat: only part of the frame data
        {"faststart.mp4", 500}, // the index without the frames
        {"vp8.webm", 300},
        {"picture.gif", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString name = c.file;
        const QByteArray bytes = sample(name).left(c.keep);
        EXPECT_TRUE(makeThumbnail(bytes, name.mid(name.lastIndexOf('.')).toStdString(), Box).isNull());
    }
    // Noise under a video's name.
    EXPECT_TRUE(makeThumbnail(QByteArray(5000, '\x5a'), ".webm", Box).isNull());
}
