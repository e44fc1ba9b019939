// What `scan` and `recover` share: choosing the drives and the engine,
// running the scan with status lines and a progress bar on stderr, and
// stopping cleanly on Ctrl-C.
#pragma once

#include "cli/commands.h"
#include "smartscan/smart_formats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtv::cli {

struct ScanSelection {
    std::vector<std::string> images;
    std::vector<int> drives;    // --drive N, indices of the drive list
    std::string engine = "auto"; // auto fat ntfs deep raw smart
    bool haveFormats = false;
    SmartMask formats = 0;       // SmartScan format mask
};

// Takes the option at args[i] (and its value) when it is a selection
// option. Returns 1 when taken (i moved past it), 0 when not one, -1 with
// `error` set for a wrong value.
int takeSelectionOption(const Args& args, size_t& i, ScanSelection& sel, std::string& error);

// Builds the drive list for the images, selects the chosen drives (every
// volume of the images by default; without images the usual default) and
// sets the engine settings for this run. Empty, or why it cannot.
std::string prepareScan(const ScanSelection& sel);
// The two halves of prepareScan: the drive list, then the choice.
std::string loadDrives(const ScanSelection& sel);
std::string chooseDrives(const ScanSelection& sel);

// Runs the scan over the selected drives; Ctrl-C stops it. Returns whether
// the last selected drive was scanned.
bool scanSelected();

// Ctrl-C sets the stop flag (instead of ending the program) while installed.
void catchInterrupt();
bool interrupted();

// The selection options, for --help texts.
std::string selectionHelp();

} // namespace rtv::cli
