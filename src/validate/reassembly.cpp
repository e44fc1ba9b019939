#include "validate/reassembly.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace rtv {
namespace {

class Search {
public:
    Search(const ClusterSpace& space, uint32_t first, int64_t size, std::string_view type,
           const ReassemblyLimits& limits)
        : m_space(space), m_first(first), m_size(size), m_type(type), m_limits(limits),
          m_clusters((uint64_t(size) + space.ClusterBytes - 1) / space.ClusterBytes),
          m_windowEnd(uint32_t(std::min<uint64_t>(space.LastCluster, uint64_t(first) + limits.Window))) {}

    uint64_t clusters() const { return m_clusters; }
    int trials() const { return m_trials; }

    // Asked again and again during a search: the answers inside the window
    // are kept.
    bool usable(uint32_t c) const {
        if (c == m_first) return true;
        if (c < m_space.FirstCluster || c > m_space.LastCluster) return false;
        if (c < m_first || c > m_windowEnd) return m_space.Usable(c);
        if (m_usable.empty()) m_usable.assign(size_t(m_windowEnd - m_first) + 1, 0);
        uint8_t& known = m_usable[c - m_first];
        if (!known) known = m_space.Usable(c) ? 2 : 1;
        return known == 2;
    }

    // `runs` grown with the next usable clusters from `from` on until the
    // file's clusters are all there; false when the window runs out first,
    // or when `onlyFree` and a cluster in use is met.
    bool complete(std::vector<ClusterRun>& runs, uint32_t from, bool onlyFree = false) const {
        uint64_t have = 0;
        for (const ClusterRun& r : runs) have += r.Count;
        for (uint64_t c = from; have < m_clusters; ++c) {
            if (c > m_windowEnd) return false;
            if (!usable(uint32_t(c))) {
                if (onlyFree && !m_space.Free(uint32_t(c))) return false;
                continue;
            }
            if (!runs.empty() && uint64_t(runs.back().First) + runs.back().Count == c)
                ++runs.back().Count;
            else
                runs.push_back({uint32_t(c), 1});
            ++have;
        }
        return true;
    }

    // The file's bytes as `runs` lay them out; false when a cluster cannot be read.
    bool assemble(const std::vector<ClusterRun>& runs) {
        m_bytes.resize(size_t(m_size));
        const uint64_t cb = m_space.ClusterBytes;
        uint64_t at = 0;
        for (const ClusterRun& r : runs)
            for (uint32_t i = 0; i < r.Count && at < uint64_t(m_size); ++i, at += cb) {
                const std::vector<uint8_t>* data = cluster(r.First + i, r.Count - i);
                if (!data) return false;
                std::copy_n(data->begin(), std::min<uint64_t>(cb, uint64_t(m_size) - at), m_bytes.begin() + ptrdiff_t(at));
            }
        return at >= uint64_t(m_size);
    }

    ValidationResult check(const std::vector<ClusterRun>& runs) {
        ++m_trials;
        if (!assemble(runs)) return {Validity::Invalid, 0};
        return validate(ByteView(m_bytes.data(), m_bytes.size()), m_type);
    }

    // True when the bytes of the last cluster past the file's end are zeros
    // (and there are such bytes).
    bool zeroSlack(const std::vector<ClusterRun>& runs) {
        const uint64_t tail = uint64_t(m_size) % m_space.ClusterBytes;
        if (tail == 0 || runs.empty()) return false;
        const std::vector<uint8_t>* last = cluster(runs.back().First + runs.back().Count - 1);
        return last && std::all_of(last->begin() + ptrdiff_t(tail), last->end(), [](uint8_t b) { return b == 0; });
    }

    // Depth-first over break points and next fragments. `runs` hold the
    // fragments fixed so far (`fixed` clusters); the rest is taken from the
    // next usable clusters. The first foreign cluster lies at or before the
    // fault and after what the check found intact; the next fragment starts
    // at any usable cluster past the break, near ones first: gaps are tried
    // in growing rounds, each for every break point. An arrangement is
    // followed further only while its fault lies beyond the one before.
    std::optional<std::vector<ClusterRun>> solve(std::vector<ClusterRun> runs, uint64_t fixed, uint64_t lastFault,
                                                 int fragmentsLeft) {
        const uint32_t from = runs.empty() ? m_first : runs.back().First + runs.back().Count;
        if (!complete(runs, from)) return std::nullopt;
        const ValidationResult r = check(runs);
        if (r.Result == Validity::Valid) return runs;
        const uint64_t cb = m_space.ClusterBytes;
        const uint64_t fault = std::min<uint64_t>(uint64_t(r.FaultAt) / cb, m_clusters - 1);
        if (fault < fixed || (fixed > 0 && fault <= lastFault) || fragmentsLeft == 0) return std::nullopt;
        const std::vector<uint32_t> order = clusterOrder(runs);
        const uint64_t intact = (uint64_t(r.IntactBefore) + cb - 1) / cb;
        const uint64_t lowest = std::max<uint64_t>({fixed, 1, intact});
        if (lowest > fault) return std::nullopt;
        const uint64_t highest = fault, stop = fault + 1 - std::min<uint64_t>(fault + 1 - lowest, uint64_t(m_limits.MaxBreaksPerFragment));
        for (uint64_t near = 1, far = 8; near <= m_limits.Window; near = far, far *= 4) {
            for (uint64_t j = highest + 1; j-- > stop;) {
                const uint32_t before = order[j - 1];
                const std::vector<ClusterRun> kept = truncated(runs, j);
                const uint64_t last = std::min<uint64_t>(m_windowEnd, uint64_t(before) + far);
                for (uint64_t g = uint64_t(before) + 1 + near; g <= last; ++g) {
                    // The cluster the arrangement above took there was tried.
                    if (g == order[j] || !usable(uint32_t(g))) continue;
                    if (m_trials >= m_limits.MaxTrials || int64_t(m_trials) * m_size >= m_limits.MaxCheckedBytes)
                        return std::nullopt;
                    std::vector<ClusterRun> next = kept;
                    next.push_back({uint32_t(g), 1});
                    if (auto found = solve(std::move(next), j + 1, fault, fragmentsLeft - 1)) return found;
                }
            }
        }
        return std::nullopt;
    }

private:
    // Cluster `c`, read with up to `ahead` - 1 clusters after it (of the same
    // run) in one go when it was not read before.
    const std::vector<uint8_t>* cluster(uint32_t c, uint32_t ahead = 1) {
        auto it = m_cache.find(c);
        if (it != m_cache.end()) return &it->second;
        const size_t cb = size_t(m_space.ClusterBytes);
        uint32_t n = 1;
        while (n < std::min<uint32_t>(ahead, 256) && !m_cache.count(c + n)) ++n;
        std::vector<uint8_t> data(cb * n);
        if (!m_space.Read(c, data.data(), data.size())) {
            if (n == 1) return nullptr;
            data.resize(cb); // one cluster may still read where the stretch did not
            if (!m_space.Read(c, data.data(), cb)) return nullptr;
            n = 1;
        }
        for (uint32_t i = 1; i < n; ++i)
            m_cache.emplace(c + i, std::vector<uint8_t>(data.begin() + ptrdiff_t(i * cb), data.begin() + ptrdiff_t((i + 1) * cb)));
        data.resize(cb);
        return &m_cache.emplace(c, std::move(data)).first->second;
    }

