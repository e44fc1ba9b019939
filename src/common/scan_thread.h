// The scan worker: runs one engine procedure while the front end waits and
// keeps showing what the engine reports.
#pragma once

#include "common/status.h"

#include <atomic>
#include <cstdint>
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

private:
    void execute();
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
};

// Starts `proc` on a worker and waits for it, letting the front end handle its
// events every few milliseconds. Returns what the procedure returned (0 when
// it threw).
int32_t RunScanThread(ScanProcedure proc);

} // namespace rtv
