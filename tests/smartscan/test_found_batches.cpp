// Found files reach the front end in batches while the SmartScan runs: the
// front end reads them on its own thread while the worker waits.
#include "common/scan_thread.h"
#include "smart_fixture.h"
#include "smartscan/smart_scan.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace rtv;
using namespace rtv::test;

namespace {

// Stands in for a window: what the worker hands to the main thread runs
// there, at the main thread's next event processing, while the worker waits.
class HandOverSink final : public StatusSink {
public:
    int addLine(std::string_view, int, bool) override { return 0; }
    void replaceLast(std::string_view) override {}
    void setProgress(int) override {}
    void runOnMainThread(const std::function<void()>& action) override {
        if (std::this_thread::get_id() == mainThread) {
            action();
            return;
        }
        std::unique_lock lock(m_mutex);
        m_pending = &action;
        m_done.wait(lock, [this] { return m_pending == nullptr; });
    }
    void processEvents() override {
        std::unique_lock lock(m_mutex);
        if (!m_pending) return;
        (*m_pending)();
        m_pending = nullptr;
        m_done.notify_all();
    }
    const std::thread::id mainThread = std::this_thread::get_id();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    const std::function<void()>* m_pending = nullptr;
};

} // namespace

TEST(FoundFileBatches, TheMainThreadReadsTheFilesWhileTheWorkerWaits) {
    // Pictures among random data over several of the scan's blocks.
    ImageBuilder image;
    const Bytes jpeg = sample("baseline.jpg"), png = sample("picture.png");
    for (int i = 0; i < 80; ++i) {
        image.random(256 * 1024);
        image.alignZeros();
        image.place(i % 2 ? jpeg : png);
    }
    image.alignZeros();
    useImage(image.bytes());
    Settings.SmartScanMask = SmartMaskAll;
    Settings.SmartDetectExisting = false;
    StopRequested = false;

    HandOverSink sink;
    setStatusSink(&sink);
    std::vector<int32_t> batches;
    size_t namesRead = 0;
    bool onMainThread = true;
    setFoundFilesListener(
        [&] {
            onMainThread = onMainThread && std::this_thread::get_id() == sink.mainThread;
            batches.push_back(FoundCount);
            for (int32_t i = 0; i < FoundCount; ++i) namesRead += FoundFiles[size_t(i)]->FileName.size();
        },
        std::chrono::milliseconds(0));
    const int32_t result = RunScanThread(&ScanSmart);
    setFoundFilesListener({});
    setStatusSink(nullptr);

    ASSERT_GT(result, 0);
    EXPECT_TRUE(onMainThread);
    EXPECT_GE(FoundCount, 80);
    // Batches came while the scan ran, each with more files than the last.
    ASSERT_GE(batches.size(), 2u);
    EXPECT_LT(batches.front(), FoundCount);
    EXPECT_TRUE(std::is_sorted(batches.begin(), batches.end()));
    EXPECT_GT(namesRead, 0u);
}
