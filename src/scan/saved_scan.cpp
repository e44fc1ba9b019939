/*
 * Saves the scan results to a file of one JSON object per line and loads them back. saveScan
 * writes a head line with counts and settings, then drive, folder, extension record and file
 * lines, in that order. loadScan reads them in the same order and takes exactly as many of each as
 * the head counts, refusing a short file or one with lines left over. Each drive is tied to its
 * device by a SourceIdentity: its size plus SHA-256 of its first and last mebibyte. The identity
 * is taken at save and checked again at load before the current results are cleared. Loading
 * rebuilds the shared DriveList and FoundFiles, and any failure after that clears them again.
 */
#include "scan/saved_scan.h"

#include "common/drive_info.h"
#include "common/records.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "platform/device.h"
#include "platform/sha256.h"
#include "platform/system.h"
#include "scan/categorization.h"
#include "scan/result_list.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

namespace rtv {

namespace {

using Json = nlohmann::ordered_json;

// Both the span hashed at each end of a device and the largest read buffer hashRange allocates.
constexpr uint64_t IdentityBytes = uint64_t(1) << 20;
// No line a saved scan writes comes near this (an extension record is a few
// KiB as hex); a longer one is damage, not something to read into memory.
constexpr size_t MaxLineBytes = size_t(1) << 24;

// Reads the range in chunks of at most 1 MiB. A read returning zero or an error fails the whole
// hash rather than hashing a short range. A length of zero reads nothing and yields the hash of no
// input.
bool hashRange(platform::Device& dev, uint64_t offset, uint64_t length, std::string& out) {
    platform::Sha256 hash;
    // The buffer is no larger than the range, so a tiny device gets a tiny buffer.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(length, IdentityBytes)));
    uint64_t done = 0;
    while (done < length) {
        const size_t want = size_t(std::min<uint64_t>(length - done, buf.size()));
        const int64_t got = dev.readAt(offset + done, std::span<uint8_t>(buf.data(), want));
        if (got <= 0) return false;
        hash.update(buf.data(), size_t(got));
        done += uint64_t(got);
    }
    out = hash.finishHex();
    return true;
}

// dump(-1) writes compact JSON with control characters escaped, so each object is exactly one line
// and readLine can split the file on newlines.
std::string line(const Json& j) {
    // Names are UTF-8 already; a stray byte becomes U+FFFD rather than stop the save.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The fields a scan may set on a drive (the DeepScan's geometry, say), which
// the writers read again when the files are recovered.
Json driveLine(const DriveInfo& d, int index, const SourceIdentity& id) {
    Json j;
    j["type"] = "drive";
    j["drive"] = index;
    j["display_name"] = d.DisplayName;
    j["device"] = d.deviceName();
    j["volume_name"] = d.VolumeName;
    j["device_path"] = d.DevicePath;
    j["parent"] = d.Parent;
    j["letter"] = std::string(1, d.DriveLetter);
    j["identity"] = {{"size", id.size}, {"head_sha256", id.headSha256}, {"tail_sha256", id.tailSha256}};
    j["disk_number"] = d.DiskNumber;
    j["disk_offset"] = d.DiskOffset;
    j["disk_length"] = d.DiskLength;
    j["drive_type"] = d.DriveType;
    j["start_offset"] = d.StartOffset;
    j["end_offset"] = d.EndOffset;
    j["size_mb"] = d.SizeMB;
    j["fs_kind"] = d.FsKind;
    j["fs_name"] = d.FsName;
    j["cluster_size"] = d.ClusterSize;
    j["volume_size"] = d.VolumeSize;
    j["free_size"] = d.FreeSize;
    j["sector_size"] = d.SectorSize;
    j["sector_count"] = d.SectorCount;
    j["mft_record_count"] = d.MftRecordCount;
    j["fat_cluster_count"] = d.FatClusterCount;
    j["fat_sectors_per_cluster"] = d.FatSectorsPerCluster;
    j["fat_first_data_sector"] = d.FatFirstDataSector;
    j["fat_root_cluster"] = d.FatRootCluster;
    j["fat_count"] = d.FatCount;
    j["fat_reserved_sectors"] = d.FatReservedSectors;
    j["fat_sectors_per_fat"] = d.FatSectorsPerFat;
    j["fat_boot_valid"] = d.FatBootValid;
    j["ntfs_boot_valid"] = d.NtfsBootValid;
    j["ntfs_cluster_count"] = d.NtfsClusterCount;
    j["ntfs_sectors_per_cluster"] = d.NtfsSectorsPerCluster;
    j["mft_record_size"] = d.MftRecordSize;
    j["ntfs_mft_cluster"] = d.NtfsMftCluster;
    return j;
}

// Null marks a time that was not finite when saved; it comes back as NaN.
double timeOrNull(const Json& v) {
    return v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.get<double>();
}

// Two lowercase digits per byte, high nibble first. For example, {0x1f, 0x0a} becomes "1f0a".
std::string hexOf(const std::vector<uint8_t>& bytes) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
    return out;
}

// Odd lengths are refused, and either case is accepted, so "1F" gives 0x1f. On a bad digit it
// returns false with `out` already resized and partly filled.
bool bytesOfHex(const std::string& hex, std::vector<uint8_t>& out) {
    if (hex.size() % 2) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    out.resize(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// A whole number of the field `name` within [lo, hi]; throws (a damaged
// line) otherwise.
template <typename T>
T number(const Json& j, const char* name, int64_t lo = std::numeric_limits<T>::min(),
         int64_t hi = int64_t(std::numeric_limits<T>::max())) {
    // at throws when the field is missing. A float is refused even if whole (2.0), as is any value
    // outside [lo, hi].
    const Json& v = j.at(name);
    if (!v.is_number_integer()) throw std::invalid_argument(std::string("\"") + name + "\" is not a whole number");
    const int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) throw std::invalid_argument(std::string("\"") + name + "\" is out of range");
    return T(n);
}

std::string textField(const Json& j, const char* name) { return j.at(name).get<std::string>(); }

// Anything but exactly one byte, including an empty string, becomes '?'.
char letterOf(const Json& j) {
    const std::string s = textField(j, "letter");
    return s.size() == 1 ? s[0] : '?';
}

// Reads one line of at most MaxLineBytes; false at the end of the file or
// with `tooLong` set.
bool readLine(std::FILE* f, std::string& out, bool& tooLong) {
    // Reads in 64 KiB pieces and strips the newline. The length is checked after each piece, so a
    // line may run up to one buffer past MaxLineBytes before it is refused.
    out.clear();
    tooLong = false;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, f)) {
        out += buf;
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
            return true;
        }
        if (out.size() > MaxLineBytes) {
            tooLong = true;
            return false;
        }
    }
    // A last line with no newline still counts; nothing read at all means the end of the file.
    return !out.empty();
}

