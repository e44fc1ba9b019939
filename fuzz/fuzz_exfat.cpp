// Hostile exFAT volumes: the input is a volume image. Every 32 bytes go
// through the entry-set parser, the start through the boot-region checks,
// and a volume that opens is scanned and its files copied to memory. The
// same bytes as a bare surface go through the DeepScan's search in blocks
// of a size the input chooses, the heap is worked out from what it found,
// and the files are rebuilt from it.
#include "common/out_stream.h"
#include "exfat/exfat_boot.h"
#include "exfat/exfat_deep.h"
#include "exfat/exfat_entry.h"
#include "exfat/exfat_scan.h"
#include "exfat/exfat_writer.h"
#include "platform/device.h"

#include "failing_disk.h"

using namespace rtv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView all(data, size);
    for (size_t p = 0; all.has(p, ExfatEntryBytes); p += ExfatEntryBytes) {
        const ExfatSetParse set = parseExfatEntrySet(all.sub(p));
        if (set.set) (void)set.set->Created.localDateTime(), (void)set.set->Modified.utcOffsetMinutes();
    }
    (void)parseExfatBootRegion(all);

    // Blocks of 32..8192 bytes, every one after the other, the first byte
    // choosing; the volume's own heap (when its boot sector has one) as the hint.
    ExfatSurfaceSearch search;
    const size_t block = size ? size_t(32) << (data[0] % 9) : 32;
    for (size_t at = 0; at < size; at += block) search.feed(all.sub(at, block), at);
    std::optional<ExfatHeapLayout> hint;
    if (const ExfatBootCheck boot = parseExfatBootRegion(all); boot.geometry)
        hint = ExfatHeapLayout{boot.geometry->clusterOffset(ExfatFirstCluster), boot.geometry->clusterBytes()};
    const std::vector<ExfatSurfaceSet> sets = search.take();
    const std::optional<ExfatHeapLayout> heap = inferExfatHeap(sets, hint);
    for (const ExfatSurfaceFile& f : rebuildExfatFiles(sets, heap))
        if (f.SetIndex >= sets.size() || (f.DataOffset && !heap)) __builtin_trap();

    auto device = failingDisk(platform::makeMemoryDevice(std::vector<uint8_t>(data, data + size), 512), data, size);
    std::unique_ptr<ExfatVolume> volume = ExfatVolume::open(device, "mem:fuzz-exfat");
    if (!volume) return 0;
    ExfatScanLimits limits;
    limits.MaxEntries = 10000;
    const ExfatScanResult result = scanExfat(*volume, limits);
    size_t copied = 0;
    for (const ExfatFound& f : result.Files) {
        if (f.Set.isFolder()) continue;
        MemoryOutStream out(1 << 20);
        writeExfatFile(*volume, f, out);
        if (++copied == 64) break;
    }
    return 0;
}
