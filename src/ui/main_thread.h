// Work handed to the program's main thread, where the widgets live.
#pragma once

#include <functional>

namespace rtv::ui {

// Runs `action` on the main thread and returns once it has run: at once when
// called there (or before the application exists), else queued to it while
// the calling thread waits.
void runOnGuiThread(const std::function<void()>& action);

} // namespace rtv::ui
