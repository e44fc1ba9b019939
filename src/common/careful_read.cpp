#include "common/careful_read.h"

#include "common/status.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace rtv {

namespace {

// Bad sectors per device: start sector -> end sector (exclusive), merged.
using SectorRanges = std::map<uint64_t, uint64_t>;

// The sectors found unreadable in this run, per device, shared by every
// reader and thread.
struct BadSectorMemory {
    std::mutex mutex;
    std::map<std::string, SectorRanges> byDevice;
    uint64_t count = 0; // distinct sectors over all devices
    std::set<std::string> notices;
};
BadSectorMemory g_badSectors;
thread_local uint64_t t_delivered = 0;

// A failed piece of at most this many sectors is tried sector by sector;
// larger ones are halved first, so one bad sector in a large read costs a
// handful of reads, not one per sector.
constexpr uint64_t SectorBySector = 8;

std::string memoryKey(const std::string& key, const platform::Device& device) {
    return key + "#" + std::to_string(device.size());
}

// Adds [first, end) to the ranges; returns how many sectors were new, and
// the first of them in `firstNew`.
uint64_t remember(SectorRanges& ranges, uint64_t first, uint64_t end, uint64_t& firstNew) {
    uint64_t added = 0;
    auto it = ranges.upper_bound(first);
    if (it != ranges.begin()) --it;
    uint64_t s = first;
    while (s < end) {
        // Skip over ranges already known.
        while (it != ranges.end() && it->second <= s) ++it;
        if (it != ranges.end() && it->first <= s) {
            s = it->second;
            continue;
        }
        const uint64_t stop = it == ranges.end() ? end : std::min(end, it->first);
        if (!added) firstNew = s;
        added += stop - s;
        s = stop;
    }
    // Merge everything that touches [first, end) into one range.
    uint64_t lo = first, hi = end;
    it = ranges.upper_bound(first);
    if (it != ranges.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= first) it = prev;
    }
    while (it != ranges.end() && it->first <= hi) {
        lo = std::min(lo, it->first);
        hi = std::max(hi, it->second);
        it = ranges.erase(it);
    }
    ranges.emplace(lo, hi);
    return added;
}

class Reader {
public:
    Reader(platform::Device& device, uint64_t offset, std::span<uint8_t> dst, uint64_t sectorSize)
        : m_device(device), m_offset(offset), m_dst(dst), m_ss(sectorSize) {}

    // Reads [rel, rel + len) of the buffer. False once the device has ended.
    bool read(size_t rel, size_t len) {
        while (len > 0) {
            const int64_t got = m_device.readAt(m_offset + rel, m_dst.subspan(rel, len));
            if (got > 0) {
                // A short read: what arrived is good; go on after it.
                const size_t n = std::min<size_t>(size_t(got), len);
                rel += n;
                len -= n;
                m_delivered = std::max(m_delivered, rel);
                continue;
            }
            if (got == 0) {
                // Nothing at all where the device says it has bytes: a
                // device of unknown size has ended; any other fails here.
                if (m_device.size() == 0) return false;
            }
            if (m_device.lastError()) m_error = m_device.lastError();
            return split(rel, len);
        }
        return true;
    }

    size_t delivered() const { return m_delivered; }
    int error() const { return m_error; }
    std::vector<ByteRange> bad;

    void markBad(size_t rel, size_t len) {
        std::memset(m_dst.data() + rel, 0, len);
        if (!bad.empty() && bad.back().end == rel)
            bad.back().end = rel + len;
        else
            bad.push_back({rel, rel + len});
        m_delivered = std::max(m_delivered, rel + len);
    }

private:
    // A failed piece: halves, then single sectors.
    bool split(size_t rel, size_t len) {
        const uint64_t first = (m_offset + rel) / m_ss;
        const uint64_t last = (m_offset + rel + len - 1) / m_ss;
        if (first == last) {
            markBad(rel, len);
            return true;
        }
        if (last - first + 1 <= SectorBySector) {
            for (uint64_t s = first; s <= last; ++s) {
                // The first sector may begin before the buffer does.
                const uint64_t sectorStart = s * m_ss;
                const size_t from =
                    std::max<size_t>(rel, sectorStart > m_offset ? size_t(sectorStart - m_offset) : 0);
                const size_t to = std::min<size_t>(rel + len, size_t((s + 1) * m_ss - m_offset));
                const int64_t got = m_device.readAt(m_offset + from, m_dst.subspan(from, to - from));
                if (got == int64_t(to - from)) {
                    m_delivered = std::max(m_delivered, to);
                } else if (got == 0 && m_device.size() == 0) {
                    return false;
                } else if (got > 0) {
                    // Part of a sector: keep going with the rest of it.
                    if (!read(from, to - from)) return false;
                } else {
                    markBad(from, to - from);
                }
            }
            return true;
        }
        const uint64_t mid = first + (last - first + 1) / 2;
        const size_t midRel = size_t(mid * m_ss - m_offset);
        return read(rel, midRel - rel) && read(midRel, rel + len - midRel);
    }

