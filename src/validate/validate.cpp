/*
 * Routes a file's bytes to the check for its extension. The extension is upper-cased and matched
 * first against the table of formats with walks of their own, then against the signature scan's
 * filters, whose format id picks an end finder. A type that neither lookup knows gets the default
 * result, NoValidator. hasValidator makes the same two lookups without reading any bytes.
 */
#include "validate/validate.h"

#include "common/records.h"
#include "smartscan/smart_filters.h"
#include "validate/validators.h"

#include <algorithm>

namespace rtv {
namespace {

struct TypeCheck {
    std::string_view Extensions; // comma-separated, upper case
    ValidationResult (*Check)(ByteView);
};

// Formats with a walk of their own; every other type the signature scan
// knows is checked through its end finder.
constexpr TypeCheck kChecks[] = {
    {"JPG,JPEG,JPE,JFIF", check::jpeg},
    {"PNG", check::png},
    {"GIF", check::gif},
    {"BMP,DIB", check::bmp},
    {"ZIP,ZIPX,JAR,APK,EPUB,DOCX,DOCM,DOTX,XLSX,XLSM,XLTX,PPTX,PPTM,POTX,ODT,ODS,ODP,ODG,OTT", check::zip},
    {"PDF", check::pdf},
};

// Walks the list one comma-separated item at a time and needs an exact match. For "BMP,DIB" and
// "DIB", the item "BMP" fails, the list becomes "DIB", and that item matches.
bool listed(std::string_view list, std::string_view ext) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (list.substr(0, comma) == ext) return true;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

int32_t endFinderFormat(std::string_view ext) {
    ensureSmartFormats();
    for (const TSmartFilterRec& f : SmartFilters)
        if (f.hasExtension(ext)) return f.FormatId;
    // Zero means that no filter claims the extension, which validate and hasValidator both read as
    // "no end finder".
    return 0;
}

} // namespace

ValidationResult validate(ByteView bytes, std::string_view type) {
    const std::string ext = upperAscii(type);
    for (const TypeCheck& c : kChecks)
        if (listed(c.Extensions, ext)) return c.Check(bytes);
    if (const int32_t id = endFinderFormat(ext)) return check::byEndFinder(bytes, id);
    return {};
}

bool hasValidator(std::string_view type) {
    const std::string ext = upperAscii(type);
    return std::any_of(std::begin(kChecks), std::end(kChecks), [&](const TypeCheck& c) { return listed(c.Extensions, ext); }) ||
           endFinderFormat(ext) != 0;
}

} // namespace rtv