    static std::vector<uint32_t> clusterOrder(const std::vector<ClusterRun>& runs) {
        std::vector<uint32_t> out;
        for (const ClusterRun& r : runs)
            for (uint32_t i = 0; i < r.Count; ++i) out.push_back(r.First + i);
        return out;
    }

    static std::vector<ClusterRun> truncated(const std::vector<ClusterRun>& runs, uint64_t clusters) {
        std::vector<ClusterRun> out;
        for (const ClusterRun& r : runs) {
            if (clusters == 0) break;
            const uint32_t take = uint32_t(std::min<uint64_t>(r.Count, clusters));
            out.push_back({r.First, take});
            clusters -= take;
        }
        return out;
    }

    const ClusterSpace& m_space;
    uint32_t m_first;
    int64_t m_size;
    std::string_view m_type;
    const ReassemblyLimits& m_limits;
    uint64_t m_clusters;
    uint32_t m_windowEnd;
    mutable std::vector<uint8_t> m_usable; // per cluster of the window: 0 not asked, 1 no, 2 yes
    int m_trials = 0;
    std::vector<uint8_t> m_bytes;
    std::unordered_map<uint32_t, std::vector<uint8_t>> m_cache;
};

} // namespace

ReassemblyResult checkAndReassemble(const ClusterSpace& space, uint32_t first, int64_t size, std::string_view type,
                                    ReassemblyMode mode, const ReassemblyLimits& limits) {
    ReassemblyResult out;
    if (size <= 0 || space.ClusterBytes == 0 || size > limits.MaxFileBytes || first < space.FirstCluster ||
        first > space.LastCluster)
        return out;
    Search search(space, first, size, type, limits);
    const std::vector<ClusterRun> contiguous{{first, uint32_t(std::min<uint64_t>(search.clusters(), UINT32_MAX))}};
    const bool contiguousUsable = [&] {
        for (uint64_t i = 1; i < search.clusters(); ++i)
            if (!search.usable(uint32_t(std::min<uint64_t>(uint64_t(first) + i, UINT32_MAX)))) return false;
        return uint64_t(first) + search.clusters() - 1 <= space.LastCluster;
    }();

    // Whether the content can be judged shows in the first cluster, which is
    // the file's own whatever follows: the contiguous guess is checked even
    // when it runs through unusable clusters.
    std::optional<ValidationResult> guess;
    if (hasValidator(type)) guess = search.check(contiguous);
    if (!guess || guess->Result == Validity::NoValidator) {
        // Without a check, the contiguous guess is believed when its last
        // cluster ends in zeros; when it runs into another deleted file's
        // clusters, the next free ones are the better guess (how the
        // allocator went around them).
        out.ContiguousHolds = contiguousUsable && search.zeroSlack(contiguous);
        if (mode == ReassemblyMode::ContiguousOnly || contiguousUsable) return out;
        std::vector<ClusterRun> next;
        if (search.complete(next, first, true)) {
            out.Runs = std::move(next);
            out.Reassembled = true;
        }
        return out;
    }
    out.Trials = search.trials();
    if (contiguousUsable && guess->Result == Validity::Valid) {
        out.Result = Validity::Valid;
        out.ContiguousHolds = true;
        return out;
    }
    if (mode == ReassemblyMode::ContiguousOnly) {
        out.Result = Validity::Invalid;
        return out;
    }
    if (auto found = search.solve({}, 0, 0, limits.MaxFragments - 1)) {
        out.Result = Validity::Valid;
        out.Reassembled = *found != contiguous;
        if (out.Reassembled) out.Runs = std::move(*found);
    } else {
        out.Result = Validity::Invalid;
    }
    out.Trials = search.trials();
    return out;
}

} // namespace rtv