// Geometry no file system has, refused so that a made-up saved scan cannot
// size the writers' buffers: the limits of the boot sectors the engines read.
constexpr int64_t MaxSectorBytes = 4096;
constexpr int64_t MaxSectorsPerCluster = 4096;    // 2 MiB clusters of 512-byte sectors
constexpr int64_t MaxClusterBytes = 32 << 20;     // exFAT's largest
// Cap on an MFT record's size.
constexpr int64_t MaxRecordBytes = 64 << 10;

// Only values within what a boot sector can say come back.
void restoreDrive(DriveInfo& d, const Json& j) {
    // Counts, offsets and sizes the writers rely on get a lower bound of 0, and sector, cluster
    // and record sizes get the caps above. Other fields need only fit their type. A throw leaves
    // `d` partly overwritten.
    d.DiskNumber = number<uint32_t>(j, "disk_number");
    d.DiskOffset = number<int64_t>(j, "disk_offset");
    d.DiskLength = number<int64_t>(j, "disk_length");
    d.DriveType = number<int32_t>(j, "drive_type");
    d.StartOffset = number<int64_t>(j, "start_offset", 0);
    d.EndOffset = number<int64_t>(j, "end_offset", 0);
    // Any number is accepted for the size in megabytes.
    d.SizeMB = j.at("size_mb").get<double>();
    d.FsKind = number<uint8_t>(j, "fs_kind");
    d.FsName = textField(j, "fs_name");
    d.ClusterSize = number<int32_t>(j, "cluster_size", 0, MaxClusterBytes);
    d.VolumeSize = number<int64_t>(j, "volume_size", 0);
    d.FreeSize = number<int64_t>(j, "free_size");
    d.SectorSize = number<uint32_t>(j, "sector_size", 0, MaxSectorBytes);
    d.SectorCount = number<int64_t>(j, "sector_count", 0);
    d.MftRecordCount = number<int32_t>(j, "mft_record_count", 0);
    d.FatClusterCount = number<int64_t>(j, "fat_cluster_count", 0);
    d.FatSectorsPerCluster = number<uint32_t>(j, "fat_sectors_per_cluster", 0, MaxSectorsPerCluster);
    d.FatFirstDataSector = number<uint32_t>(j, "fat_first_data_sector");
    d.FatRootCluster = number<uint32_t>(j, "fat_root_cluster");
    d.FatCount = number<uint8_t>(j, "fat_count");
    d.FatReservedSectors = number<uint16_t>(j, "fat_reserved_sectors");
    d.FatSectorsPerFat = number<uint32_t>(j, "fat_sectors_per_fat");
    d.FatBootValid = j.at("fat_boot_valid").get<bool>();
    d.NtfsBootValid = j.at("ntfs_boot_valid").get<bool>();
    d.NtfsClusterCount = number<int64_t>(j, "ntfs_cluster_count", 0);
    d.NtfsSectorsPerCluster = number<uint32_t>(j, "ntfs_sectors_per_cluster", 0, MaxSectorsPerCluster);
    d.MftRecordSize = number<uint32_t>(j, "mft_record_size", 0, MaxRecordBytes);
    d.NtfsMftCluster = number<int64_t>(j, "ntfs_mft_cluster");
}

} // namespace

