// Counters of the running recovery, read by the front end's progress display.
#pragma once

#include <cstdint>

namespace rtv {

struct RecoveryCounters {
    uint64_t SelectedCount = 0;
    uint64_t RecoveredCount = 0;
    uint64_t PartialCount = 0; // files kept with part of their content (some bytes unreadable or unwritten)
    uint64_t TotalToRecover = 0;
    uint64_t DoneBytes = 0;
    int64_t CurrentFileBytes = 0; // of the file being written
    bool ProgressVisible = false;  // a recovery is running and shows its progress
    int BarPosition = 0;           // what the progress display shows, 0..100
};
extern RecoveryCounters Recovery;

} // namespace rtv
