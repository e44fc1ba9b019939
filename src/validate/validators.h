// The format families' checks, one file each; validate.cpp picks by type.
#pragma once

#include "validate/validate.h"

#include <algorithm>
#include <cstdint>

namespace rtv::check {

inline ValidationResult valid(ByteView b) { return {Validity::Valid, int64_t(b.size())}; }
inline ValidationResult invalidAt(int64_t faultAt, int64_t intactBefore = 0) {
    return {Validity::Invalid, faultAt, std::min(intactBefore, faultAt)};
}

ValidationResult jpeg(ByteView b);  // jpeg.cpp
ValidationResult png(ByteView b);   // pictures.cpp
ValidationResult gif(ByteView b);
ValidationResult bmp(ByteView b);
ValidationResult zip(ByteView b);   // zip.cpp, the office packages too
ValidationResult pdf(ByteView b);   // pdf.cpp
// Through the signature scan's end finder of `formatId` (end_finders.cpp):
// valid when the end it finds is the file's own size.
ValidationResult byEndFinder(ByteView b, int32_t formatId);

} // namespace rtv::check
