/*
 * Implements EventQueue, a mutex-guarded deque that any thread posts to and its owner drains. It
 * also keeps the process-wide main dispatcher, which falls back to one static EventQueue while
 * none is installed.
 */
#include "net/dispatcher.h"

#include <atomic>

namespace rtv::net {

void EventQueue::post(std::function<void()> event) {
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Notifies after releasing the lock, so a woken waiter does not block on the mutex at once.
    m_ready.notify_one();
}

size_t EventQueue::runPending(std::chrono::milliseconds wait) {
    size_t ran = 0;
    std::unique_lock lock(m_mutex);
    if (m_events.empty() && wait.count() > 0) m_ready.wait_for(lock, wait, [&] { return !m_events.empty(); });
    while (!m_events.empty()) {
        auto event = std::move(m_events.front());
        m_events.pop_front();
        // The lock is released while the event runs, so the event can post more events, and those
        // are run by the same loop.
        lock.unlock();
        event();
        ++ran;
        lock.lock();
    }
    return ran;
}

bool EventQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Waits in slices of at most 50 ms, so done() is checked again even when no event arrives.
        runPending(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

namespace {
// Atomic because setMainDispatcher may run on a different thread from the clients that read it.
std::atomic<Dispatcher*> g_main{nullptr};
}

EventQueue& defaultEventQueue() {
    static EventQueue queue;
    return queue;
}

Dispatcher& mainDispatcher() {
    Dispatcher* d = g_main.load();
    return d ? *d : defaultEventQueue();
}

void setMainDispatcher(Dispatcher* dispatcher) { g_main.store(dispatcher); }

} // namespace rtv::net
