// Where the network layer's events run.
//
// Transfers run on threads of their own; what they report (header lines, body
// chunks, the end) is handed to a Dispatcher, which runs it later on the
// thread that owns the client: the desktop program posts it into Qt's event
// loop, the command-line program and the tests drain an EventQueue. So a
// client's fields and callbacks are only ever touched on its owner's thread,
// and that thread never waits on the network.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace rtv::net {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Queues `event` for the owner's thread; never runs it inside post().
    // Callable from any thread.
    virtual void post(std::function<void()> event) = 0;
};

// A plain queue that its owner drains.
class EventQueue final : public Dispatcher {
public:
    void post(std::function<void()> event) override;
    // Runs the queued events (and those they queue); waits up to `wait` for
    // the first one. Returns how many ran.
    size_t runPending(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Runs events until `done()` holds (true) or `timeout` passes (false).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_events;
};

// The dispatcher that clients use unless given one: a process-wide
// EventQueue until the front end installs its own (nullptr restores it).
Dispatcher& mainDispatcher();
void setMainDispatcher(Dispatcher* dispatcher);
EventQueue& defaultEventQueue();

} // namespace rtv::net
