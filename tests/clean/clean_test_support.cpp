/*
 * Helpers for the wipe tests. They build images of random bytes with an MBR table written by a
 * Python script, make the drive list show only those images, and find a drive's index by device
 * name and offset. They run one wipe synchronously, collecting its notices. They also read back
 * byte ranges to compare.
 */
#include "clean_test_support.h"

#include "common/drive_discovery.h"

#include <algorithm>
#include <fstream>
#include <mutex>

namespace rtv::test {

std::string makeRandomImage(const TempDir& dir, const std::string& name, uint64_t size, const std::string& table) {
    const std::string path = dir.file(name);
    const std::string script = std::string(RETROVO_SOURCE_DIR) + "/scripts/fixtures/write_table.py";
    std::string cmd = "head -c " + std::to_string(size) + " /dev/urandom > " + shellQuote(path);
    if (!table.empty()) cmd += " && python3 " + shellQuote(script) + " " + shellQuote(path) + " mbr " + table;
    // The commands are chained with &&, so a failed table write also yields the empty path that
    // callers assert against.
    return runCommand(cmd).status == 0 ? path : std::string();
}

void listImages(const std::vector<std::string>& images) {
    // With system drives left out, the list holds only the given images and the windows onto their
    // volumes.
    DriveSources.System = false;
    DriveImages.clear();
    for (const auto& i : images) AddDriveImage(i);
    EnumerateDrives();
}

int32_t driveIndexOf(const std::string& device, int64_t offset) {
    for (const auto& d : DriveList)
        if (d.deviceName() == device && (offset < 0 || d.DiskOffset == offset)) return d.Index;
    return -1;
}

int WipeRun::count(int code) const {
    return int(std::count_if(notices.begin(), notices.end(), [&](const CleanNotice& n) { return n.Code == code; }));
}

std::string WipeRun::errors() const {
    std::string out;
    for (const auto& n : notices)
        if (n.Code == cnError) out += n.Text + "\n";
    return out;
}

WipeRun runWipe(int32_t index, bool eraseAll, std::function<void(const CleanNotice&)> onNotice) {
    WipeRun run;
    std::mutex m;
    // CleaningActive is set before the worker starts. A test callback that clears it stops the
    // wipe, and after Wait its value becomes run.stopped. It is then reset so the next run starts
    // clean.
    CleaningActive = true;
    {
        TCleanThread worker(index, eraseAll, [&](const CleanNotice& n) {
            {
                // The callback runs on the worker thread, so each push into the shared vector is
                // locked.
                std::lock_guard lock(m);
                run.notices.push_back(n);
            }
            if (onNotice) onNotice(n);
        });
        worker.Start();
        worker.Wait();
    }
    run.stopped = !CleaningActive;
    CleaningActive = false;
    return run;
}

std::vector<uint8_t> readRange(const std::string& path, uint64_t offset, uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> out(length);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(length));
    // Shrinks the buffer to what was read, so a range past the end of the file comes back short
    // rather than padded with zeros.
    out.resize(size_t(in.gcount()));
    return out;
}

bool allZero(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

} // namespace rtv::test
