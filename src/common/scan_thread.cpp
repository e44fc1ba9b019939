/*
 * Runs one engine procedure on a worker thread while RunScanThread polls its finished flag every 5
 * ms and lets the front end handle its events. Engine reports go through the Thread* helpers,
 * which store the text or percent on the thread object and have the sink run the matching
 * main-thread call, waiting until it has run. offerFoundFiles batches found-file notices by time
 * or count, and any exception from the engine becomes a result of 0 and an error line.
 */
#include "common/scan_thread.h"

#include "common/records.h"

#include <chrono>
#include <exception>
#include <new>
#include <string>

namespace rtv {

// The worker's lambda captures this, so the object must not die before the thread ends.
TScanThread::~TScanThread() { join(); }

namespace {
// Set on the main thread only while no worker runs.
std::function<void()> g_foundFilesListener;
std::chrono::milliseconds g_batchInterval = FoundFilesBatchTime;
} // namespace

void setFoundFilesListener(std::function<void()> listener, std::chrono::milliseconds interval) {
    g_foundFilesListener = std::move(listener);
    g_batchInterval = interval;
}

void TScanThread::start() {
    // Reset before the thread exists, so finished() cannot report a previous run, and files
    // already in the list are not counted as a new batch.
    m_finished = false;
    m_lastOffer = std::chrono::steady_clock::now();
    m_offered = FoundCount;
    m_thread = std::thread([this] { execute(); });
}

void TScanThread::join() {
    if (m_thread.joinable()) m_thread.join();
}

namespace {

// An engine that throws has not read its drive; the line says why, in place
// of the general read error.
void reportEngineFailure(std::string_view why) {
    ScanRefusalReported = true;
    const std::string text = "ERROR: The scan of this drive stopped: " + std::string(why);
    // Capturing text by reference holds because runOnMainThread returns only after the action has
    // run.
    if (StatusSink* sink = statusSink()) sink->runOnMainThread([&text] { AddStatus(text, KindError, false); });
}

} // namespace

void TScanThread::execute() {
    try {
        ScanResult = ScanProc ? ScanProc(this) : 0;
    } catch (const std::bad_alloc&) {
        ScanResult = 0;
        reportEngineFailure("not enough memory");
    } catch (const std::exception& e) {
        ScanResult = 0;
        reportEngineFailure(e.what());
    } catch (...) {
        ScanResult = 0;
        reportEngineFailure("an error of unknown kind");
    }
    // The release store pairs with the acquire load in finished(), so a ScanResult written before
    // it is visible to the main thread once finished() is true.
    m_finished.store(true, std::memory_order_release);
}

int32_t RunScanThread(ScanProcedure proc) {
    TScanThread thread(proc);
    thread.start();
    // The main thread keeps handling events, a Stop click among them, until the worker finishes.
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
    // The lambda reads StatusText through the thread pointer, which stays valid because the worker
    // waits until the line is added.
    thread->StatusText = std::string(text);
    if (StatusSink* sink = statusSink())
        sink->runOnMainThread([thread] { AddStatus(thread->StatusText, KindPlain, false); });
}

std::atomic<bool> ScanRefusalReported{false};

void ThreadRefusal(TScanThread* thread, std::string_view text) {
    // The flag is set before the line is shown.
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

void TScanThread::offerFoundFiles() {
    if (!g_foundFilesListener) return;
    const auto now = std::chrono::steady_clock::now();
    // With a 250 ms interval, a call 30 ms after the last batch with 40,000 new files returns
    // here, and one with 100,000 new files goes on. Drops make the difference negative, so only
    // the interval triggers a batch then.
    if (now - m_lastOffer < g_batchInterval && FoundCount - m_offered < FoundFilesBatchCount) return;
    // Files dropped since the last batch count too: the listener hears of
    // every change of FoundCount, not only growth.
    if (FoundCount != m_offered)
        if (StatusSink* sink = statusSink()) sink->runOnMainThread(g_foundFilesListener);
    // The baseline and the clock are reset even when nothing changed, so the next batch waits a
    // whole interval.
    m_offered = FoundCount;
    m_lastOffer = std::chrono::steady_clock::now();
}

void LetFrontEndRun(TScanThread* thread) {
    if (!thread) ProcessEvents();
    else thread->offerFoundFiles();
}

void ThreadProgress(TScanThread* thread, int percent) {
    if (!thread) {
        SetProgress(percent);
        return;
    }
    // Percent is read back on the main thread in the same way StatusText is.
    thread->Percent = percent;
    if (StatusSink* sink = statusSink())
        sink->runOnMainThread([thread] { SetProgress(thread->Percent); });
}

} // namespace rtv
