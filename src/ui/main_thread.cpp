/*
 * Runs a callable on the application's thread, directly when already there or before an
 * application exists, and otherwise through a blocking queued call.
 */
#include "ui/main_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace rtv::ui {

void runOnGuiThread(const std::function<void()>& action) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(app, [&action] { action(); }, Qt::BlockingQueuedConnection);
}

} // namespace rtv::ui
