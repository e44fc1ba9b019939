// The scan worker: runs one engine procedure while the front end waits and
// keeps showing what the engine reports.
#pragma once

#include "common/status.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace rtv {

class TScanThread;
// An engine: > 0 the drive was scanned (also when stopped early), 0 it could
// not be opened or read.
using ScanProcedure = int32_t (*)(TScanThread* thread);

class TScanThread {
public:
    explicit TScanThread(ScanProcedure proc) : ScanProc(proc) {}
    ~TScanThread();
    TScanThread(const TScanThread&) = delete;
    TScanThread& operator=(const TScanThread&) = delete;

    void start();
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    void join();

    ScanProcedure ScanProc = nullptr;
    int32_t ScanResult = 0;
    std::string StatusText;
    int32_t Percent = 0;

    // At one of the engine's progress points: hands what was found since the
    // last batch to the found-files listener when a batch is due.
    void offerFoundFiles();

private:
    void execute();
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    std::chrono::steady_clock::time_point m_lastOffer{};
    int32_t m_offered = 0; // FoundCount at the last batch
};

// Found files reach the front end in batches while a scan runs. At the
// engine's progress points (LetFrontEndRun), once `interval` has passed or
// FoundFilesBatchCount files were found since the last batch, the
// worker waits while `listener` runs on the main thread: FoundFiles,
// FoundCount and the drive list hold still until it returns. An empty
// listener (the default) turns batches off.
constexpr auto FoundFilesBatchTime = std::chrono::milliseconds(250);
constexpr int32_t FoundFilesBatchCount = 100'000;
void setFoundFilesListener(std::function<void()> listener,
                           std::chrono::milliseconds interval = FoundFilesBatchTime);

// Starts `proc` on a worker and waits for it, letting the front end handle its
// events every few milliseconds. Returns what the procedure returned (0 when
// it threw).
int32_t RunScanThread(ScanProcedure proc);

} // namespace rtv