// The head hash covers the first min(size, 1 MiB) bytes and the tail hash the last as many. For
// example, a 3 MiB device hashes [0, 1 MiB) and [2 MiB, 3 MiB). A device under 1 MiB has both
// hashes over the whole device, so they are equal.
bool sourceIdentity(const std::string& deviceName, SourceIdentity& out, std::string& why) {
    int error = 0;
    const platform::DevicePtr dev = platform::openDevice(deviceName, &error);
    if (!dev) {
        why = "cannot open " + deviceName + ": " + platform::errorText(error);
        return false;
    }
    out.size = dev->size();
    const uint64_t head = std::min(out.size, IdentityBytes);
    if (!hashRange(*dev, 0, head, out.headSha256) ||
        !hashRange(*dev, out.size - std::min(out.size, IdentityBytes), std::min(out.size, IdentityBytes),
                   out.tailSha256)) {
        why = "cannot read " + deviceName + ": " + platform::errorText(dev->lastError());
        return false;
    }
    return true;
}

// Returns an empty string on success and a message otherwise. Only drives holding at least one
// listed file are saved, renumbered in DriveList order. For example, with files on drives 0 and 2
// of three, savedIndex ends as {0, -1, 1}.
std::string saveScan(const std::string& path, const std::string& engine) {
    // The drives the files come from, in the order of the drive list.
    std::vector<int> savedIndex(DriveList.size(), -1);
    // A file whose DriveIndex lies outside DriveList is skipped here, in the count and in the file
    // lines alike, so the head's count matches the lines written.
    for (int32_t i = 0; i < FoundCount; ++i)
        if (const FileInfo* f = FoundFiles[size_t(i)]; f && f->DriveIndex < DriveList.size())
            savedIndex[f->DriveIndex] = 0;
    std::vector<const DriveInfo*> drives;
    size_t folders = 0, extensions = 0;
    for (size_t d = 0; d < DriveList.size(); ++d) {
        if (savedIndex[d] < 0) continue;
        savedIndex[d] = int(drives.size());
        drives.push_back(&DriveList[d]);
        folders += DriveList[d].Folders.size();
        if (DriveList[d].ExtensionRecords) extensions += DriveList[d].ExtensionRecords->size();
    }
    // Identities are taken before the output is opened, so an unreadable drive stops the save
    // before any file is created.
    std::vector<SourceIdentity> ids(drives.size());
    for (size_t k = 0; k < drives.size(); ++k) {
        std::string why;
        if (!sourceIdentity(drives[k]->deviceName(), ids[k], why)) return why;
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out) return "cannot create " + path + ": " + platform::errorText(errno);
    std::string block;
    bool ok = true;
    // Lines are gathered and written once 1 MiB has built up. After a failed write `ok` stays
    // false, and the short-circuit skips every later write.
    auto put = [&](const Json& j) {
        block += line(j);
        if (block.size() >= (size_t(1) << 20)) {
            ok = ok && std::fwrite(block.data(), 1, block.size(), out.get()) == block.size();
            block.clear();
        }
    };

    Json head;
    head["format"] = SavedScanFormat;
    head["version"] = SavedScanVersion;
    head["program"] = std::string("retrovo ") + RETROVO_VERSION;
    const int64_t now = int64_t(std::time(nullptr));
    // Seconds since the epoch are shifted by the local UTC offset and turned into days for
    // isoDateText, so the saved date is local time.
    head["saved"] = isoDateText(double(now + platform::utcOffsetAt(now)) / 86400.0 + 25569.0);
    head["engine"] = engine;
    head["settings"] = {{"check_file_type", Settings.CheckFileType},
                        {"detect_zero_sized", Settings.DetectZeroSized},
                        {"detect_existing", Settings.DetectExisting},
                        {"deep_scan_tuning", Settings.DeepScanTuning},
                        {"smart_scan_mask", Settings.SmartScanMask},
                        {"fat_optimization", Settings.FatOptimization}};
    // These counts must equal the lines written below, because loadScan reads exactly that many of
    // each type.
    head["drives"] = drives.size();
    head["folders"] = folders;
    head["extension_records"] = extensions;
    int32_t files = 0;
    for (int32_t i = 0; i < FoundCount; ++i)
        if (const FileInfo* f = FoundFiles[size_t(i)]; f && f->DriveIndex < DriveList.size()) ++files;
    head["files"] = files;
    put(head);

    // Each drive line carries its position k, which loadScan checks against the order it reads
    // them in.
    for (size_t k = 0; k < drives.size(); ++k) put(driveLine(*drives[k], int(k), ids[k]));
    for (size_t k = 0; k < drives.size(); ++k)
        for (const FolderInfo& fo : drives[k]->Folders) {
            Json j;
            j["type"] = "folder";
            // Folders and extension records name the saved drive number k, not the DriveList
            // index.
            j["drive"] = k;
            j["no"] = fo.FolderNo;
            j["parent"] = fo.ParentNo;
            j["name"] = std::string(fo.Name.view());
            j["fs_kind"] = fo.FsKind;
            j["letter"] = std::string(1, fo.DriveLetter);
            j["deleted"] = fo.Deleted != 0;
            j["recycle_bin"] = fo.IsRecycleBin != 0;
            j["first_cluster"] = fo.FirstCluster;
            put(j);
        }
    for (size_t k = 0; k < drives.size(); ++k)
        if (drives[k]->ExtensionRecords)
            for (const NtfsExtensionRecord& e : *drives[k]->ExtensionRecords) {
                Json j;
                j["type"] = "extension_record";
                j["drive"] = k;
                j["record"] = e.RecordNo;
                j["base"] = e.BaseRecord;
                j["data_size"] = e.DataSize;
                j["bytes"] = hexOf(e.Record);
                put(j);
            }
    for (int32_t i = 0; i < FoundCount; ++i) {
        const FileInfo* f = FoundFiles[size_t(i)];
        if (!f || f->DriveIndex >= DriveList.size()) continue;
        Json j;
        j["type"] = "file";
        // Never -1 here: every drive with a listed file was given a saved number above.
        j["drive"] = savedIndex[f->DriveIndex];
        j["engine_kind"] = f->EngineKind;
        j["letter"] = std::string(1, f->DriveLetter);
        j["folder"] = std::string(f->FolderPath.view());
        j["name"] = std::string(f->FileName.view());
        j["size"] = f->FileSize;
        j["status"] = f->Status;
        j["rating_reason"] = f->RatingReason;
        // Written only when details exist; loadScan reads "taken" only for files whose reason is
        // ReasonClustersTaken.
        if (const auto t = takenClustersOf(*f)) j["taken"] = {t->Taken, t->Total, t->By};
        j["exists"] = f->Exists != 0;
        j["has_data"] = f->HasData;
        j["encrypted"] = f->Encrypted;
        j["non_resident"] = f->NonResident;
        // Only a Checked value of exactly 1 saves as true.
        j["checked"] = f->Checked == 1;
        j["record"] = f->RecordNo;
        j["parent"] = f->ParentNo;
        j["entry_offset"] = f->EntryOffset;
        j["start_pos"] = f->StartPos;
        j["entry_pos"] = f->EntryPos;
        j["record_sector"] = f->RecordSector;
        // JSON has no NaN or infinity, so a time that is not finite is written as null.
        j["created"] = std::isfinite(f->Created) ? Json(f->Created) : Json(nullptr);
        j["modified"] = std::isfinite(f->Modified) ? Json(f->Modified) : Json(nullptr);
        Json refs = Json::array();
        for (int64_t r : f->DataRecords) refs.push_back(r);
        j["data_records"] = std::move(refs);
        put(j);
    }
    // Writes whatever is left below the 1 MiB threshold.
    ok = ok && std::fwrite(block.data(), 1, block.size(), out.get()) == block.size();
    // fclose can fail while flushing buffered data, so its result counts. release() stops the
    // unique_ptr from closing the file a second time.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) return "cannot write " + path + " (disk full?)";
    return {};
}

