// Free space of a mounted volume: filler files of 0xFF over every free
// cluster, then the traces of deleted files. On FAT, files with the longest
// names the folder allows over the free directory entries of the root and of
// every folder that held deleted files; on NTFS, empty files that take over
// the file records of deleted files.
//
// Everything goes through the mounted file system, so its own structures
// stay consistent; the raw device is only read (free clusters, deleted
// entries and records). Filler files are removed on every way out.
#include "clean/clean_internal.h"
#include "clean/clean_thread.h"

#include "deepscan/geometry_probe.h"
#include "fat/fat_run.h"
#include "fat/fat_scan.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace rtv {

namespace {

// Writes all of `n` bytes unless the file system refuses; returns what it
// took, or -1 when it took nothing.
int64_t writeSome(int fd, const uint8_t* data, size_t n) {
    for (;;) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        return put;
    }
}

// The folder of a deleted entry ("?:\dir\sub\") as a path below the mount
// point; false when a name could lead anywhere else.
bool folderBelowMount(const std::string& folderPath, std::string& relative) {
    const size_t first = folderPath.find('\\');
    if (first == std::string::npos) return false;
    relative.clear();
    size_t i = first + 1;
    while (i < folderPath.size()) {
        size_t j = folderPath.find('\\', i);
        if (j == std::string::npos) j = folderPath.size();
        const std::string part = folderPath.substr(i, j - i);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
            part.find('\0') != std::string::npos)
            return false;
        relative += "/" + part;
        i = j + 1;
    }
    return true;
}

// Adds the folders on the way to each folder of the list (below the mount
// point, "" for the root).
void addParentFolders(std::vector<std::string>& folders) {
    const size_t listed = folders.size();
    for (size_t i = 0; i < listed; ++i) {
        std::string f = folders[i];
        while (!f.empty()) {
            f.resize(f.find_last_of('/'));
            if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
        }
    }
}

} // namespace

// ---- Shared steps ----

bool TCleanThread::VolumeFull(int64_t put, size_t wanted) {
    if (put >= 0) return true; // took less than it was given: no more room
    const int error = errno;
    if (error == ENOSPC) return true;
    // fusefat answers EPERM when it finds too few free clusters: full only
    // when the volume really has less room than was asked for. Once it has
    // no free cluster at all it stays so while the fillers hold the space.
    if (error != EPERM) return false;
    if (m_knownFull) return true;
    int64_t freeBytes = 0, cluster = 0;
    int e = 0;
    const bool known = FreeSpace(freeBytes, cluster, e);
    m_knownFull = known && freeBytes < cluster;
    errno = error;
    return known && freeBytes < int64_t(wanted);
}

