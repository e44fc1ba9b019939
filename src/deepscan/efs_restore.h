// Restoring an NTFS-encrypted file from its raw clusters: the clusters and
// the file's encryption metadata are wrapped into the system's raw backup
// stream, imported as a new encrypted file on the workspace drive, and read
// back decrypted.
#pragma once

#include "common/byte_view.h"
#include "common/out_stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtv {

// The chunk buffer for `bytes` bytes: 1,024 up to 65,536 in powers of two,
// and its size code (log2 of it).
struct EfsChunk {
    uint32_t Size;
    uint8_t Code;
};
EfsChunk ChunkSizeFor(int64_t bytes);

// Writes the raw backup stream of an encrypted file (`data` its encrypted
// bytes, `metadata` its logged utility stream value) to `stream`. False when
// the stream did not take every byte.
bool writeEfsBackupStream(ByteView data, ByteView metadata, uint32_t clusterSize, OutStream& stream);

// Restores the file whose encrypted bytes `content` holds; on success
// `content` holds the plain bytes. Returns 0 or 7 (the file could not be
// restored: the feature is off, no workspace, no system interface), or the
// system's error number from the import; `content` is then unchanged.
// `outputName` names the temporary stream file in the workspace.
int RestoreEncryptedFile(std::vector<uint8_t>& content, ByteView metadata, uint32_t clusterSize,
                         const std::string& outputName = {});

} // namespace rtv
