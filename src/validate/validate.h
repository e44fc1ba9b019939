// Checks a file's bytes against its own format: a picture that decodes to its
// end, an archive whose members match their CRC-32s, a document whose cross
// references land on its objects. A deleted file whose guessed clusters fail
// the check holds other data somewhere in it (it was fragmented), and the
// point where the check first failed is where reassembly looks for the break.
#pragma once

#include "common/byte_view.h"

#include <cstdint>
#include <string_view>

namespace rtv {

enum class Validity : uint8_t {
    NoValidator, // nothing can be said about this type from its bytes
    Valid,
    Invalid,
};

struct ValidationResult {
    Validity Result = Validity::NoValidator;
    // Where the check noticed the fault (the size when valid): data that is
    // not the file's begins at or before this offset, never after it.
    int64_t FaultAt = 0;
    // The bytes before this offset were checked and hold (a PNG chunk or a
    // ZIP member whose CRC matched): the fault lies after them.
    int64_t IntactBefore = 0;
};

// `type` is the file's extension without the dot, in any case ("jpg",
// "DOCX"); the bytes are the whole file. Bytes that do not begin the way the
// type does are not judged (NoValidator): a name can lie (RTF saved as .doc,
// a web page as .xls), while a fragmented file's first cluster is always its
// own.
ValidationResult validate(ByteView bytes, std::string_view type);
bool hasValidator(std::string_view type);

} // namespace rtv
