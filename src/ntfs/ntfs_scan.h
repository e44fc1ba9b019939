// The MFT scan: every record of the Master File Table is read once; each
// deleted file becomes a FileInfo with its folder path and a first rating,
// and the overwrite analysis refines the ratings afterwards.
#pragma once

#include "common/out_stream.h"
#include "common/packed_string.h"
#include "common/records.h"
#include "common/scan_thread.h"
#include "ntfs/ntfs_volume.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace rtv {

// The engine's entry points (scan/engine_table.cpp): the scan procedure and
// the writer of its files (EngineKind 3).
int32_t NtfsScan(TScanThread* thread);
int WriteNtfsFile(FileInfo& file, OutStream& out);

// Rebuilds folder paths from parent references, recording every folder it
// meets in the current drive's folder list. Paths are remembered per parent,
// so the files of one folder cost one walk.
class NtfsPathBuilder {
public:
    explicit NtfsPathBuilder(NtfsVolume& vol) : m_vol(vol) {}
    // "C:\dir\sub\" for a file whose parent record is `parent`; "Error" when
    // a folder record on the way cannot be read.
    const PackedString& BuildNtfsPath(int32_t parent);

private:
    NtfsVolume& m_vol;
    std::unordered_map<int32_t, PackedString> m_paths;
    std::vector<uint8_t> m_record;
};

// True for the recycle-bin folder names of the systems that write NTFS.
bool isRecycleBinName(std::string_view name);

} // namespace rtv
