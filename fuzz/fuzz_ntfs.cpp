// Fuzzes the NTFS record handling: fixups, attribute walks, file names,
// attribute lists, data runs and LZNT1 on raw input; and, when
// RTV_FUZZ_NTFS_IMAGE names a small NTFS image, the whole scan and writer
// over that image with the input written over a run of its MFT records.
#include "common/drive_info.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "ntfs/lznt1.h"
#include "ntfs/ntfs_volume.h"
#include "platform/device.h"
#include "scan/engines.h"

#include "failing_disk.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace rtv;

namespace {

std::vector<uint8_t> g_image;
int64_t g_mftOffset = -1;

void loadImage() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* path = std::getenv("RTV_FUZZ_NTFS_IMAGE");
    if (!path) return;
    std::ifstream f(path, std::ios::binary);
    g_image.assign(std::istreambuf_iterator<char>(f), {});
    if (g_image.size() < 4096) return;
    const ByteView boot(g_image.data(), 512);
    g_mftOffset = boot.i64le(0x30) * boot.u8(0x0D) * boot.u16le(0x0B);
}

void parseRecord(const uint8_t* data, size_t size) {
    std::vector<uint8_t> rec(1024, 0);
    std::memcpy(rec.data(), data, std::min(size, rec.size()));
    ApplyFixups(rec.data(), rec.size());
    const ByteView r(rec.data(), rec.size());
    for (uint32_t type = 0x10; type <= 0x100; type += 0x10)
        for (int skip = 0;;) {
            const NtfsAttribute a = FindAttribute(r, type, skip);
            if (!a) break;
            skip = a.position + 1;
            if (a.nonResident()) {
                const NtfsRunList runs(a);
                int64_t lcn, left;
                bool sparse;
                for (int64_t v : {a.firstVcn(), a.lastVcn(), a.firstVcn() + 1, int64_t(0)})
                    runs.MapVcn(v, lcn, left, sparse);
            } else {
                (void)dataRecordsOfList(a.value());
            }
        }
    NtfsFileName fn;
    chooseFileName(r, fn);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    loadImage();
    parseRecord(data, size);
    (void)dataRecordsOfList(ByteView(data, size));
    NtfsRunList runs(ByteView(data, size), 0, 1 << 20);
    std::vector<uint8_t> plain(65536);
    size_t produced;
    lznt1Decompress(ByteView(data, size), plain, produced);

    if (g_mftOffset > 0 && size >= 1024) {
        // The input replaces MFT records 64 on (the first user files).
        std::vector<uint8_t> image = g_image;
        const size_t at = size_t(g_mftOffset) + 64 * 1024;
        if (at < image.size()) std::memcpy(image.data() + at, data, std::min(size, image.size() - at));
        platform::registerDevice("mem:fuzz", failingDisk(platform::makeMemoryDevice(std::move(image)), data, size));
        // Records and folder entries are reused from one input to the next:
        // growing the lists afresh each time would cost more than the scan.
        if (DriveList.empty()) {
            DriveInfo d;
            d.VolumeName = "mem:fuzz";
            d.FsKind = FsNtfs;
            d.Index = 0;
            DriveList.push_back(std::move(d));
        }
        DriveList[0].Folders.clear();
        DriveList[0].FolderIndex.clear();
        FoundCount = 0;
        CurrentDrive = 0;
        NtfsScan(nullptr);
        for (int32_t i = 0; i < FoundCount; ++i) {
            MemoryOutStream out(1 << 22);
            WriteNtfsFile(*FoundFiles[size_t(i)], out);
        }
    }
    return 0;
}
