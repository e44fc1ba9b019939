// Which names the engines' picture content check applies to.
#include "preview/previewers.h"

#include <gtest/gtest.h>

namespace rtv {
namespace {

TEST(PictureExtension, NamesTheCheckAppliesTo) {
    struct Case {
        const char* name;
        const char* extension; // "" when the check does not apply
    } cases[] = {
        {"IMG_0001.JPG", ".JPG"},
        {"holiday.jpeg", ".jpeg"},
        {"scan.Png", ".Png"},
        {"a.b.gif", ".gif"},
        {"icon.bmp", ".bmp"},
        {"notes.txt", ""},
        {"jpg", ""},
        {"archive.jpg.zip", ""},
        {"photo.jpgx", ""},
        {"C:\\pics.jpg\\readme", ""}, // the dot is a folder's
        {"C:\\pics\\sunset.JPEG", ".JPEG"},
    };
    for (const Case& c : cases) EXPECT_EQ(pictureExtension(c.name), c.extension) << c.name;
}

} // namespace
} // namespace rtv
