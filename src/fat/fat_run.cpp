/*
 * Defines the one FatRun instance; resetting assigns a fresh default FatRun.
 */
#include "fat/fat_run.h"

namespace rtv {

FatRun FatRunState;

void resetFatRun() { FatRunState = FatRun{}; }

} // namespace rtv
