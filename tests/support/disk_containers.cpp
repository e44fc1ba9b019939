/*
 * Holds two tables of shell recipes that build disk-image containers from one raw image with
 * external tools, and hands them out as spans. The first table gives readable containers; the
 * second builds a valid container and then damages it by truncating, deleting or overwriting
 * parts. A caller can use haveTool to check a recipe's tool, then makeContainer to run its script
 * in a temporary directory. recipeTestName turns a recipe's description into a letters-and-digits
 * name.
 */
#include "disk_containers.h"

#include <cctype>

namespace rtv::test {
namespace {

// Each entry gives a description, the tool it needs, a script, the file to open, a format label, a
// sector size and a text that stays empty here. Scripts that end with test -f on a later piece,
// such as segments.E03 or xac, fail unless the tool really wrote several pieces. They fail because
// makeContainer runs every script under bash -e.
const ContainerRecipe Recipes[] = {
    {"E01 in three segments", "ewfacquire",
     "ewfacquire -u -q -c none -S 20MiB -t \"$DIR/segments\" \"$RAW\"; "
     "test -f \"$DIR/segments.E03\"",
     "segments.E01", "E01", 512, ""},
    {"E01 compressed, 4096-byte sectors", "ewfacquire",
     "ewfacquire -u -q -c deflate:best -P 4096 -t \"$DIR/packed\" \"$RAW\"", "packed.E01", "E01",
     4096, ""},
    {"VHD fixed", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on \"$RAW\" \"$DIR/fixed.vhd\"",
     "fixed.vhd", "VHD", 512, ""},
    {"VHD dynamic", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on \"$RAW\" "
     "\"$DIR/dynamic.vhd\"",
     "dynamic.vhd", "VHD", 512, ""},
    {"VHD differencing, every block in its parent", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on \"$RAW\" "
     "\"$DIR/base.vhd\"; "
     "qemu-img create -q -f vpc -o subformat=dynamic,force_size=on \"$DIR/child.vhd\" $(stat -c %s "
     "\"$RAW\"); "
     "python3 \"$HERE/make_vhd_child.py\" \"$DIR/child.vhd\" \"$DIR/base.vhd\" 'C:\\VMs\\base.vhd'",
     "child.vhd", "VHD", 512, ""},
    {"VHDX", "qemu-img", "qemu-img convert -f raw -O vhdx \"$RAW\" \"$DIR/disk.vhdx\"", "disk.vhdx",
     "VHDX", 512, ""},
    {"VMDK monolithic sparse", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse \"$RAW\" \"$DIR/mono.vmdk\"",
     "mono.vmdk", "VMDK", 512, ""},
    {"VMDK split into 2 GB extents", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse \"$RAW\" "
     "\"$DIR/split.vmdk\"; "
     "test -f \"$DIR/split-s001.vmdk\"",
     "split.vmdk", "VMDK", 512, ""},
    {"VMDK stream-optimised", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized \"$RAW\" \"$DIR/stream.vmdk\"",
     "stream.vmdk", "VMDK", 512, ""},
    {"qcow2", "qemu-img", "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/disk.qcow2\"",
     "disk.qcow2", "qcow2", 512, ""},
    {"qcow2 overlay on a backing file", "qemu-img",
     "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/backing.qcow2\"; "
     "qemu-img create -q -f qcow2 -b backing.qcow2 -F qcow2 \"$DIR/overlay.qcow2\"",
     "overlay.qcow2", "qcow2", 512, ""},
    {"split raw, letters", "split", "split -b 20M \"$RAW\" \"$DIR/x\"; test -f \"$DIR/xac\"", "xaa",
     "split raw", 512, ""},
    {"split raw, numbers from 001", "split",
     "split -b 20M -d -a 3 --numeric-suffixes=1 \"$RAW\" \"$DIR/disk.\"; test -f \"$DIR/disk.003\"",
     "disk.001", "split raw", 512, ""},
};

// The sector size is 0 in every entry, and the last field names the damage in words. Header
// signatures are overwritten with dd conv=notrunc, so the file keeps its length and only those
// bytes change. The qcow2 recipe writes the big-endian word 99 over the version field at offset 4.
const ContainerRecipe Damaged[] = {
    {"E01 cut short", "ewfacquire",
     "ewfacquire -u -q -c deflate:fast -t \"$DIR/cut\" \"$RAW\"; truncate -s 100000 "
     "\"$DIR/cut.E01\"",
     "cut.E01", "E01", 0, "segment cut.E01 is cut short"},
    {"E01 missing its second segment", "ewfacquire",
     "ewfacquire -u -q -c none -S 20MiB -t \"$DIR/gap\" \"$RAW\"; rm \"$DIR/gap.E02\"", "gap.E01",
     "E01", 0, "the segment after gap.E01 is missing"},
    {"VHDX with both headers broken", "qemu-img",
     "qemu-img convert -f raw -O vhdx \"$RAW\" \"$DIR/broken.vhdx\"; "
     "for at in 65536 131072; do printf 'XXXX' | dd of=\"$DIR/broken.vhdx\" bs=1 seek=$at "
     "conv=notrunc status=none; "
     "done",
     "broken.vhdx", "VHDX", 0, "image header: unsupported signature"},
    {"VHD dynamic with a broken dynamic header", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic \"$RAW\" \"$DIR/broken.vhd\"; "
     "printf 'XXXXXXXX' | dd of=\"$DIR/broken.vhd\" bs=1 seek=512 conv=notrunc status=none",
     "broken.vhd", "VHD", 0, "dynamic disk header: unsupported signature"},
    {"VHD differencing without its parent", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on \"$RAW\" "
     "\"$DIR/base.vhd\"; "
     "qemu-img create -q -f vpc -o subformat=dynamic,force_size=on \"$DIR/orphan.vhd\" $(stat -c "
     "%s \"$RAW\"); "
     "python3 \"$HERE/make_vhd_child.py\" \"$DIR/orphan.vhd\" \"$DIR/base.vhd\" 'gone.vhd'",
     "orphan.vhd", "VHD", 0, "parent disk gone.vhd was not found"},
    {"VMDK missing its extent", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse \"$RAW\" "
     "\"$DIR/lost.vmdk\"; "
     "rm \"$DIR/lost-s001.vmdk\"",
     "lost.vmdk", "VMDK", 0, "extent files could not be opened: no such file"},
    {"qcow2 of an unknown version", "qemu-img",
     "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/future.qcow2\"; "
     "printf '\\x00\\x00\\x00\\x63' | dd of=\"$DIR/future.qcow2\" bs=1 seek=4 conv=notrunc "
     "status=none",
     "future.qcow2", "qcow2", 0, "file header: unsupported format version: 99"},
    {"qcow2 overlay without its backing file", "qemu-img",
     "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/gone.qcow2\"; "
     "qemu-img create -q -f qcow2 -b gone.qcow2 -F qcow2 \"$DIR/overlay.qcow2\"; rm "
     "\"$DIR/gone.qcow2\"",
     "overlay.qcow2", "qcow2", 0, "gone.qcow2 was not found"},
    {"split raw missing a middle piece", "split",
     "split -b 20M -d -a 3 --numeric-suffixes=1 \"$RAW\" \"$DIR/disk.\"; rm \"$DIR/disk.002\"",
     "disk.001", "split raw", 0, "disk.002 of the split image is missing"},
    {"split raw with a short middle piece", "split",
     "split -b 20M \"$RAW\" \"$DIR/x\"; truncate -s 1M \"$DIR/xab\"", "xaa", "split raw", 0,
     "xab of the split image is shorter"},
};

} // namespace

// The span points at a static array, so it stays valid for the whole run.
std::span<const ContainerRecipe> containerRecipes() {
    return Recipes;
}
// Same lifetime as containerRecipes: the span views the static Damaged array.
std::span<const ContainerRecipe> damagedContainerRecipes() {
    return Damaged;
}

// command -v prints nothing when a tool is missing and exits non-zero. Any output is discarded, so
// only the exit status decides the result.
bool haveTool(const std::string& tool) {
    return runCommand("command -v " + shellQuote(tool) + " >/dev/null").status == 0;
}

// Returns the shell's result as is: a non-zero status means the recipe failed at some step.
CommandResult makeContainer(const ContainerRecipe& recipe, const std::string& raw,
                            const TempDir& dir) {
    // HERE lets the VHD differencing scripts reach make_vhd_child.py without depending on the
    // current directory.
    const std::string here = std::string(RETROVO_SOURCE_DIR) + "/tests/support";
    // RAW, DIR and HERE are environment assignments for the bash process only. The script goes to
    // -c as one quoted argument. Because of -euo pipefail, a failing command, an unset variable or
    // a failing pipe stage ends the script with a non-zero status.
    return runCommand("RAW=" + shellQuote(raw) + " DIR=" + shellQuote(dir.path()) + " HERE=" +
                      shellQuote(here) + " bash -euo pipefail -c " + shellQuote(recipe.script));
}

// Keeps only ASCII letters and digits from the description. For example, "E01 compressed,
// 4096-byte sectors" becomes "E01compressed4096bytesectors".
std::string recipeTestName(const ContainerRecipe& recipe) {
    std::string name;
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
    for (const char* p = recipe.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

} // namespace rtv::test