bool TCleanThread::FreeSpace(int64_t& freeBytes, int64_t& cluster, int& error) {
    struct statvfs st {};
    if (::statvfs(m_mountPoint.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    cluster = static_cast<int64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
    if (st.f_blocks > 0 && cluster > 0) {
        freeBytes = static_cast<int64_t>(st.f_bfree) * cluster;
        return true;
    }
    // A FUSE driver that reports no figures (fusefat): the free entries of
    // the allocation table, read from the device.
    if (m_drive.FsKind != FsFat && m_drive.FsKind != FsFat32) {
        error = ENOSYS;
        return false;
    }
    DriveScope scope(DriveIndex);
    if (!openFatVolume()) {
        error = EIO;
        return false;
    }
    cluster = static_cast<int64_t>(FatRunState.Boot.ClusterBytes());
    int64_t freeClusters = 0;
    for (uint32_t c = 2, last = maxFatCluster(); c <= last && c != 0; ++c)
        if (ReadFatEntry(1, c, false) == 0) ++freeClusters;
    closeFatVolume();
    freeBytes = freeClusters * cluster;
    return cluster > 0;
}

int TCleanThread::CreateFillerFile(const std::string& folder, int64_t number, bool fill, std::string& name) {
    const std::string digits = std::to_string(number);
    int fd = -1;
    // The longest name the folder takes: on FAT a long name fills up to 20
    // directory entries, and when it no longer fits a shorter one may.
    for (int n = 255 - int(digits.size()); n >= 0 && fd < 0; --n) {
        const std::string candidate = folder + "/" + std::string(size_t(n), '0') + digits;
        // Never opens a file that exists: a user's file of that name stays.
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name = candidate;
            break;
        }
        const int error = errno;
        // A create that failed half way (a FUSE driver that made the entry,
        // then could not open it) leaves the name behind: it was not there
        // before (that would have been EEXIST), so it goes again at once.
        struct stat st {};
        if (error != EEXIST && ::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::unlink(candidate.c_str()) != 0)
            fail(errno, "Cannot remove " + candidate);
        errno = error;
        // The folder is gone or nothing can be created at all; any other
        // refusal (a full folder: ENOSPC, or EPERM from some FUSE drivers)
        // may still take a shorter name.
        if (errno == ENOENT || errno == ENOTDIR || errno == EROFS || errno == ELOOP || errno == EMFILE ||
            errno == ENFILE)
            return -1;
    }
    if (fd < 0 || !fill) return fd;
    std::vector<uint8_t> buffer(static_cast<size_t>(FillBufferBytes), 0xFF);
    for (size_t chunk = buffer.size(); chunk >= 1024 && going(); chunk /= 2) {
        while (going()) {
            const int64_t put = writeSome(fd, buffer.data(), chunk);
            if (put == int64_t(chunk)) continue;
            if (!VolumeFull(put, chunk)) fail(errno, "Cannot write " + name);
            break;
        }
    }
    if (::fsync(fd) != 0) fail(errno, "Cannot write " + name + " to the disk");
    return fd;
}

void TCleanThread::DropFiles(std::vector<int>& fds, std::vector<std::string>& names, bool truncate) {
    for (size_t i = 0; i < names.size(); ++i) {
        const int fd = i < fds.size() ? fds[i] : -1;
        if (fd >= 0) {
            if (truncate && ::ftruncate(fd, 0) != 0) fail(errno, "Cannot truncate " + names[i]);
            // A driver that writes on close tells of a failed write here.
            if (::close(fd) != 0 && errno != EINTR) fail(errno, "Cannot close " + names[i]);
        }
        if (::unlink(names[i].c_str()) != 0 && errno != ENOENT) fail(errno, "Cannot remove " + names[i]);
    }
    fds.clear();
    names.clear();
}

void TCleanThread::FillFolder(const std::string& folder) {
    // The folder's names came off the disk: fill it only when it really lies
    // below the mount point (no link on the volume leads the fillers elsewhere).
    char* real = ::realpath(folder.c_str(), nullptr);
    char* mount = ::realpath(m_mountPoint.c_str(), nullptr);
    const std::string realFolder = real ? real : "", realMount = mount ? mount : "";
    std::free(real);
    std::free(mount);
    if (realMount.empty() || (realFolder != realMount && !realFolder.starts_with(realMount + "/"))) return;
    std::vector<int> fds;
    std::vector<std::string> names;
    for (int64_t k = 0; going(); ++k) {
        std::string name;
        const int fd = CreateFillerFile(folder, k, true, name);
        if (fd < 0) break;
        names.push_back(name);
        // A name is kept, not a descriptor: folders take thousands.
        if (::close(fd) != 0 && errno != EINTR) fail(errno, "Cannot close " + name);
    }
    for (const auto& n : names)
        if (::truncate(n.c_str(), 0) != 0 && errno != ENOENT) fail(errno, "Cannot truncate " + n);
    DropFiles(fds, names, false);
}

bool TCleanThread::FillFreeSpace(std::vector<int>& fillers, std::vector<std::string>& names) {
    int64_t freeBytes = 0, cluster = 0;
    int error = 0;
    if (!FreeSpace(freeBytes, cluster, error)) {
        postError(error, "Cannot read the free space of " + m_mountPoint);
        return false;
    }
    const int64_t fileCount = freeBytes / FillerFileBytes + (freeBytes % FillerFileBytes ? 1 : 0);
    int64_t remaining = freeBytes;
    const int64_t totalClusters = freeBytes / cluster;
    post(cnTotalClusters, totalClusters);
    m_lastPercent = 0;
    int64_t lastShare = -1;
    auto account = [&](int64_t put, int64_t& fileWritten) {
        remaining = std::max<int64_t>(remaining - put, 0);
        fileWritten += put;
        post(cnClustersDone, totalClusters - remaining / cluster);
        const int64_t share = freeBytes > 0 ? remaining * 100 / freeBytes : 0;
        if (share != lastShare) {
            lastShare = share;
            postPercent(100 - share);
        }
    };

    const std::vector<uint8_t> block(static_cast<size_t>(FillerBlockClusters * cluster), 0xFF);
    const int64_t blockSize = static_cast<int64_t>(block.size());
    for (int64_t j = 0; j < fileCount && going(); ++j) {
        std::string name;
        const int fd = CreateFillerFile(m_mountPoint, j, false, name);
        if (fd < 0) continue;
        fillers.push_back(fd);
        names.push_back(name);
        int64_t fileWritten = 0;
        bool full = false;
        do {
            const int64_t put = writeSome(fd, block.data(), block.size());
            if (put <= 0) {
                if (!VolumeFull(put, block.size())) fail(errno, "Cannot write " + name);
                full = true;
                break;
            }
            if (!going()) break;
            account(put, fileWritten);
            if (put < blockSize) full = true;
        } while (!full && fileWritten + blockSize <= FillerFileBytes && going());
        if (fileWritten + blockSize < FillerFileBytes) {
            // The disk is full before the file had its share: the last
            // clusters one at a time.
            while (going()) {
                const int64_t put = writeSome(fd, block.data(), size_t(cluster));
                if (put <= 0) {
                    if (!VolumeFull(put, size_t(cluster))) fail(errno, "Cannot write " + name);
                    break;
                }
                account(put, fileWritten);
                if (put < cluster) break;
            }
        }
        // The 0xFF must reach the disk before the file goes.
        if (::fsync(fd) != 0) fail(errno, "Cannot write " + name + " to the disk");
    }
    return !m_failed;
}

// ---- The procedures ----

void TCleanThread::WipeFreeSpace() {
    ProbeGeometry(DriveIndex);
    if (DriveIndex >= 0 && size_t(DriveIndex) < DriveList.size()) {
        const DriveInfo& probed = DriveList[size_t(DriveIndex)];
        m_drive.FsKind = probed.FsKind != FsNone ? probed.FsKind : m_drive.FsKind;
    }
    // The file system says how; volumes nothing is known of get the filler
    // files alone, as on FAT.
    const FileSystem* fs = fileSystemOfKind(m_drive.FsKind);
    const FreeSpaceWipe way = fs ? fs->clean.freeSpace : FreeSpaceWipe::Fat;
    if (way == FreeSpaceWipe::Ntfs)
        WipeFreeSpaceNtfs();
    else if (way == FreeSpaceWipe::Exfat)
        WipeFreeSpaceExfat();
    else if (way == FreeSpaceWipe::Fat || !fs->readsFiles())
        WipeFreeSpaceFat();
    else
        postError(0, std::string("Clean Drive does not wipe the free space of ") + fs->name + " volumes yet");
}

void TCleanThread::WipeFreeSpaceExfat() {
    if (m_mountPoint.empty()) return;
    std::vector<int> fillers;
    std::vector<std::string> fillerNames;
    const bool ok = FillFreeSpace(fillers, fillerNames);
    // The volume is full now: the folders' new entry sets can only take the
    // free slots of the clusters the folders have, the deleted sets among them.
    if (ok && going()) {
        ::sync(); // the raw reads below see what the mount wrote
        std::vector<std::string> folders{""}; // the root always
        const auto deleted = clean::exfatFoldersWithDeletedSets(OpenPath);
        if (!deleted) postError(0, "The deleted entries of " + OpenPath + " could not be listed");
        for (const std::string& path : deleted.value_or(std::vector<std::string>{})) {
            std::string relative;
            if (folderBelowMount("?:\\" + path, relative) &&
                std::find(folders.begin(), folders.end(), relative) == folders.end())
                folders.push_back(relative);
        }
        addParentFolders(folders);
        post(cnStageCount, int64_t(folders.size()));
        for (size_t m = 0; m < folders.size() && going(); ++m) {
            post(cnStage, int64_t(m + 1));
            FillFolder(m_mountPoint + folders[m]);
        }
    }
    DropFiles(fillers, fillerNames, true);
}

void TCleanThread::WipeFreeSpaceFat() {
    if (m_mountPoint.empty() || m_drive.ClusterSize == 0) return;
    std::vector<int> fillers, rootFds;
    std::vector<std::string> fillerNames, rootNames;
    bool ok = FillFreeSpace(fillers, fillerNames);
    const int64_t fileCount = int64_t(fillerNames.size());

    if (ok && going()) {
        // The root folder: its free entries, with names as long as they fit.
        post(cnStage, 0);
        for (int64_t k = 0; going(); ++k) {
            std::string name;
            const int fd = CreateFillerFile(m_mountPoint, fileCount + k, true, name);
            if (fd < 0) break;
            rootNames.push_back(name);
            if (::close(fd) != 0 && errno != EINTR) fail(errno, "Cannot close " + name);
        }
        DropFiles(rootFds, rootNames, false);
    }

    if (ok && going()) {
        ::sync(); // the raw reads below see what the mount wrote
        std::vector<std::string> folders; // below the mount point, "" for the root
        auto add = [&](const std::string& f) {
            if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
        };
        try {
            DriveScope scope(DriveIndex);
            ListFatDeletedEntries();
            for (const auto& f : FatRunState.CleanupFiles) {
                std::string rel;
                if (f && folderBelowMount(std::string(f->FolderPath.view()), rel)) add(rel);
            }
            FatRunState.CleanupFiles.clear();
            FatRunState.CleanupCount = 0;
            addParentFolders(folders);
        } catch (const std::exception& e) {
            // The folders found so far are still cleaned; the user learns
            // that the list is not whole.
            postError(0, std::string("The deleted entries of ") + OpenPath + " could not all be listed: " + e.what());
        }
        if (DriveIndex >= 0 && size_t(DriveIndex) < DriveList.size()) DriveList[size_t(DriveIndex)].clearFolders();
        post(cnStageCount, int64_t(folders.size()));
        for (size_t m = 0; m < folders.size() && going(); ++m) {
            post(cnStage, int64_t(m + 1));
            FillFolder(m_mountPoint + folders[m]);
        }
    }
    DropFiles(rootFds, rootNames, false);
    DropFiles(fillers, fillerNames, true);
}

void TCleanThread::WipeFreeSpaceNtfs() {
    if (m_mountPoint.empty() || m_drive.ClusterSize == 0) return;
    // No cluster-move call here: the free clusters get filler files of 0xFF
    // as on FAT, which go again before the record passes.
    std::vector<int> fillers;
    std::vector<std::string> fillerNames;
    const bool ok = FillFreeSpace(fillers, fillerNames);
    DropFiles(fillers, fillerNames, true);
    if (!ok || !going() || m_drive.FsKind != FsNtfs) return;

    // The file records of deleted files: as many new empty files as there are
    // deleted records take them over, twice, the second time with the
    // records the first pass added.
    auto counts = [&](int64_t& records, int64_t& deleted) {
        ::sync();
        DriveScope scope(DriveIndex);
        CountDeletedRecords(records, deleted);
    };
    auto recordPass = [&](int64_t count) {
        std::vector<int> none;
        std::vector<std::string> names;
        for (int64_t n = 0, made = 0; made < count && going() && n < count * 2 + 1000; ++n) {
            const std::string name = m_mountPoint + "/DELTMP" + std::to_string(n) + ".estmp";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                break;
            }
            names.push_back(name);
            if (::close(fd) != 0 && errno != EINTR) fail(errno, "Cannot close " + name);
            ++made;
        }
        DropFiles(none, names, false);
    };
    post(cnStage, 0);
    int64_t records1 = 0, deleted1 = 0;
    counts(records1, deleted1);
    if (!going()) return;
    recordPass(deleted1);
    if (!going()) return;
    post(cnStage, 0);
    int64_t records2 = 0, deleted2 = 0;
    counts(records2, deleted2);
    const int64_t extra = std::max(std::abs(records2 - records1), std::abs(deleted2 - deleted1));
    recordPass(deleted2 + extra);
    if (DriveIndex >= 0 && size_t(DriveIndex) < DriveList.size()) DriveList[size_t(DriveIndex)].clearFolders();
}

} // namespace rtv
