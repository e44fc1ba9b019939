/*
 * Defines the shared recovery counters and the unreadable-byte count. It also turns each writer's
 * byte count into a whole percentage of the run, redrawing the progress display only when that
 * percentage changes.
 */
#include "common/write_result.h"

#include "common/status.h"

namespace rtv {

RecoveryCounters Recovery;
int64_t WriteUnreadableBytes = 0;

void ReportWriteProgress(int64_t bytesWritten) {
    Recovery.CurrentFileBytes = bytesWritten;
    if (!Recovery.ProgressVisible || Recovery.TotalToRecover == 0) return;
    // Bytes of files already finished plus this file's bytes so far. A negative count adds
    // nothing.
    const uint64_t done = Recovery.DoneBytes + (bytesWritten > 0 ? static_cast<uint64_t>(bytesWritten) : 0);
    const int percent = static_cast<int>(done * 100 / Recovery.TotalToRecover);
    // An unchanged percentage returns here, so SetProgress and ProcessEvents run only on a change
    // of at least one point.
    if (percent == Recovery.BarPosition) return;
    Recovery.BarPosition = percent;
    SetProgress(percent);
    ProcessEvents();
}

} // namespace rtv
