#include "platform/posix/fuse_drivers.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace rtv::platform::posix {

namespace {

struct Driver {
    std::string Name;              // the process name, cut at 15 characters
    std::vector<std::string> Args; // its arguments, without the program
    std::vector<HeldFile> Files;
    // The connections its /dev/fuse descriptors serve, as the kernel names
    // them (the device number of the mount); empty when it does not say.
    std::vector<unsigned long long> Connections;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool numeric(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The processes holding /dev/fuse open together with a block device or a
// regular file: drivers of FUSE mounts and what they serve.
std::vector<Driver> fuseDrivers(const std::string& procRoot) {
    std::vector<Driver> drivers;
    struct stat fuse {};
    if (::stat("/dev/fuse", &fuse) != 0 || !S_ISCHR(fuse.st_mode)) return drivers;
    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc) return drivers;
    const std::string self = std::to_string(::getpid());
    while (auto* p = ::readdir(proc)) {
        const std::string pid = p->d_name;
        if (!numeric(pid) || pid == self) continue;
        const std::string fdDir = procRoot + "/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;
        Driver d;
        bool holdsFuse = false;
        while (auto* f = ::readdir(fds)) {
            struct stat st {};
            if (!numeric(f->d_name) || ::stat((fdDir + "/" + f->d_name).c_str(), &st) != 0) continue;
            if (S_ISCHR(st.st_mode) && st.st_rdev == fuse.st_rdev) {
                holdsFuse = true;
                // Newer kernels tell which mount the descriptor serves.
                std::istringstream info(readFile(procRoot + "/" + pid + "/fdinfo/" + f->d_name));
                for (std::string line; std::getline(info, line);)
                    if (line.rfind("fuse_connection:", 0) == 0)
                        d.Connections.push_back(std::strtoull(line.c_str() + 16, nullptr, 10));
            } else if (S_ISBLK(st.st_mode)) {
                d.Files.push_back({true, st.st_rdev, 0, 0});
            } else if (S_ISREG(st.st_mode)) {
                d.Files.push_back({false, 0, st.st_dev, st.st_ino});
            }
        }
        ::closedir(fds);
        if (!holdsFuse || d.Files.empty()) continue;
        d.Name = readFile(procRoot + "/" + pid + "/comm");
        while (!d.Name.empty() && d.Name.back() == '\n') d.Name.pop_back();
        const std::string cmdline = readFile(procRoot + "/" + pid + "/cmdline");
        std::istringstream args(cmdline);
        bool first = true;
        for (std::string a; std::getline(args, a, '\0');) {
            if (!first && !a.empty()) d.Args.push_back(a);
            first = false;
        }
        drivers.push_back(std::move(d));
    }
    ::closedir(proc);
    return drivers;
}

// The driver names itself in the file-system type ("fuse.fusefat") or, left
// at its default, in the source.
bool mountOfDriver(const MountEntry& m, const std::string& name) {
    auto same = [&](const std::string& n) {
        return !n.empty() && !name.empty() && (n == name || (name.size() == 15 && n.rfind(name, 0) == 0));
    };
    const std::string subtype = m.FsType.rfind("fuse.", 0) == 0 ? m.FsType.substr(5) : std::string();
    return same(subtype) || same(m.Source);
}

// An argument of the driver that names `mountPoint`: the same absolute path,
// or a relative one (from wherever the driver was started) that ends it.
bool argumentNames(std::string arg, const std::string& mountPoint) {
    if (arg.empty() || arg[0] == '-') return false;
    while (arg.size() > 1 && arg.back() == '/') arg.pop_back();
    if (arg[0] == '/') {
        if (arg == mountPoint) return true;
        char* real = ::realpath(arg.c_str(), nullptr);
        const bool same = real && mountPoint == real;
        std::free(real);
        return same;
    }
    while (arg.rfind("./", 0) == 0) arg.erase(0, 2);
    if (arg.empty() || arg == "." || arg.find("..") != std::string::npos) return false;
    return mountPoint.size() > arg.size() && mountPoint.ends_with("/" + arg);
}

} // namespace

bool fuseSourceUnknown(const MountEntry& m) {
    if (m.FsType != "fuse" && m.FsType.rfind("fuse.", 0) != 0) return false;
    struct stat st {};
    return m.Source.empty() || m.Source[0] != '/' || ::stat(m.Source.c_str(), &st) != 0;
}

std::vector<std::vector<HeldFile>> fuseDriverFiles(const std::vector<MountEntry>& table, const std::string& procRoot) {
    std::vector<std::vector<HeldFile>> held(table.size());
    std::vector<size_t> unknown;
    for (size_t i = 0; i < table.size(); ++i)
        if (fuseSourceUnknown(table[i])) unknown.push_back(i);
    if (unknown.empty()) return held;
    for (Driver& d : fuseDrivers(procRoot)) {
        if (!d.Connections.empty()) {
            // The kernel's own word: the connection is the mount's device
            // number (major << 20 | minor, as the kernel packs it).
            for (size_t i : unknown) {
                const unsigned long long number = (static_cast<unsigned long long>(table[i].Major) << 20) | table[i].Minor;
                for (unsigned long long c : d.Connections)
                    if (c == number) held[i].insert(held[i].end(), d.Files.begin(), d.Files.end());
            }
            continue;
        }
        // Otherwise by the driver's name and the arguments it was started with.
        std::vector<size_t> candidates, named;
        for (size_t i : unknown) {
            if (!mountOfDriver(table[i], d.Name)) continue;
            candidates.push_back(i);
            for (const auto& a : d.Args)
                if (argumentNames(a, table[i].MountPoint)) {
                    named.push_back(i);
                    break;
                }
        }
        // One mount its arguments name, else the only mount of its kind;
        // with several and no way to tell, none.
        size_t mine = table.size();
        if (named.size() == 1)
            mine = named.front();
        else if (named.empty() && candidates.size() == 1)
            mine = candidates.front();
        if (mine == table.size()) continue;
        held[mine].insert(held[mine].end(), d.Files.begin(), d.Files.end());
    }
    return held;
}

} // namespace rtv::platform::posix