// The head is checked, then every drive's identity, before any current result is touched. Only
// then is everything cleared and rebuilt from the lines.
LoadedScan loadScan(const std::string& path) {
    LoadedScan result;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        result.why = "cannot open " + path + ": " + platform::errorText(errno);
        return result;
    }
    // Resets the result so that a refusal returns only the reason, not an engine name or count
    // filled in earlier.
    auto refuse = [&](const std::string& why) {
        result = LoadedScan{};
        result.why = path + ": " + why;
        return result;
    };
    std::string text;
    bool tooLong = false;
    Json head;
    // With exceptions off, text that is not JSON parses to a value that is not an object, so it is
    // refused the same way as a wrong format.
    if (!readLine(in.get(), text, tooLong) || !(head = Json::parse(text, nullptr, false)).is_object() ||
        !head.contains("format") || head["format"] != SavedScanFormat)
        return refuse("not a saved scan");
    if (!head.contains("version") || !head["version"].is_number_integer())
        return refuse("a saved scan without a version");
    // Only the exact version is read; older and newer ones are refused alike.
    if (head["version"] != SavedScanVersion)
        return refuse("a saved scan of version " + head["version"].dump() + "; this program reads version " +
                      std::to_string(SavedScanVersion));

    int64_t lineNo = 1;
    std::vector<int> driveIndex; // saved drive -> DriveList index
    std::vector<std::shared_ptr<std::vector<NtfsExtensionRecord>>> extensions;
    try {
        // Drives are capped at RemovedDriveIndex. Files are capped at INT32_MAX because FoundCount
        // is a 32-bit count.
        const int64_t drives = number<int64_t>(head, "drives", 0, RemovedDriveIndex);
        const int64_t folders = number<int64_t>(head, "folders", 0);
        const int64_t extensionCount = number<int64_t>(head, "extension_records", 0);
        const int64_t files = number<int64_t>(head, "files", 0, INT32_MAX);
        result.engine = head.at("engine").get<std::string>();

        // Reads the next line and requires a JSON object of the given type. Each failure throws,
        // and the catch below reports it with lineNo.
        auto next = [&](const char* type) {
            ++lineNo;
            if (!readLine(in.get(), text, tooLong))
                throw std::invalid_argument(tooLong ? "line too long" : "the file ends early");
            Json j = Json::parse(text, nullptr, false);
            if (!j.is_object()) throw std::invalid_argument("not a JSON object");
            if (!j.contains("type") || j["type"] != type)
                throw std::invalid_argument(std::string("a ") + type + " line was expected");
            return j;
        };
        // Maps a line's saved drive number to its DriveList index. With no drives the upper bound
        // is -1, so any folder, extension or file line is refused.
        auto savedDrive = [&](const Json& j) { return driveIndex[number<size_t>(j, "drive", 0, int64_t(driveIndex.size()) - 1)]; };

        // The drives first: nothing is replaced before every one of them is
        // known to be the disk the scan was saved from.
        std::vector<std::pair<Json, SourceIdentity>> saved;
        for (int64_t k = 0; k < drives; ++k) {
            Json j = next("drive");
            // Drive lines must come numbered 0, 1, 2, … in order.
            if (number<int64_t>(j, "drive") != k) throw std::invalid_argument("drives out of order");
            const Json& id = j.at("identity");
            // The size must fit int64, the largest the range check can hold.
            SourceIdentity want{number<uint64_t>(id, "size", 0, INT64_MAX), textField(id, "head_sha256"),
                                textField(id, "tail_sha256")};
            const std::string device = textField(j, "device");
            SourceIdentity have;
            std::string why;
            // A refusal here returns without clearing, since nothing has been replaced yet.
            if (!sourceIdentity(device, have, why)) return refuse(why);
            if (!(have == want))
                return refuse("the drive " + textField(j, "display_name") + " (" + device +
                              ") is not the disk this scan was saved from: its " +
                              (have.size != want.size ? "size" : "first or last mebibyte") + " differs");
            saved.emplace_back(std::move(j), want);
        }

        // Reached only when every saved drive matched its device.
        ClearResults();
        for (auto& [j, id] : saved) {
            const std::string device = textField(j, "device");
            int found = -1;
            // A drive is matched by device name; if several share the name, the last one wins.
            for (size_t d = 0; d < DriveList.size(); ++d)
                if (DriveList[d].deviceName() == device) found = int(d);
            if (found < 0) {
                // A device not in the list is added as a new drive, but only while the list stays
                // below RemovedDriveIndex.
                if (DriveList.size() >= RemovedDriveIndex) throw std::invalid_argument("too many drives");
                DriveInfo d;
                d.VolumeName = textField(j, "volume_name");
                d.DevicePath = textField(j, "device_path");
                d.DisplayName = textField(j, "display_name");
                d.Parent = textField(j, "parent");
                d.DriveLetter = letterOf(j);
                d.Index = int32_t(DriveList.size());
                DriveList.push_back(std::move(d));
                found = int(DriveList.size()) - 1;
            }
            restoreDrive(DriveList[size_t(found)], j);
            // Clearing first makes the saved folders and extension records replace the drive's own
            // rather than add to them.
            DriveList[size_t(found)].clearFolders();
            DriveList[size_t(found)].ExtensionRecords.reset();
            driveIndex.push_back(found);
        }
        for (int64_t k = 0; k < folders; ++k) {
            const Json j = next("folder");
            DriveInfo& d = DriveList[size_t(savedDrive(j))];
            FolderInfo fo;
            fo.FolderNo = number<int32_t>(j, "no");
            fo.ParentNo = number<int32_t>(j, "parent");
            fo.Name = textField(j, "name");
            fo.FsKind = number<uint8_t>(j, "fs_kind");
            fo.DriveLetter = letterOf(j);
            fo.Deleted = j.at("deleted").get<bool>() ? 1 : 0;
            fo.IsRecycleBin = j.at("recycle_bin").get<bool>() ? 1 : 0;
            fo.FirstCluster = number<uint32_t>(j, "first_cluster");
            d.Folders.push_back(std::move(fo));
        }
        for (int64_t k = 0; k < extensionCount; ++k) {
            const Json j = next("extension_record");
            DriveInfo& d = DriveList[size_t(savedDrive(j))];
            NtfsExtensionRecord e;
            e.RecordNo = number<uint32_t>(j, "record");
            e.BaseRecord = number<uint32_t>(j, "base");
            e.DataSize = number<int64_t>(j, "data_size", 0);
            if (!bytesOfHex(textField(j, "bytes"), e.Record)) throw std::invalid_argument("\"bytes\" is not hex");
            if (!d.ExtensionRecords) d.ExtensionRecords = std::make_shared<std::vector<NtfsExtensionRecord>>();
            d.ExtensionRecords->push_back(std::move(e));
        }
        // Run once all folders are in, on every drive in the list.
        for (auto& d : DriveList) d.rebuildFolderIndex();
        for (int64_t k = 0; k < files; ++k) {
            const Json j = next("file");
            // FoundCount is raised only after the whole line has been read; a throw before that is
            // followed by ClearResults.
            FileInfo* f = AddFoundFile();
            f->DriveIndex = uint8_t(savedDrive(j));
            f->EngineKind = number<uint8_t>(j, "engine_kind");
            f->DriveLetter = letterOf(j);
            f->FolderPath = textField(j, "folder");
            f->FileName = textField(j, "name");
            f->FileSize = number<int64_t>(j, "size", 0);
            // Status must lie between StatusUnknown and StatusExcellent, and the reason between
            // ReasonNone and ReasonFragmented.
            f->Status = number<int8_t>(j, "status", StatusUnknown, StatusExcellent);
            f->RatingReason = number<uint8_t>(j, "rating_reason", ReasonNone, ReasonFragmented);
            if (f->RatingReason == ReasonClustersTaken) {
                const Json& t = j.at("taken");
                if (!t.is_array() || t.size() != 3) throw std::invalid_argument("\"taken\" is not [taken, total, by]");
                setTakenClusters(*f, {t[0].get<int64_t>(), t[1].get<int64_t>(), t[2].get<std::string>()});
            }
            f->Exists = j.at("exists").get<bool>() ? 1 : 0;
            f->HasData = number<uint8_t>(j, "has_data");
            f->Encrypted = number<uint8_t>(j, "encrypted");
            f->NonResident = number<uint8_t>(j, "non_resident");
            f->Checked = j.at("checked").get<bool>() ? 1 : 0;
            f->RecordNo = number<int32_t>(j, "record");
            f->ParentNo = number<int32_t>(j, "parent");
            f->EntryOffset = number<int32_t>(j, "entry_offset");
            f->StartPos = number<int64_t>(j, "start_pos");
            f->EntryPos = number<int64_t>(j, "entry_pos");
            f->RecordSector = number<int64_t>(j, "record_sector");
            f->Created = timeOrNull(j.at("created"));
            f->Modified = timeOrNull(j.at("modified"));
            for (const Json& r : j.at("data_records")) f->DataRecords.push_back(r.get<int64_t>());
            ++FoundCount;
        }
        ++lineNo;
        // After the counted lines, any further line, or one too long to read, means the counts and
        // the file disagree.
        if (readLine(in.get(), text, tooLong) || tooLong) throw std::invalid_argument("more lines than it counts");
    } catch (const std::exception& e) {
        // Drops whatever part of the scan was loaded before the damage.
        ClearResults();
        return refuse("damaged at line " + std::to_string(lineNo) + ": " + e.what());
    }
    // Checked files add up their sizes for the selection total, with negative sizes counted as
    // zero.
    CategorizeFiles();
    ListState.SelectedSize = 0;
    for (int32_t i = 0; i < FoundCount; ++i)
        if (const FileInfo* f = FoundFiles[size_t(i)]; f->Checked == 1)
            ListState.SelectedSize += uint64_t(std::max<int64_t>(f->FileSize, 0));
    result.ok = true;
    result.files = FoundCount;
    return result;
}

} // namespace rtv
