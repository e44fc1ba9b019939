// The wipe worker: which drive, its checks, the thread body and the
// notifications. The procedures live in erase_all.cpp and free_space.cpp.
#include "clean/clean_thread.h"

#include "clean/clean_internal.h"
#include "common/drive_discovery.h"
#include "config/messages.h"
#include "platform/volumes.h"

#include <cerrno>
#include <exception>

namespace rtv {

std::atomic<bool> CleaningActive{false};

namespace {

// The file behind a name the device layer opens: an image window
// "path@offset+length" stands for its image file.
std::string backingPath(const DriveInfo& d) {
    // Splits "img@4096+8192" into "img". A name whose only '@' is its first character, or that has
    // no '+' after the '@', comes back unchanged.
    const std::string& name = d.deviceName();
    const size_t at = name.rfind('@');
    if (at != std::string::npos && at > 0 && name.find('+', at) != std::string::npos) return name.substr(0, at);
    return name;
}

} // namespace

// Empty for unallocated regions and image windows. Otherwise it is the mount point of the first
// mount of the device whose root is "/", so mounts of a subfolder are skipped.
std::string cleanMountPoint(const DriveInfo& d) {
    if (!d.DevicePath.empty()) return {}; // an unallocated region holds no file system
    if (d.deviceName() != backingPath(d)) return {};
    for (const auto& m : platform::mountsOf(d.deviceName()))
        if (m.Root == "/") return m.MountPoint;
    return {};
}

// True when the device is mounted at "/", or when its backing file lies on the system disk.
bool isSystemDrive(const DriveInfo& d) {
    for (const auto& m : platform::mountsOf(d.deviceName()))
        if (m.MountPoint == "/") return true;
    return platform::isOnSystemDisk(backingPath(d));
}

// Prefers the mount point, then DisplayName, then the device name.
std::string cleanDriveName(const DriveInfo& d) {
    const std::string mp = cleanMountPoint(d);
    if (!mp.empty()) return mp;
    return d.DisplayName.empty() ? d.deviceName() : d.DisplayName;
}

// A region is described by its own byte range. A window's offset comes from the text after '@',
// which stoull reads only up to the '+': "img@4096+8192" gives bytes 4096 to 4096 + DiskLength.
CleanTarget describeCleanTarget(const DriveInfo& d) {
    CleanTarget t;
    const std::string& name = d.deviceName();
    if (!d.DevicePath.empty()) {
        t.Device = d.DevicePath + ", bytes " + std::to_string(d.StartOffset) + " to " + std::to_string(d.EndOffset);
        t.Bytes = d.EndOffset - d.StartOffset;
        return t; // an unallocated region has no name
    }
    const std::string file = backingPath(d);
    if (file != name) {
        const uint64_t offset = std::stoull(name.substr(name.rfind('@') + 1));
        t.Device = file + ", bytes " + std::to_string(offset) + " to " + std::to_string(offset + uint64_t(d.DiskLength));
    } else {
        t.Device = name;
    }
    t.Bytes = d.DiskLength > 0 ? d.DiskLength : d.VolumeSize;
    t.VolumeName = clean::volumeLabel(name);
    return t;
}

// The checks run in order: index, then the system drive (erase-all only), then mount and cluster
// size (free space only), then writability. An empty CleanCheck means the target is accepted.
CleanCheck checkCleanTarget(int32_t index, bool eraseAll) {
    if (index < 0 || size_t(index) >= DriveList.size())
        return {CleanRefusal::NoSuchDrive, "There is no drive " + std::to_string(index) + "."};
    const DriveInfo& d = DriveList[size_t(index)];
    if (eraseAll && isSystemDrive(d)) return {CleanRefusal::SystemDrive, LoadMessage(MsgSystemDriveRefused)};
    if (!eraseAll && (cleanMountPoint(d).empty() || d.ClusterSize == 0))
        return {CleanRefusal::NotMounted,
                "The free space can only be cleaned on a mounted volume; " + cleanDriveName(d) + " is not mounted."};
    // The same test the dialog makes: the drive must open for writing.
    int error = 0;
    if (!platform::openDeviceForWriting(d.deviceName(), &error))
        return {CleanRefusal::NotWritable, "Unable to read/write drive. Administrator rights may be required. (" +
                                               platform::errorText(error ? error : EACCES) + ")"};
    return {};
}

TCleanThread::TCleanThread(int32_t driveIndex, bool eraseAll, CleanNotifier notify)
    : DriveIndex(driveIndex), EraseAll(eraseAll), Notify(std::move(notify)) {}

// Joins so the thread never runs on past the object its lambda captures.
TCleanThread::~TCleanThread() { Wait(); }

// Call once. Assigning a new thread to a still-joinable std::thread terminates the program.
void TCleanThread::Start() { m_thread = std::thread([this] { Execute(); }); }

void TCleanThread::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

void TCleanThread::post(int code, int64_t value, std::string text) {
    // Notices are dropped when no notifier was given.
    if (Notify) Notify(CleanNotice{code, value, std::move(text)});
}

void TCleanThread::postError(int code, const std::string& what) {
    // A positive code appends the system's text for it, while 0 posts the message alone.
    post(cnError, code, what + (code > 0 ? ": " + platform::errorText(code) : std::string()));
}

void TCleanThread::fail(int code, const std::string& what) {
    m_failed = true;
    postError(code, what);
}

void TCleanThread::refuse(int code, const std::string& what) {
    m_refused = true;
    postError(code, what);
}

void TCleanThread::postPercent(int64_t percent) {
    // Only the low 8 bits are compared with the last one posted, so posting 37 twice sends one
    // notice.
    const auto low = static_cast<uint8_t>(percent);
    if (low == m_lastPercent) return;
    m_lastPercent = low;
    post(cnProgress, percent);
}

void TCleanThread::Execute() {
    try {
        if (DriveIndex < 0 || size_t(DriveIndex) >= DriveList.size()) {
            postError(ENODEV, "There is no drive " + std::to_string(DriveIndex));
        } else {
            // Works on a copy of the drive entry, with its folder lists dropped.
            m_drive = DriveList[size_t(DriveIndex)];
            m_drive.clearFolders();
            OpenPath = m_drive.deviceName();
            // Mounts and the label are gathered only for a whole device, not for a region or an
            // image window. The first mount whose root is "/" gives the mount point.
            if (m_drive.DevicePath.empty() && OpenPath == backingPath(m_drive)) {
                for (auto& m : platform::mountsOf(OpenPath)) m_mounts.push_back(std::move(m));
                for (const auto& m : m_mounts)
                    if (m.Root == "/" && m_mountPoint.empty()) m_mountPoint = m.MountPoint;
                VolumeLabel = clean::volumeLabel(OpenPath);
            }
            if (EraseAll)
                EraseAllData();
            else
                WipeFreeSpace();
        }
    } catch (const std::exception& e) {
        postError(0, std::string("Internal error: ") + e.what());
    }
    // Reached after success, failure or an exception alike, so cnFinished is always the last
    // notice.
    VolumeHandle.reset();
    post(cnFinished, 0);
}

namespace clean {

// `blkid -p` probes the device itself. A window "img@4096+8192" becomes `-O 4096 -S 8192 img`. A
// non-zero exit gives an empty label.
std::string volumeLabel(const std::string& device) {
    std::vector<std::string> argv = {"blkid", "-p", "-s", "LABEL", "-o", "value"};
    // A window onto an image: the probe reads the image at the window's place.
    const size_t at = device.rfind('@'), plus = device.find('+', at == std::string::npos ? 0 : at);
    if (at != std::string::npos && at > 0 && plus != std::string::npos) {
        argv.insert(argv.end(), {"-O", device.substr(at + 1, plus - at - 1), "-S", device.substr(plus + 1),
                                 device.substr(0, at)});
    } else {
        argv.push_back(device);
    }
    std::string out;
    if (platform::runProgram(argv, &out) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // One line of at most 255 characters, as a label buffer holds.
    if (out.find('\n') != std::string::npos) return {};
    // Trailing line ends are stripped first. Output with more than one line gives an empty label,
    // and anything longer is cut to 255 characters.
    if (out.size() > 255) out.resize(255);
    return out;
}

} // namespace clean

} // namespace rtv
