/*
 * Records the bytes written of the file being recovered, then lets any status sink process pending
 * events.
 */
#include "scan/engines.h"
#include "scan/recovery_state.h"
#include "scan/status.h"

namespace rtv {

RecoveryCounters Recovery;

void ReportWriteProgress(int64_t bytesWritten) {
    Recovery.CurrentFileBytes = bytesWritten;
    if (StatusSink* sink = statusSink()) sink->processEvents();
}

} // namespace rtv
