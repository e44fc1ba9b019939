#include "scan/engine_state.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/records.h"
#include "common/status.h"
#include "deepscan/deep_scan.h"
#include "fat/fat_run.h"
#include "scan/engine_table.h"
#include "scan/filter.h"
#include "scan/recovery.h"
#include "scan/result_list.h"
#include "scan/scan_control.h"
#include "smartscan/smart_filters.h"

namespace rtv {

void resetEngineState() {
    // Results and the drives they came from.
    ClearResults();
    DriveList.clear();
    CurrentDrive = -1;
    StopRequested = false;
    ScanRefusalReported = false;

    // The readers below every engine.
    resetRawReader();
    forgetBadSectors();

    // Each engine's own run.
    resetFatRun();
    DeepRunState = DeepRun{};
    resetSmartRun();
    // The NTFS engine keeps no state between calls (each opens its volume).

    // Scan control and the recovery pipeline.
    resetEngineTable();
    LastScan = ScanTotals{};
    Recovery = RecoveryCounters{};
    RecoverList.clear();
    WriteUnreadableBytes = 0;

    // The list, its view, its selection and its filter.
    clearFilter();
    resetListState();
}

} // namespace rtv
