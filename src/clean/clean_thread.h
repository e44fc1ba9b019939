// Clean Drive's worker: erases all data of a volume or unallocated region,
// or the free space of a mounted volume with the traces of deleted files.
// The one part of the program that writes to a drive: it writes only to the
// drive it was given, only inside that drive's region, and only after the
// front end asked the user.
#pragma once

#include "common/drive_info.h"
#include "platform/device.h"
#include "platform/disks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rtv {

// Set by the front end when a wipe starts, cleared when the user stops it or
// the wipe has ended; the procedures only read it.
extern std::atomic<bool> CleaningActive;

enum CleanNotification : int {
    cnFinished = 0,      // posted exactly once, when the worker is about to end
    cnProgress = 1,      // percentage 0..100
    cnError = 2,         // errno-style code; Text says what failed
    cnTotalClusters = 3, // clusters the pass will process
    cnClustersDone = 4,  // clusters processed so far
    cnStage = 5,         // 0: final cleanup; N: final-cleanup stage N (from 1)
    cnStageCount = 6,    // number of final-cleanup stages
};

struct CleanNotice {
    int Code = cnFinished;
    int64_t Value = 0;
    std::string Text; // cnError: the whole message line
};
// Called on the worker thread; front ends hand the notice to their own thread.
using CleanNotifier = std::function<void(const CleanNotice&)>;

// Erase-all block and free-space filler sizes.
constexpr int64_t EraseBlockBytes = 0x800000;
constexpr int64_t FillerFileBytes = 0x20000000;
constexpr int64_t FillBufferBytes = 0x80000;
constexpr int FillerBlockClusters = 1024;

// Where the volume of `d` is mounted (what stands for its drive letter);
// empty for regions, image volumes and volumes that are not mounted.
std::string cleanMountPoint(const DriveInfo& d);
// The volume mounted at "/" or anything on the disk that holds it.
bool isSystemDrive(const DriveInfo& d);

// Why a drive cannot be wiped this way, checked before anything is written.
enum class CleanRefusal { None, NoSuchDrive, SystemDrive, NotMounted, NotWritable };
struct CleanCheck {
    CleanRefusal Reason = CleanRefusal::None;
    std::string Message;
};
CleanCheck checkCleanTarget(int32_t index, bool eraseAll);

class TCleanThread {
public:
    TCleanThread(int32_t driveIndex, bool eraseAll, CleanNotifier notify);
    ~TCleanThread(); // waits for the worker
    TCleanThread(const TCleanThread&) = delete;
    TCleanThread& operator=(const TCleanThread&) = delete;

    // Runs Execute on a thread of its own.
    void Start();
    void Wait();
    // The thread body: one procedure, then cnFinished.
    void Execute();
    // After the end: the drive was left alone because something holds it
    // (a mount that stays, a loop device, a busy device); nothing was written.
    bool refused() const { return m_refused; }

private:
    void EraseAllData();
    void WipeFreeSpace();
    void WipeFreeSpaceNtfs();
    void WipeFreeSpaceFat();
    void WipeFreeSpaceExfat();

    // Fills the free space of the mounted volume with filler files of 0xFF
    // (kept open in `fillers`); false when the free space cannot be asked.
    bool FillFreeSpace(std::vector<int>& fillers, std::vector<std::string>& names);
    int CreateFillerFile(const std::string& folder, int64_t number, bool fill, std::string& name);
    void FillFolder(const std::string& folder);
    void DropFiles(std::vector<int>& fds, std::vector<std::string>& names, bool truncate);
    bool FreeSpace(int64_t& freeBytes, int64_t& cluster, int& error);
    // A filler write that took `put` of `wanted` bytes (-1: nothing, errno
    // says why): true when the volume is full, which is what the fillers are
    // for; any other refusal is an error of its own.
    bool VolumeFull(int64_t put, size_t wanted);

    void post(int code, int64_t value, std::string text = {});
    void postError(int code, const std::string& what);
    // An error that ends the procedure: the free-space steps stop at once.
    void fail(int code, const std::string& what);
    // The drive is refused before anything was written.
    void refuse(int code, const std::string& what);
    // The free-space steps go on while the user has not stopped them and
    // nothing has failed.
    bool going() const { return CleaningActive && !m_failed; }
    // cnProgress when the percentage's low byte differs from the last one.
    void postPercent(int64_t percent);
    bool remount();

    int32_t DriveIndex;
    std::string OpenPath;
    bool EraseAll;
    std::string VolumeLabel;
    CleanNotifier Notify;
    platform::DevicePtr VolumeHandle;

    DriveInfo m_drive; // the entry as it was when the wipe started
    std::string m_mountPoint;
    std::vector<platform::MountEntry> m_mounts;
    uint8_t m_lastPercent = 0;
    bool m_failed = false;
    bool m_knownFull = false;
    bool m_refused = false;
    std::thread m_thread;
};

// Lines of the mount points and the file system of the drive for the
// command line and the dialog: the drive's name as the user knows it.
std::string cleanDriveName(const DriveInfo& d);

// What the user is asked about before a wipe: the device (the image file
// and byte range for a volume inside an image), the volume's name (its
// label; empty when it has none) and its size.
struct CleanTarget {
    std::string Device;
    std::string VolumeName;
    int64_t Bytes = 0;
};
CleanTarget describeCleanTarget(const DriveInfo& d);

} // namespace rtv
