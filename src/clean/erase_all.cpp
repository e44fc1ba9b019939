// Erase all data: zeros over a whole volume or unallocated region, then, for
// a volume that was mounted, a quick format with its old label and file
// system and a mount at its old place.
#include "clean/clean_internal.h"
#include "clean/clean_thread.h"

#include "platform/volumes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace rtv {

namespace {

// The format command of the volume's file system, or nothing when it has
// none here. The label is one argument of its own: no shell ever sees it.
std::vector<std::string> formatCommand(uint8_t fsKind, const std::string& label, const std::string& device) {
    const FileSystem* fs = fileSystemOfKind(fsKind);
    return fs && fs->clean.format ? fs->clean.format(label, device) : std::vector<std::string>{};
}

// How to mount `device` again the way the mount table showed it.
// A FUSE mount is made again by the driver of its file system.
std::vector<std::string> mountCommand(const platform::MountEntry& m, const std::string& device, uint8_t fsKind) {
    const std::string source = !m.Source.empty() && m.Source[0] == '/' ? m.Source : device;
    const FileSystem* fs = fileSystemOfKind(fsKind);
    if (m.FsType.rfind("fuse", 0) == 0 && fs && fs->clean.fuseMount) return fs->clean.fuseMount(source, m.MountPoint);
    return {"mount", "-t", m.FsType, source, m.MountPoint};
}

} // namespace

bool TCleanThread::remount() {
    if (m_mounts.empty()) return true;
    const platform::MountEntry& first = m_mounts.front();
    std::string output;
    const int status = platform::runProgram(mountCommand(first, OpenPath, m_drive.FsKind), &output);
    if (status == 0) return true;
    postError(0, "Cannot mount " + OpenPath + " at " + first.MountPoint + " again (exit status " +
                     std::to_string(status) + ")");
    return false;
}

void TCleanThread::EraseAllData() {
    const bool region = !m_drive.DevicePath.empty(); // an unallocated stretch of a disk

    // The "lock": nothing may hold the volume while zeros go under it. A
    // mounted volume is unmounted first; one that stays mounted or busy is
    // left alone and nothing is written.
    if (!region) {
        const std::string& name = m_drive.deviceName();
        const size_t at = name.rfind('@');
        const std::string file = at != std::string::npos && at > 0 ? name.substr(0, at) : name;
        const std::string loop = platform::loopDeviceOf(file);
        if (!loop.empty()) {
            refuse(EBUSY, "The image is in use by " + loop);
            return;
        }
    }
    std::vector<platform::MountEntry> unmounted;
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) {
        // A file closed a moment ago (a FUSE driver still handling its
        // release, a file manager's last look) holds the mount for a while:
        // a busy mount is tried again for a few seconds before it is refused.
        int e = platform::unmountPath(it->MountPoint);
        for (int i = 0; e == EBUSY && i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            e = platform::unmountPath(it->MountPoint);
        }
        if (e != 0) {
            refuse(e, "Cannot unmount " + it->MountPoint);
            if (!unmounted.empty()) remount();
            return;
        }
        unmounted.push_back(*it);
    }

    // A FUSE driver (ntfs-3g, fusefat) ends after its unmount and may still
    // write on its way out: wait until nothing else holds the device.
    if (!unmounted.empty()) {
        for (int i = 0; i < 100 && platform::processesHolding(OpenPath) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (platform::processesHolding(OpenPath) > 0) {
            refuse(EBUSY, OpenPath + " is still in use after its unmount");
            remount();
            return;
        }
    }

    int error = 0;
    VolumeHandle = platform::openDeviceExclusive(OpenPath, &error);
    // Outside every partition no file system can be in the way: a region of
    // a disk whose volumes are mounted is written without the claim.
    if (!VolumeHandle && region && error == EBUSY) VolumeHandle = platform::openDeviceForWriting(OpenPath, &error);
    if (!VolumeHandle) {
        // Held by something else (EBUSY): refused, as a busy mount is.
        if (error == EBUSY)
            refuse(error, "Cannot open " + OpenPath + " for writing");
        else
            postError(error ? error : EIO, "Cannot open " + OpenPath + " for writing");
        if (!unmounted.empty()) remount();
        return;
    }

    // The region, fixed from the drive list: a volume is its whole device, a
    // region runs from its start to its end. The last block is shortened so
    // that nothing past the end (the next partition) is touched.
    const int64_t deviceSize = static_cast<int64_t>(VolumeHandle->size());
    const int64_t start = region ? m_drive.StartOffset : 0;
    const int64_t end = region ? std::min(m_drive.EndOffset, deviceSize) : deviceSize;
    if (start < 0 || end <= start) {
        postError(EINVAL, "The region of " + OpenPath + " is empty");
        VolumeHandle.reset();
        if (!unmounted.empty()) remount();
        return;
    }

    const std::vector<uint8_t> zeros(static_cast<size_t>(EraseBlockBytes), 0);
    const int64_t total = end - start;
    int64_t written = 0;
    m_lastPercent = 0;
    while (written < total && CleaningActive) {
        const int64_t n = std::min<int64_t>(EraseBlockBytes, total - written);
        const int64_t put =
            VolumeHandle->writeAt(uint64_t(start + written), std::span(zeros.data(), static_cast<size_t>(n)));
        if (put < 0) {
            postError(VolumeHandle->lastError(),
                      "Write error at byte " + std::to_string(start + written) + " of " + OpenPath);
            break;
        }
        if (put == 0) {
            postError(0, "Write error at byte " + std::to_string(start + written) + " of " + OpenPath +
                             ": the device took no more bytes");
            break;
        }
        written += put;
        postPercent(written * 100 / total);
    }
    if (const int e = VolumeHandle->flush(); e != 0) postError(e, "Cannot flush " + OpenPath);
    VolumeHandle.reset();

    if (unmounted.empty()) return; // no letter: no format, no mount
    const auto format = formatCommand(m_drive.FsKind, VolumeLabel, OpenPath);
    if (!format.empty()) {
        std::string output;
        const int status = platform::runProgram(format, &output);
        if (status != 0)
            postError(0, "Quick format of " + OpenPath + " failed (" + format.front() + " exit status " +
                             std::to_string(status) + ")");
    }
    remount();
}

} // namespace rtv