    platform::Device& m_device;
    uint64_t m_offset;
    std::span<uint8_t> m_dst;
    uint64_t m_ss;
    size_t m_delivered = 0;
    int m_error = 0;
};

} // namespace

CarefulRead readCarefully(platform::Device& device, const std::string& deviceKey, uint64_t offset,
                          std::span<uint8_t> dst, uint32_t sectorSize) {
    CarefulRead result;
    const uint64_t ss = sectorSize ? sectorSize : 512;
    const uint64_t size = device.size();
    size_t limit = dst.size();
    if (size != 0) limit = offset >= size ? 0 : size_t(std::min<uint64_t>(limit, size - offset));
    if (limit == 0) {
        result.stop = dst.empty() ? ReadStop::Whole : ReadStop::End;
        zeroPastDelivered(result, dst);
        return result;
    }
    const uint64_t firstSector = offset / ss;
    const uint64_t endSector = (offset + limit + ss - 1) / ss;

    // The sectors already known to be bad are never asked for again.
    const std::string key = memoryKey(deviceKey, device);
    std::vector<std::pair<uint64_t, uint64_t>> known;
    {
        std::lock_guard lock(g_badSectors.mutex);
        auto found = g_badSectors.byDevice.find(key);
        if (found != g_badSectors.byDevice.end()) {
            const SectorRanges& r = found->second;
            auto it = r.upper_bound(firstSector);
            if (it != r.begin()) --it;
            for (; it != r.end() && it->first < endSector; ++it)
                if (it->second > firstSector) known.emplace_back(it->first, it->second);
        }
    }

    Reader reader(device, offset, dst.first(limit), ss);
    size_t rel = 0;
    bool ended = false;
    for (const auto& [s, e] : known) {
        const size_t badFrom = std::max<uint64_t>(s * ss, offset) - offset;
        const size_t badTo = size_t(std::min<uint64_t>(e * ss - offset, limit));
        if (badFrom > rel && !reader.read(rel, badFrom - rel)) {
            ended = true;
            break;
        }
        reader.markBad(std::max(rel, badFrom), badTo - std::max(rel, badFrom));
        rel = badTo;
    }
    if (!ended && rel < limit) reader.read(rel, limit - rel);

    result.delivered = reader.delivered();
    result.stop = result.delivered == dst.size() ? ReadStop::Whole : ReadStop::End;
    // Whatever was found bad past the device's real end does not count.
    for (ByteRange r : reader.bad) {
        if (r.begin >= result.delivered) break;
        r.end = std::min(r.end, result.delivered);
        result.unreadable += r.end - r.begin;
        result.bad.push_back(r);
    }

    // Remember and count the new ones.
    uint64_t added = 0;
    uint64_t newFirst = 0, newCount = 0;
    {
        std::lock_guard lock(g_badSectors.mutex);
        SectorRanges& ranges = g_badSectors.byDevice[key];
        for (const ByteRange& r : result.bad) {
            const uint64_t a = (offset + r.begin) / ss;
            const uint64_t b = (offset + r.end + ss - 1) / ss;
            // A range may join sectors known before to new ones: the
            // message names the first new one.
            uint64_t firstNew = a;
            const uint64_t n = remember(ranges, a, b, firstNew);
            if (n && !newCount) newFirst = firstNew;
            newCount += n;
            added += n;
        }
        g_badSectors.count += added;
        if (ranges.empty()) g_badSectors.byDevice.erase(key);
    }
    if (added) {
        result.newBad = true;
        std::string text = "Read Error: " + std::to_string(newCount) + " unreadable sector" +
                           (newCount == 1 ? "" : "s") + " from sector " + std::to_string(newFirst) + " of " +
                           deviceKey + ", read as zeros";
        ReportSystemError(text, reader.error() ? reader.error() : 5 /* EIO */, false);
    }
    zeroPastDelivered(result, dst);
    return result;
}

ReadResult zeroPastDelivered(ReadResult r, std::span<uint8_t> dst) {
    if (r.delivered < dst.size()) std::memset(dst.data() + r.delivered, 0, dst.size() - r.delivered);
    return r;
}

uint64_t UnreadableSectorCount() {
    std::lock_guard lock(g_badSectors.mutex);
    return g_badSectors.count;
}

void forgetBadSectors() {
    std::lock_guard lock(g_badSectors.mutex);
    g_badSectors.byDevice.clear();
    g_badSectors.count = 0;
    g_badSectors.notices.clear();
}

bool firstNotice(const std::string& notice) {
    std::lock_guard lock(g_badSectors.mutex);
    return g_badSectors.notices.insert(notice).second;
}

uint64_t unreadableBytesDelivered() { return t_delivered; }
void noteUnreadableBytes(uint64_t bytes) { t_delivered += bytes; }

uint64_t badBytesWithin(const std::vector<ByteRange>& bad, size_t from, size_t count) {
    uint64_t n = 0;
    const size_t to = from + count;
    for (const ByteRange& r : bad) {
        if (r.begin >= to) break;
        const size_t a = std::max(r.begin, from), b = std::min(r.end, to);
        if (b > a) n += b - a;
    }
    return n;
}

} // namespace rtv
