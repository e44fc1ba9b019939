// Every engine's entry points in one include, for scan control, the recovery
// pipeline, tests and benchmarks. The engines themselves include only their
// own headers and the writers' contract (common/write_result.h); scan/ sits
// above them and calls them through the engine table (scan/engine_table.h).
#pragma once

#include "common/write_result.h"
#include "deepscan/deep_fat.h"
#include "deepscan/deep_scan.h"
#include "exfat/exfat_engine.h"
#include "fat/fat_scan.h"
#include "ntfs/ntfs_scan.h"
#include "smartscan/smart_scan.h"
