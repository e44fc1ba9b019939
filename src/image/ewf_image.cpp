// Evidence files (E01 and its segments E02…, Ex01) through libewf. Every chunk
// carries a checksum; a chunk whose checksum fails is reported as unreadable,
// like a bad sector of the disk it was taken from, never as good data.
#include "image/containers.h"
#include "image/library_device.h"

#include "common/byte_view.h"

#include <libewf.h>

#include <array>
#include <vector>

namespace rtv::image {
namespace {

RTV_IMAGE_LIBRARY(Ewf, libewf, libewf_handle, libewf_handle_read_random);

std::string baseName(const std::string& path) {
    return path.substr(folderOf(path).size());
}

// What is wrong with a set of segments libewf found damaged. Each segment
// of an E01 ends in a section descriptor of 76 bytes: "next" where another
// segment follows, "done" in the last one; a segment cut short ends in
// neither. Empty when the ends are as they should be (or the format, Ex01,
// ends its segments otherwise).
std::string segmentDamage(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        auto file = platform::openDevice(names[i]);
        std::array<uint8_t, 76> end{};
        std::array<uint8_t, 8> head{};
        if (!file || file->readAt(0, head) != int64_t(head.size()))
            return "segment " + baseName(names[i]) + " cannot be read";
        if (ByteView(head.data(), head.size()).equals(0, "EVF2")) return {};
        const bool whole = file->size() >= end.size() &&
                           file->readAt(file->size() - end.size(), end) == int64_t(end.size());
        const ByteView section(end.data(), end.size());
        if (whole && section.equals(0, std::string_view("next\0", 5))) {
            if (i + 1 == names.size())
                return "the segment after " + baseName(names[i]) + " is missing";
            continue;
        }
        if (whole && section.equals(0, std::string_view("done\0", 5))) continue;
        return "segment " + baseName(names[i]) + " is cut short";
    }
    return {};
}

class EwfDevice final : public HandleDevice<Ewf> {
  public:
    // An evidence file has no parent: `depth` is always 0.
    bool open(const std::string& path, std::string& error, int /*depth*/) {
        libewf_error_t* e = nullptr;
        // Every segment (E01, E02, …) from the name of any one of them; a
        // file whose name does not follow the segment scheme is opened alone.
        char** globbed = nullptr;
        int count = 0;
        std::vector<std::string> names{path};
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &globbed, &count, &e) ==
                1 &&
            count > 0) {
            names.assign(globbed, globbed + count);
            libewf_glob_free(globbed, count, nullptr);
        }
        libewf_error_free(&e);
        std::vector<char*> segments;
        for (std::string& name : names)
            segments.push_back(name.data());
        if (libewf_handle_initialize(&m_handle, &e) != 1 ||
            libewf_handle_open(m_handle, segments.data(), int(segments.size()), LIBEWF_OPEN_READ,
                               &e) != 1) {
            const std::string damage = segmentDamage(names);
            error = "the evidence file could not be opened: " +
                    (damage.empty() ? errorText(e) : damage);
            libewf_error_free(&e);
            return false;
        }
        if (libewf_handle_segment_files_corrupted(m_handle, nullptr) == 1) {
            const std::string damage = segmentDamage(names);
            error = "the evidence file is damaged: " +
                    (damage.empty() ? "a segment is corrupt" : damage);
            return false;
        }
        size64_t mediaSize = 0;
        uint32_t bytesPerSector = 0;
        if (libewf_handle_get_media_size(m_handle, &mediaSize, &e) != 1 ||
            libewf_handle_get_bytes_per_sector(m_handle, &bytesPerSector, &e) != 1) {
            error = "the evidence file's media values could not be read: " + errorText(e);
            return false;
        }
        m_size = mediaSize;
        m_sectorSize = bytesPerSector ? bytesPerSector : 512;
        return true;
    }

  protected:
    int64_t readLocked(uint64_t offset, std::span<uint8_t> dst) override {
        const int64_t got = HandleDevice::readLocked(offset, dst);
        if (got < 0 || overlapsChecksumError(offset, uint64_t(got))) return -1;
        return got;
    }

  private:
    // True when [offset, offset + length) touches a chunk whose checksum
    // failed. libewf records such chunks as it reads them (and hands out
    // their bytes all the same).
    bool overlapsChecksumError(uint64_t offset, uint64_t length) {
        uint32_t count = 0;
        if (libewf_handle_get_number_of_checksum_errors(m_handle, &count, nullptr) != 1 ||
            count == 0)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t first = 0, sectors = 0;
            if (libewf_handle_get_checksum_error(m_handle, i, &first, &sectors, nullptr) != 1)
                continue;
            const uint64_t start = first * m_sectorSize, end = start + sectors * m_sectorSize;
            if (start < offset + length && offset < end) return true;
        }
        return false;
    }
};

} // namespace

platform::DevicePtr openEwf(const std::string& path, std::string& error) {
    return openAsDevice<EwfDevice>(path, error);
}

} // namespace rtv::image
