// A raw image cut into pieces, as split and imaging tools write it: disk.001,
// disk.002, … (numbered from 000 or 001, any number of digits) or xaa, xab, …
// (letters). The pieces are found from the first; together they are the disk.
#include "image/containers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace rtv::image {
namespace {

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Where a piece's number is in its name: digits counted up, or letters
// counted up from "aa" ("az" → "ba").
struct Suffix {
    size_t at = 0; // where the suffix starts
    bool digits = false;
};
std::optional<Suffix> pieceSuffix(const std::string& path) {
    const size_t nameStart =
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1;
    size_t at = path.size();
    while (at > nameStart && std::isdigit(static_cast<unsigned char>(path[at - 1])))
        --at;
    // Numbers: "disk.001", or split's "x00"; a name merely ending in two
    // digits ("card01") is not taken for a piece.
    const size_t digits = path.size() - at;
    if (digits >= 3 ||
        (digits == 2 && at > nameStart && (path[at - 1] == '.' || at - nameStart == 1)))
        return Suffix{at, true};
    at = path.size();
    while (at > nameStart && std::islower(static_cast<unsigned char>(path[at - 1])))
        --at;
    // Letter suffixes are short (split's default is two); a longer run of
    // letters is part of an ordinary name, and only its end is counted.
    if (path.size() - at >= 2) return Suffix{path.size() - 2, false};
    return std::nullopt;
}

// The name of the piece after `name`; empty when the suffix ran out.
std::string nextPiece(std::string name, const Suffix& s) {
    for (size_t i = name.size(); i-- > s.at;) {
        char& c = name[i];
        const char last = s.digits ? '9' : 'z';
        if (c != last) {
            ++c;
            return name;
        }
        c = s.digits ? '0' : 'a';
    }
    return {};
}

// A first piece: …aa, …000 or …001.
bool isFirstPiece(const std::string& name, const Suffix& s) {
    const std::string suffix = name.substr(s.at);
    if (!s.digits) return suffix == std::string(suffix.size(), 'a');
    const std::string zeros(suffix.size() - 1, '0');
    return suffix.compare(0, zeros.size(), zeros) == 0 &&
           (suffix.back() == '0' || suffix.back() == '1');
}

// A piece missing in the middle shows as a later one that exists: the first
// of the few pieces after `last` that exists, or empty.
constexpr int PiecesLookedPast = 8;
std::string laterPiece(const std::string& last, const Suffix& s) {
    std::string name = nextPiece(last, s);
    for (int i = 0; i < PiecesLookedPast && !name.empty(); ++i, name = nextPiece(name, s))
        if (exists(name)) return name;
    return {};
}

class SplitRawDevice final : public platform::Device {
  public:
    struct Piece {
        platform::DevicePtr device;
        uint64_t start = 0; // where the piece begins in the disk
    };
    explicit SplitRawDevice(std::vector<Piece> pieces, uint64_t size)
        : m_pieces(std::move(pieces)), m_size(size) {}

    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) override {
        if (offset >= m_size) return 0;
        dst = dst.first(static_cast<size_t>(std::min<uint64_t>(dst.size(), m_size - offset)));
        size_t done = 0;
        // The last piece starting at or before the offset.
        auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                                   [](uint64_t o, const Piece& p) { return o < p.start; }) -
                  1;
        while (done < dst.size() && it != m_pieces.end()) {
            const uint64_t at = offset + done - it->start;
            const uint64_t left = it->device->size() - at;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, dst.size() - done));
            const int64_t got = it->device->readAt(at, dst.subspan(done, want));
            if (got < 0) {
                setLastError(it->device->lastError());
                return done ? int64_t(done) : -1;
            }
            done += size_t(got);
            if (size_t(got) < want) break;
            ++it;
        }
        return int64_t(done);
    }
    uint64_t size() const override { return m_size; }
    uint32_t sectorSize() const override { return 512; }

  private:
    std::vector<Piece> m_pieces;
    uint64_t m_size;
};

} // namespace

bool isSplitRawFirstPiece(const std::string& path) {
    const std::optional<Suffix> suffix = pieceSuffix(path);
    return suffix && isFirstPiece(path, *suffix) && !laterPiece(path, *suffix).empty();
}

// The pieces named by a first piece, in order, up to the first one missing:
// the first piece alone when `path` is not one.
static std::vector<std::string> splitRawPieces(const std::string& path) {
    std::vector<std::string> pieces{path};
    const std::optional<Suffix> suffix = pieceSuffix(path);
    if (!suffix || !isFirstPiece(path, *suffix)) return pieces;
    for (std::string next = nextPiece(path, *suffix); !next.empty() && exists(next);
         next = nextPiece(next, *suffix))
        pieces.push_back(next);
    return pieces;
}

platform::DevicePtr openSplitRaw(const std::string& path, std::string& error) {
    const std::vector<std::string> names = splitRawPieces(path);
    const std::optional<Suffix> suffix = pieceSuffix(path);
    if (suffix && !laterPiece(names.back(), *suffix).empty()) {
        error = "piece " + baseName(nextPiece(names.back(), *suffix)) +
                " of the split image is missing";
        return nullptr;
    }
    std::vector<SplitRawDevice::Piece> pieces;
    uint64_t size = 0;
    for (const std::string& name : names) {
        int code = 0;
        platform::DevicePtr piece = platform::openDevice(name, &code);
        if (!piece) {
            error = "piece " + baseName(name) +
                    " of the split image could not be opened: " + platform::errorText(code);
            return nullptr;
        }
        // Every piece but the last is as long as the first: a shorter one
        // lost its end, and every byte after it would be read at the wrong place.
        if (!pieces.empty() && pieces.front().device->size() != pieces.back().device->size()) {
            error = "piece " + baseName(names[pieces.size() - 1]) +
                    " of the split image is shorter than the first";
            return nullptr;
        }
        pieces.push_back({piece, size});
        size += piece->size();
    }
    return std::make_shared<SplitRawDevice>(std::move(pieces), size);
}

} // namespace rtv::image
