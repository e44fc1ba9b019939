#include "common/scan_thread.h"

#include <chrono>
#include <exception>

namespace rtv {

TScanThread::~TScanThread() { join(); }

void TScanThread::start() {
    m_finished = false;
    m_thread = std::thread([this] { execute(); });
}

void TScanThread::join() {
    if (m_thread.joinable()) m_thread.join();
}

void TScanThread::execute() {
    try {
        ScanResult = ScanProc ? ScanProc(this) : 0;
    } catch (...) {
        // An engine that throws has not read its drive.
        ScanResult = 0;
    }
    m_finished.store(true, std::memory_order_release);
}

int32_t RunScanThread(ScanProcedure proc) {
    TScanThread thread(proc);
    thread.start();
    while (!thread.finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ProcessEvents();
    }
    thread.join();
    return thread.ScanResult;
}

void ThreadStatus(TScanThread* thread, std::string_view text) {
    if (!thread) {
        AddStatus(text, KindPlain, false);
        return;
    }
    thread->StatusText = std::string(text);
    if (StatusSink* sink = statusSink())
        sink->runOnMainThread([thread] { AddStatus(thread->StatusText, KindPlain, false); });
}

std::atomic<bool> ScanRefusalReported{false};

void ThreadRefusal(TScanThread* thread, std::string_view text) {
    ScanRefusalReported = true;
    ThreadStatus(thread, text);
}

void ThreadReplaceStatus(TScanThread* thread, std::string_view text) {
    if (!thread) {
        ReplaceStatus(text);
        return;
    }
    thread->StatusText = std::string(text);
    if (StatusSink* sink = statusSink())
        sink->runOnMainThread([thread] { ReplaceStatus(thread->StatusText); });
}

void LetFrontEndRun(TScanThread* thread) {
    if (!thread) ProcessEvents();
}

void ThreadProgress(TScanThread* thread, int percent) {
    if (!thread) {
        SetProgress(percent);
        return;
    }
    thread->Percent = percent;
    if (StatusSink* sink = statusSink())
        sink->runOnMainThread([thread] { SetProgress(thread->Percent); });
}

} // namespace rtv
