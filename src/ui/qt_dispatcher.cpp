#include "ui/qt_dispatcher.h"

#include "net/dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace rtv::ui {

namespace {
class QtDispatcher final : public net::Dispatcher {
public:
    void post(std::function<void()> event) override {
        // Queued to the application object, so it runs on the main thread
        // once the current event is done - also when posted from it.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(event), Qt::QueuedConnection);
    }
};
} // namespace

net::Dispatcher& installQtDispatcher() {
    static QtDispatcher dispatcher;
    net::setMainDispatcher(&dispatcher);
    return dispatcher;
}

} // namespace rtv::ui
