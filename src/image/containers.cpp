// The table of container types: each is recognised by its signature, the
// bytes its format puts at a known place, never by the file's extension. A
// type whose library this build lacks is still recognised, so that such an
// image is refused with a message saying so rather than read as raw.
#include "image/containers.h"
#include "image/image.h"
#include "image/library_device.h"

#include "common/byte_view.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace rtv::image {
namespace {

// Evidence files: "EVF" and its continuation bytes (Ex01: "EVF2").
bool isEwf(const Probe& p) {
    const ByteView h(p.head);
    return h.equals(0, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8)) ||
           h.equals(0, std::string_view("EVF2\x0d\x0a\x81\x00", 8));
}

// VHDX: "vhdxfile" opens the file. VHD: a 512-byte footer "conectix" ends
// it; a dynamic or differencing VHD also has a copy of it at the start.
bool isVhdx(const Probe& p) {
    return ByteView(p.head).equals(0, "vhdxfile");
}
bool isVhd(const Probe& p) {
    const ByteView t(p.tail);
    return ByteView(p.head).equals(0, "conectix") || (t.size() == 512 && t.equals(0, "conectix"));
}

// VMDK: a sparse extent ("KDMV", or "COWD" of the older servers) or a text
// descriptor naming its extent files.
bool isVmdk(const Probe& p) {
    const ByteView h(p.head);
    return h.equals(0, "KDMV") || h.equals(0, "COWD") || h.equals(0, "# Disk DescriptorFile");
}

bool isQcow(const Probe& p) {
    return ByteView(p.head).equals(0, "QFI\xfb");
}

// Raw images have no signature: a split one is known by its pieces' names.
bool isSplitRaw(const Probe& p) {
    return isSplitRawFirstPiece(p.path);
}

template <const char* Name> platform::DevicePtr cannotRead(const std::string&, std::string& error) {
    error = std::string("This build cannot read ") + Name + " images";
    return nullptr;
}
constexpr char E01[] = "E01", VHDX[] = "VHDX", VHD[] = "VHD", VMDK[] = "VMDK", QCOW2[] = "qcow2";

#ifdef RETROVO_HAVE_LIBEWF
constexpr ContainerType EwfRow{E01, isEwf, openEwf, true};
#else
constexpr ContainerType EwfRow{E01, isEwf, cannotRead<E01>, false};
#endif
#ifdef RETROVO_HAVE_LIBVHDI
constexpr ContainerType VhdxRow{VHDX, isVhdx, openVhdi, true};
constexpr ContainerType VhdRow{VHD, isVhd, openVhdi, true};
#else
constexpr ContainerType VhdxRow{VHDX, isVhdx, cannotRead<VHDX>, false};
constexpr ContainerType VhdRow{VHD, isVhd, cannotRead<VHD>, false};
#endif
#ifdef RETROVO_HAVE_LIBVMDK
constexpr ContainerType VmdkRow{VMDK, isVmdk, openVmdk, true};
#else
constexpr ContainerType VmdkRow{VMDK, isVmdk, cannotRead<VMDK>, false};
#endif
#ifdef RETROVO_HAVE_LIBQCOW
constexpr ContainerType QcowRow{QCOW2, isQcow, openQcow, true};
#else
constexpr ContainerType QcowRow{QCOW2, isQcow, cannotRead<QCOW2>, false};
#endif

// The signatures first; split raw, known only by its name, last.
constexpr std::array Types{EwfRow,  VhdxRow,
                           VhdRow,  VmdkRow,
                           QcowRow, ContainerType{"split raw", isSplitRaw, openSplitRaw, true}};

} // namespace

std::span<const ContainerType> containerTypes() {
    return Types;
}

std::string errorFromBacktrace(const std::string& backtrace) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < backtrace.size();) {
        const size_t end = std::min(backtrace.find('\n', at), backtrace.size());
        std::string line = backtrace.substr(at, end - at);
        // Without the function's name, and the full stop.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && line.find(' ') > colon) line.erase(0, colon + 2);
        while (!line.empty() && (line.back() == '.' || line.back() == ' '))
            line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    if (lines.empty()) return "unknown error";
    constexpr std::string_view Reading = "unable to read ";
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].starts_with(Reading) && lines[i].find("IO handle") == std::string::npos)
            return lines[i].substr(Reading.size()) + ": " + lines[0];
    return lines[0];
}

std::string locateParent(const std::string& childPath, const std::string& storedName, int depth,
                         std::string& error) {
    namespace fs = std::filesystem;
    if (depth >= 16) {
        error = "its chain of parent disks is too long";
        return {};
    }
    std::error_code ec;
    const fs::path stored(storedName);
    const std::string folder = folderOf(childPath);
    // The last component, whichever separator the system that wrote it used.
    const size_t slash = storedName.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? storedName : storedName.substr(slash + 1);
    if (storedName.empty())
        error = "it is a differencing disk that does not name its parent";
    else if (stored.is_absolute() && fs::exists(stored, ec))
        return storedName;
    else if (!stored.is_absolute() && fs::exists(folder + storedName, ec))
        return folder + storedName;
    else if (!last.empty() && fs::exists(folder + last, ec))
        return folder + last;
    else
        error = "its parent disk " + storedName + " was not found";
    return {};
}

} // namespace rtv::image
