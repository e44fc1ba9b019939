#include "ntfs/ntfs_record.h"

#include "common/records.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace rtv {

namespace {

// No real attribute or volume comes near this; VCNs and cluster numbers
// below it leave room for a run's length, so their sums cannot overflow.
constexpr int64_t MaxVcn = INT64_MAX / 4;

// `length` UTF-16 units from `at` on in UTF-8 (names of files and attributes).
std::string utf16Text(ByteView bytes, size_t at, size_t length) {
    std::u16string wide(length, u'\0');
    for (size_t i = 0; i < length; ++i) wide[i] = static_cast<char16_t>(bytes.u16le(at + 2 * i));
    return WideToAnsi(wide);
}

} // namespace

// ---------------------------------------------------------------- fixups

FixupResult applyFixups(std::span<uint8_t> record, const FixupRules& rules) {
    const ByteView r(record.data(), std::min(record.size(), rules.window));
    const MftRecordHeader header(r);
    const size_t array = header.updateSequenceOffset();
    const size_t count = header.updateSequenceCount();
    // Entry i (1 .. count - 1) belongs to the stride ending at 512 × i; both
    // the entry and the stride's end must lie within the window.
    size_t reach = 0;
    while (reach + 1 < count) {
        const size_t i = reach + 1;
        if (!r.has(array + 2 * i, 2) || !r.has(FixupStride * i - 2, 2)) break;
        reach = i;
    }
    if (rules.wholeArray && count > 1 && reach + 1 < count) return FixupResult::OutOfReach;
    const uint16_t usn = r.u16le(array);
    for (size_t i = 1; i <= reach; ++i)
        if (r.u16le(FixupStride * i - 2) != usn) return FixupResult::Torn;
    for (size_t i = 1; i <= reach; ++i) std::memcpy(&record[FixupStride * i - 2], &record[array + 2 * i], 2);
    return FixupResult::Applied;
}

// ---------------------------------------------------------------- attributes

NtfsAttribute FindAttribute(ByteView record, uint32_t type, int skip) {
    NtfsAttribute found;
    forEachAttribute(record, [&](const NtfsAttribute& a) {
        if (a.type() != type || a.position < skip || a.named()) return true;
        found = a;
        return false;
    });
    return found;
}

std::string NtfsAttribute::name() const {
    const size_t at = bytes.u16le(0x0A); // name_offset
    if (!bytes.has(at, size_t(nameLength()) * 2)) return {};
    return utf16Text(bytes, at, nameLength());
}

NtfsAttribute findDataAttribute(ByteView record, std::string_view stream) {
    if (stream.empty()) return FindAttribute(record, AttrData);
    NtfsAttribute found;
    forEachAttribute(record, [&](const NtfsAttribute& a) {
        if (a.type() != AttrData || !a.named() || a.name() != stream) return true;
        found = a;
        return false;
    });
    return found;
}

NtfsAttribute firstAttribute(ByteView record, uint32_t type, const AttributeWalk& walk) {
    NtfsAttribute found;
    forEachAttribute(
        record,
        [&](const NtfsAttribute& a) {
            if (a.type() != type || (a.named() && !walk.namedToo)) return true;
            found = a;
            return false;
        },
        walk);
    return found;
}

// ---------------------------------------------------------------- file names

std::string FileNameValue::name() const { return utf16Text(v, 0x42, nameLength()); }

namespace {

// Lower is better; -1: never chosen.
int nameRank(NameOrder order, uint8_t ns) {
    switch (order) {
    case NameOrder::PosixFirst:
        return ns <= NameWin32AndDos ? ns : -1;
    case NameOrder::Win32First:
        return (ns & NameWin32) ? 0 : (ns & NameDos) ? 1 : ns == NamePosix ? 2 : -1;
    case NameOrder::Win32OrDos:
        return (ns & NameWin32) ? 0 : (ns & NameDos) ? 1 : -1;
    }
    return -1;
}

} // namespace

