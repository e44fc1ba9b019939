// The system's raw interface to encrypted files: importing a raw backup
// stream as a new encrypted file, and reading that file back through the file
// system (which decrypts it for a user who holds the key). Systems without
// such an interface give no object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rtv::platform {

class RawEncryptedFiles {
public:
    virtual ~RawEncryptedFiles() = default;
    // Fills up to `size` bytes at `dest`; returns how many (0 at the end).
    using ReadStream = std::function<size_t(uint8_t* dest, size_t size)>;
    // Creates `target` for import and feeds it the backup stream. Returns 0
    // on success, else the system's error number (-1 when `target` could not
    // be created for import).
    virtual int importRaw(const std::string& target, const ReadStream& read) = 0;
    // The imported file's content, decrypted; false when it cannot be read.
    virtual bool readBack(const std::string& target, std::vector<uint8_t>& out) = 0;
    virtual void remove(const std::string& path) = 0;
};

// The interface of this system, or nullptr when it has none.
std::unique_ptr<RawEncryptedFiles> openRawEncryptedFiles();

} // namespace rtv::platform
