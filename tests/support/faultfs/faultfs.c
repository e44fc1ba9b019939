// faultfs: a FUSE file system with one file, a disk image, whose reads fail
// with EIO on the byte ranges given on the command line. Tests read the file
// as the program reads a failing disk: the error comes from the kernel's
// read(), not from a double inside the process.
//
//   faultfs [--bad FROM-TO]... [--size BYTES] IMAGE MOUNTPOINT
//
// FROM-TO are byte offsets of the image, TO exclusive, decimal. A read that
// touches a bad range fails as a whole, as a disk's does. --size makes the
// file shorter than the image. The file is MOUNTPOINT/<name of IMAGE>,
// read-only, and read without the page cache, so every read the program
// makes reaches this process with its own offset and length. Runs in the
// foreground until unmounted (fusermount3 -u MOUNTPOINT).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct range {
    uint64_t from, to;
};

static struct {
    int fd;
    char name[256];
    uint64_t size;
    struct range* bad;
    size_t nbad;
} g;

static int is_file(const char* path) { return path[0] == '/' && strcmp(path + 1, g.name) == 0; }

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_file(path)) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = (off_t)g.size;
    return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)off, (void)fi, (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, g.name, NULL, 0, 0);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    if (!is_file(path)) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1; // no page cache: each read arrives as the program made it
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)fi;
    if (!is_file(path)) return -ENOENT;
    if (off < 0) return -EINVAL;
    const uint64_t from = (uint64_t)off;
    if (from >= g.size) return 0;
    if (size > g.size - from) size = (size_t)(g.size - from);
    for (size_t i = 0; i < g.nbad; ++i)
        if (g.bad[i].from < from + size && from < g.bad[i].to) return -EIO;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(g.fd, buf + done, size - done, (off_t)(from + done));
        if (got < 0) return -errno;
        if (got == 0) break;
        done += (size_t)got;
    }
    return (int)done;
}

static const struct fuse_operations ops = {
    .getattr = fs_getattr,
    .open = fs_open,
    .read = fs_read,
    .readdir = fs_readdir,
};

static int usage(void) {
    fprintf(stderr, "usage: faultfs [--bad FROM-TO]... [--size BYTES] IMAGE MOUNTPOINT\n");
    return 2;
}

int main(int argc, char** argv) {
    const char* image = NULL;
    const char* mountpoint = NULL;
    int64_t size = -1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--bad") == 0 && i + 1 < argc) {
            struct range r;
            char end;
            if (sscanf(argv[++i], "%" SCNu64 "-%" SCNu64 "%c", &r.from, &r.to, &end) != 2 || r.to <= r.from)
                return usage();
            g.bad = realloc(g.bad, (g.nbad + 1) * sizeof *g.bad);
            if (!g.bad) return 1;
            g.bad[g.nbad++] = r;
        } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            size = strtoll(argv[++i], NULL, 10);
        } else if (!image) {
            image = argv[i];
        } else if (!mountpoint) {
            mountpoint = argv[i];
        } else {
            return usage();
        }
    }
    if (!image || !mountpoint) return usage();
    g.fd = open(image, O_RDONLY);
    if (g.fd < 0) {
        perror(image);
        return 1;
    }
    struct stat st;
    if (fstat(g.fd, &st) != 0) return 1;
    g.size = (uint64_t)st.st_size;
    if (size >= 0 && (uint64_t)size < g.size) g.size = (uint64_t)size;
    const char* base = strrchr(image, '/');
    snprintf(g.name, sizeof g.name, "%s", base ? base + 1 : image);

    // Foreground, single-threaded, read-only; the mount is named after us.
    char* args[] = {argv[0], "-f", "-s", "-o", "ro,fsname=faultfs,subtype=faultfs", (char*)mountpoint, NULL};
    return fuse_main(6, args, &ops, NULL);
}
