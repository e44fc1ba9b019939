// Shared pieces of the drive-cleaner tests: images of random bytes with a
// partition table, the drive list over them, and a wipe run that records
// every notification.
#pragma once

#include "clean/clean_thread.h"
#include "support/fixture_files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rtv::test {

// An image of `size` random bytes with the MBR entries `table` written by
// scripts/fixtures/write_table.py ("START:SIZE:TYPE ..."); empty on failure.
std::string makeRandomImage(const TempDir& dir, const std::string& name, uint64_t size, const std::string& table);

// The drive list of the given images only (the system's drives left out).
void listImages(const std::vector<std::string>& images);
// Index of the entry whose device name is `device` and offset `offset`; -1 if none.
int32_t driveIndexOf(const std::string& device, int64_t offset = -1);

struct WipeRun {
    std::vector<CleanNotice> notices;
    int count(int code) const;
    std::string errors() const; // the error texts, one a line
    bool stopped = false;       // CleaningActive was cleared by the time it ended
};
// Runs the wipe of drive `index` on its worker thread and waits for it.
// `onNotice` sees each notice on the worker (a test stops the wipe from it).
WipeRun runWipe(int32_t index, bool eraseAll, std::function<void(const CleanNotice&)> onNotice = {});

std::vector<uint8_t> readRange(const std::string& path, uint64_t offset, uint64_t length);
bool allZero(const std::vector<uint8_t>& bytes);

} // namespace rtv::test
