/*
 * Restores an NTFS-encrypted file by turning its raw bytes and encryption metadata into one byte
 * stream and importing it through the platform's raw encrypted-file interface.
 * writeEfsBackupStream writes a header that carries the metadata, then the data as chunks, each
 * after a 512-byte header whose size codes come from ChunkSizeFor. RestoreEncryptedFile builds
 * that stream in memory, saves it to a file on the workspace drive, and feeds the file to
 * importRaw. On success it reads the decrypted file back into `content`; both workspace files are
 * removed before and after.
 */
#include "deepscan/efs_restore.h"

#include "common/safe_names.h"
#include "config/messages.h"
#include "config/settings.h"
#include "platform/encrypted_files.h"
#include "common/status.h"

#include <cstring>
#include <fstream>

namespace rtv {

namespace {

void putU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putU64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putWide(std::vector<uint8_t>& b, const char* ascii) {
    for (; *ascii; ++ascii) {
        b.push_back(uint8_t(*ascii));
        b.push_back(0);
    }
}
void putZeros(std::vector<uint8_t>& b, size_t n) { b.insert(b.end(), n, 0); }

// Floor of log2, found by shifting right until one bit is left: 4096 gives 12, while 0 and 1 both
// give 0.
uint8_t log2Of(uint32_t v) {
    uint8_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

} // namespace

// Smallest power of two from 2^10 to 2^15 that holds `bytes`: 3,000 gives {4096, 12}, and zero or
// negative gives {1024, 10}. Anything above 32,768 gets 65,536.
EfsChunk ChunkSizeFor(int64_t bytes) {
    for (uint8_t code = 10; code < 16; ++code)
        if (bytes <= (int64_t(1) << code)) return {uint32_t(1) << code, code};
    return {65536, 16};
}

bool writeEfsBackupStream(ByteView data, ByteView metadata, uint32_t clusterSize, OutStream& stream) {
    std::vector<uint8_t> head;
    // File header.
    putU32(head, 0x100);
    putWide(head, "ROBS");
    putZeros(head, 8);
    // Metadata stream header, its length and marker, the metadata.
    putU32(head, 30);
    putWide(head, "NTFS");
    putZeros(head, 12);
    putU32(head, 2);
    head.push_back(0x10);
    head.push_back(0x19);
    putU32(head, uint32_t(metadata.size() + 16));
    putWide(head, "GURE");
    putZeros(head, 4);
    head.insert(head.end(), metadata.data(), metadata.data() + metadata.size());
    // Data stream header.
    putU32(head, 42);
    putWide(head, "NTFS");
    putZeros(head, 12);
    putU32(head, 14);
    putWide(head, "::$DATA");
    if (!stream.write(head.data(), head.size())) return false;

    // The code is log2 plus one, so 4 KiB clusters give 13.
    const uint8_t clusterCode = uint8_t(log2Of(clusterSize) + 1);
    EfsChunk chunk = ChunkSizeFor(int64_t(data.size()));
    for (size_t at = 0; at < data.size();) {
        const size_t length = std::min<size_t>(chunk.Size, data.size() - at);
        // The chunk size is chosen once for the whole file and chosen again only for a shorter
        // final piece. For 70,000 bytes, the first chunk is 65,536 and the remaining 4,464 get
        // {8192, 13}.
        if (length < chunk.Size) chunk = ChunkSizeFor(int64_t(length));
        std::vector<uint8_t> b;
        // The header written below totals 512 bytes, so this field is the full record size: the
        // header plus the data.
        putU32(b, uint32_t(length + 512));
        putWide(b, "GURE");
        putZeros(b, 4);
        putU64(b, at);
        putU32(b, 0x1F0);
        putU32(b, uint32_t(length));
        putU32(b, uint32_t(length));
        putZeros(b, 2);
        b.push_back(chunk.Code);
        b.push_back(chunk.Code);
        b.push_back(clusterCode);
        b.push_back(1);
        b.push_back(1);
        b.push_back(0);
        putU32(b, uint32_t(length));
        putZeros(b, 464);
        b.insert(b.end(), data.data() + at, data.data() + at + length);
        if (!stream.write(b.data(), b.size())) return false;
        at += length;
    }
    return true;
}

int RestoreEncryptedFile(std::vector<uint8_t>& content, ByteView metadata, uint32_t clusterSize,
                         const std::string& outputName) {
    if (!Settings.EfsRestore) return 7;
    if (Settings.EfsWorkspaceDrive.empty()) {
        AddStatus(LoadMessage(MsgEfsWorkspaceMissing), KindError, false);
        return 7;
    }
    std::unique_ptr<platform::RawEncryptedFiles> api = platform::openRawEncryptedFiles();
    if (!api) return 7;
    const std::string workspace = Settings.EfsWorkspaceDrive;
    // The file's own name, read off the disk: made safe before it names a
    // file in the workspace.
    std::string base = outputName;
    // Only the last path component is kept, so the stream file always lands directly in the
    // workspace.
    if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos) base = base.substr(slash + 1);
    const std::string streamFile = workspace + "/" + (base.empty() ? std::string("rtvrestore.tmp") : safePathComponent(base));
    const std::string target = workspace + "/rtvrestore.efs";
    // Clears anything left in the workspace by an earlier restore.
    api->remove(streamFile);
    api->remove(target);

    MemoryOutStream backup;
    if (!writeEfsBackupStream(ByteView(content.data(), content.size()), metadata, clusterSize, backup)) return 7;
    {
        std::ofstream tmp(streamFile, std::ios::binary | std::ios::trunc);
        tmp.write(reinterpret_cast<const char*>(backup.bytes().data()), std::streamsize(backup.bytes().size()));
        if (!tmp) {
            api->remove(streamFile);
            return 7;
        }
    }
    std::ifstream in(streamFile, std::ios::binary);
    const int result = api->importRaw(target, [&](uint8_t* dest, size_t size) {
        in.read(reinterpret_cast<char*>(dest), std::streamsize(size));
        // The callback reports how many bytes it copied, which drops below `size` once the file is
        // exhausted.
        return size_t(in.gcount());
    });
    in.close();
    api->remove(streamFile);
    if (result == -1) return 7;
    if (result == 0) {
        std::vector<uint8_t> plain;
        // If reading back fails, `content` keeps the encrypted bytes even though 0 is returned.
        if (api->readBack(target, plain)) content = std::move(plain);
    }
    api->remove(target);
    return result;
}

} // namespace rtv