std::optional<FileNameValue> chooseFileName(ByteView record, NameOrder order, const AttributeWalk& walk) {
    std::optional<FileNameValue> best;
    int bestRank = INT_MAX;
    forEachAttribute(
        record,
        [&](const NtfsAttribute& a) {
            if (a.type() != AttrFileName || a.nonResident() || (a.named() && !walk.namedToo)) return true;
            const FileNameValue v{a.value()};
            if (!v.nameFits()) return true;
            const int rank = nameRank(order, v.nameSpace());
            if (rank >= 0 && rank < bestRank) {
                best = v;
                bestRank = rank;
            }
            return bestRank != 0; // nothing beats the best rank
        },
        walk);
    return best;
}

// ---------------------------------------------------------------- attribute lists

std::vector<int64_t> dataRecordsOfList(ByteView list) {
    std::vector<int64_t> records;
    forEachListEntry(list, [&](const AttributeListEntry& e) {
        // Only the unnamed data attribute; named streams are other data.
        if (e.type() == AttrData && e.nameLength() == 0) {
            const int64_t ref = e.record();
            if (std::find(records.begin(), records.end(), ref) == records.end()) records.push_back(ref);
        }
        return true;
    });
    return records;
}

// ---------------------------------------------------------------- data runs

NtfsRunList::NtfsRunList(const NtfsAttribute& attr)
    : NtfsRunList(attr.nonResident() ? attr.runList() : ByteView(), attr.firstVcn(), attr.lastVcn()) {}

NtfsRunList::NtfsRunList(ByteView runs, int64_t firstVcn, int64_t lastVcn) : m_first(firstVcn), m_last(lastVcn) {
    if (firstVcn < 0 || lastVcn < firstVcn || lastVcn > MaxVcn) {
        m_first = 0;
        m_last = -1;
        return;
    }
    size_t at = 0;
    int64_t vcn = firstVcn, lcn = 0;
    while (at < runs.size() && vcn <= lastVcn) {
        const uint8_t header = runs.u8(at);
        if (header == 0) break;
        const unsigned lengthBytes = header & 0x0F, offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || !runs.has(at + 1, lengthBytes + offsetBytes))
            break;
        const uint64_t length = runs.le(at + 1, lengthBytes);
        if (length == 0 || length > uint64_t(MaxVcn)) break;
        DataRun run;
        run.vcn = vcn;
        run.length = static_cast<int64_t>(length);
        if (offsetBytes == 0) {
            run.sparse = true;
        } else {
            // The offset counts from the previous run's cluster.
            // A cluster number no volume reaches is damage; within the bound,
            // the cluster of any VCN of the run (lcn + offset) stays in range.
            const auto next = checkedAdd<int64_t>(lcn, runs.sle(at + 1 + lengthBytes, offsetBytes));
            if (!next || *next < 0 || *next > MaxVcn) break;
            lcn = *next;
            run.lcn = lcn;
        }
        const auto nextVcn = checkedAdd<int64_t>(vcn, run.length);
        if (!nextVcn) break;
        vcn = *nextVcn;
        m_runs.push_back(run);
        at += 1 + lengthBytes + offsetBytes;
    }
}

bool NtfsRunList::MapVcn(int64_t vcn, int64_t& lcn, int64_t& left, bool& sparse) const {
    if (vcn < m_first || vcn > m_last || m_runs.empty()) return false;
    // Runs are in VCN order: the last run that starts at or before the VCN.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), vcn,
                               [](int64_t v, const DataRun& r) { return v < r.vcn; });
    if (it == m_runs.begin()) return false;
    const DataRun& r = *--it;
    if (vcn - r.vcn >= r.length) return false;
    sparse = r.sparse;
    lcn = r.sparse ? 0 : r.lcn + (vcn - r.vcn);
    left = r.length - (vcn - r.vcn);
    return true;
}

} // namespace rtv
