// An unattended run of the window, for tests that start the program itself
// (on every system the same way): with RETROVO_RECOVER_ALL_TO naming a
// folder, the program scans the images it was given, ticks every file found,
// recovers them into that folder and ends. Every question gets the answer of
// its Escape key, summaries are taken as read. The folder stays the
// destination in the settings, as after a recovery by hand.
#pragma once

#include <QString>

namespace rtv::ui {

class MainWindow;

// The folder the environment names, empty for an ordinary start.
QString scriptedRecoveryFolder();

// From now on every modal dialog is answered as above.
void answerUnattended();

// Runs the scan and the recovery on `window`; the program's exit code:
// 0 when every ticked file was written, 1 when nothing was found to tick,
// 2 when some stayed ticked (not written whole).
int runScriptedRecovery(MainWindow& window, const QString& folder);

} // namespace rtv::ui
