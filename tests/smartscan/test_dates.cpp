// The dates found files carry inside them: Exif's DateTimeOriginal and a
// movie header's creation time, in the list and on the recovered file; no
// date at all where the file keeps none.
#include "smart_fixture.h"

#include "scan/recovery.h"
#include "smartscan/formats/format_common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

using namespace rtv;
using namespace rtv::test;

namespace {

// A TIFF structure with an Exif directory holding DateTimeOriginal.
Bytes exif(bool big, std::string_view date, uint16_t type = 2) {
    Bytes b;
    auto u16 = [&](unsigned v) {
        if (big) b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
        else b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) { big ? (u16(v >> 16), u16(v & 0xFFFF)) : (u16(v & 0xFFFF), u16(v >> 16)); };
    b.push_back(big ? 'M' : 'I'), b.push_back(big ? 'M' : 'I');
    u16(42), u32(8);
    u16(1), u16(34665), u16(4), u32(1), u32(26), u32(0); // IFD0 at 8: the Exif directory at 26
    u16(1), u16(36867), u16(type), u32(20), u32(44), u32(0); // Exif directory: DateTimeOriginal at 44
    b.insert(b.end(), date.begin(), date.end());
    b.push_back(0);
    return b;
}

Bytes mvhd(int version, uint64_t created) {
    Bytes b = {uint8_t(version), 0, 0, 0};
    for (int i = version == 1 ? 7 : 3; i >= 0; --i) b.push_back(uint8_t(created >> (8 * i)));
    b.resize(b.size() + 80, 0);
    return b;
}

constexpr int64_t From1904 = 2082844800;
constexpr int64_t May2023 = 1683356889; // 2023-05-06T07:08:09Z

TEST(FileDates, ExifAndMovieHeaderTimes) {
    using smart::exifDateOriginal;
    using smart::localDateTime;
    using smart::movieCreationTime;
    const double picture = localDateTime(2021, 7, 8, 9, 10, 11);
    const struct {
        const char* what;
        double got, want; // NaN: no date
    } cases[] = {
        {"Exif, Intel order", exifDateOriginal(ByteView(exif(false, "2021:07:08 09:10:11"))), picture},
        {"Exif, Motorola order", exifDateOriginal(ByteView(exif(true, "2021:07:08 09:10:11"))), picture},
        {"Exif, date left unset", exifDateOriginal(ByteView(exif(false, "0000:00:00 00:00:00"))), NAN},
        {"Exif, blanks", exifDateOriginal(ByteView(exif(false, "    :  :     :  :  "))), NAN},
        {"Exif, month 13", exifDateOriginal(ByteView(exif(false, "2021:13:08 09:10:11"))), NAN},
        {"Exif, not ASCII", exifDateOriginal(ByteView(exif(false, "2021:07:08 09:10:11", 7))), NAN},
        {"Exif cut before the date", exifDateOriginal(ByteView(exif(false, "2021:07:08 09:10:11").data(), 50)), NAN},
        {"no TIFF", exifDateOriginal(ByteView(Bytes(64, 0))), NAN},
        {"movie header version 0", movieCreationTime(ByteView(mvhd(0, May2023 + From1904))), smart::localFromUnix(May2023)},
        {"movie header version 1", movieCreationTime(ByteView(mvhd(1, May2023 + From1904))), smart::localFromUnix(May2023)},
        {"movie header time unset", movieCreationTime(ByteView(mvhd(0, 0))), NAN},
        {"movie header version 2", movieCreationTime(ByteView(mvhd(2, May2023 + From1904))), NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(c.got)) << c.got;
        else EXPECT_DOUBLE_EQ(c.got, c.want);
    }
    // The local reading of an instant is that instant in local time.
    EXPECT_EQ(std::llround(localToUnixSeconds(smart::localFromUnix(May2023))), May2023);
}

// Samples laid on an image, scanned, and recovered to a folder.
TEST(FileDates, InTheListAndOnTheRecoveredFile) {
    const struct {
        const char* name;
        double date; // NaN: none
    } samples[] = {
        {"dated.jpg", smart::localDateTime(2021, 7, 8, 9, 10, 11)},
        {"dated.heic", smart::localDateTime(2021, 7, 8, 9, 10, 11)},
        {"picture.heic", NAN}, // made from a picture without Exif
        {"camera.dng", smart::localDateTime(2022, 3, 4, 5, 6, 7)},
        {"camera.nef", smart::localDateTime(2022, 3, 4, 5, 6, 7)},
        {"tagged.mp4", smart::localFromUnix(May2023)},
        {"h264.mp4", NAN}, // written without a creation time
        {"tone.wav", NAN}, // the format keeps none
    };
    ImageBuilder image(7);
    std::vector<int64_t> at;
    for (const auto& s : samples) {
        image.random(512 * 20);
        at.push_back(image.place(sample(s.name)));
        image.alignZeros();
        image.zeros(4096);
    }
    useImage(image.bytes());
    ASSERT_EQ(scanWith(SmartMaskAll), 1);

    TempFolder dest{std::filesystem::temp_directory_path() / ("retrovo-dates-" + std::to_string(::getpid()))};
    std::filesystem::create_directories(dest.path);
    const TProgramSettings saved = Settings;
    Settings.DestinationPath = dest.path.string();
    Settings.RestoreTimestamps = true;
    for (size_t i = 0; i < std::size(samples); ++i) {
        SCOPED_TRACE(samples[i].name);
        FileInfo* f = foundAt(at[i]);
        ASSERT_NE(f, nullptr);
        if (std::isnan(samples[i].date)) {
            EXPECT_TRUE(std::isnan(f->Modified) && std::isnan(f->Created));
        } else {
            EXPECT_DOUBLE_EQ(f->Modified, samples[i].date);
            EXPECT_DOUBLE_EQ(f->Created, samples[i].date);
        }
        const auto before = std::chrono::system_clock::now();
        ASSERT_EQ(RecoverFile(*f, false), WriteOk);
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(dest.path / std::string(f->FileName), ec);
        ASSERT_FALSE(ec) << ec.message();
        const int64_t mtime =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count();
        if (std::isnan(samples[i].date)) {
            // No date made up: the file keeps the time it was written at.
            EXPECT_GE(mtime + 1, int64_t(std::chrono::system_clock::to_time_t(before)));
        } else {
            EXPECT_EQ(mtime, std::llround(localToUnixSeconds(samples[i].date)));
        }
    }
    Settings = saved;
    ClearResults();
}

} // namespace
