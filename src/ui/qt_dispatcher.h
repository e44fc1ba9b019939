// The network layer's events, run in Qt's event loop on the main thread.
#pragma once

namespace rtv::net {
class Dispatcher;
}

namespace rtv::ui {

// Makes the Qt event loop the network layer's main dispatcher and returns
// it. Idempotent.
net::Dispatcher& installQtDispatcher();

} // namespace rtv::ui
