#include "scan/engine_state.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/records.h"
#include "common/status.h"
#include "deepscan/deep_scan.h"
#include "fat/fat_rating.h"
#include "fat/fat_volume.h"
#include "scan/engine_table.h"
#include "scan/filter.h"
#include "scan/recovery.h"
#include "scan/result_list.h"
#include "scan/scan_control.h"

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
    closeFatVolume();
    clearFatClaims();
    DeepRunState = DeepRun{};
    // Engines that keep their run state in one struct reset it here:
    // resetNtfsRun(), resetFatRun(), the SmartScan's run.

    // Scan control and the recovery pipeline.
    resetEngineTable();
    LastScan = ScanTotals{};
    Recovery = RecoveryCounters{};
    RecoverList.clear();
    WriteUnreadableBytes = 0;

    // The list, its filter and its selection.
    clearFilter();
    resetListState();
    SelectedSize = 0;
    ViewFolder = 0;
    ViewType = 0;
    ViewDriveIndex = -1;
}

} // namespace rtv
