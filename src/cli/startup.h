// Start-up of retrovo-cli: the program switches before the command, the
// language module, the product constants, and --version.
#pragma once

#include "cli/commands.h"

namespace rtv::cli {

// Takes the program switches that stand before the command (/A or -A admin
// mode, /N or -N no start-up banner, /RS FILE or -RS FILE texts and data from
// a resource file; any case), sets the program up, and returns the rest.
Args startProgram(const Args& args);

// The program and its version, through the message table.
int printVersion();

// One line on the switches for the usage text.
const char* programSwitchesHelp();

} // namespace rtv::cli
