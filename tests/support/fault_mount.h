// A disk image behind faultfs (tests/support/faultfs): the program opens a
// real file whose reads fail with EIO from the kernel on chosen byte ranges.
#pragma once

#include "missing_equipment.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rtv::test {

// Why faultfs cannot run here (not root, no /dev/fuse, not built); empty
// when it can.
std::string faultFsUnavailable();

struct BadBytes {
    uint64_t from = 0;
    uint64_t to = 0; // exclusive
};

class FaultyImage {
public:
    // Mounts `image` at `mountPoint` (made if missing); reads touching any of
    // `bad` fail with EIO. `size` (0: the image's) cuts the file short.
    FaultyImage(const std::string& image, const std::string& mountPoint, std::vector<BadBytes> bad,
                uint64_t size = 0);
    ~FaultyImage();
    FaultyImage(const FaultyImage&) = delete;
    FaultyImage& operator=(const FaultyImage&) = delete;
    // The failing file; empty when the mount did not come up (see error()).
    const std::string& path() const { return m_path; }
    const std::string& error() const { return m_error; }

private:
    std::string m_mountPoint;
    std::string m_path;
    std::string m_error;
    pid_t m_pid = -1;
};

} // namespace rtv::test
