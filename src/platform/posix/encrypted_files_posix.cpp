// POSIX systems have no interface to import NTFS-encrypted raw data.
#include "platform/encrypted_files.h"

namespace rtv::platform {

std::unique_ptr<RawEncryptedFiles> openRawEncryptedFiles() { return nullptr; }

} // namespace rtv::platform
