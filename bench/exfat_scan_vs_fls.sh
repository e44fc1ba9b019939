#!/usr/bin/env bash
# Makes a 20,000-file exFAT volume (mkfs.exfat, files written through
# exfat-fuse on a loop device: root), deletes every other file, and times our
# scan against `fls -r -d` on it. The image is not kept.
#     bench/exfat_scan_vs_fls.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-7}
tmp=$(mktemp -d)
loop=""
cleanup() {
    mountpoint -q "$tmp/mnt" 2>/dev/null && umount "$tmp/mnt"
    [ -n "$loop" ] && losetup -d "$loop"
    rm -rf "$tmp"
}
trap cleanup EXIT
mkdir "$tmp/mnt"
truncate -s 256M "$tmp/bench.img"
loop=$(losetup --find --show "$tmp/bench.img")
mkfs.exfat -L BENCH "$loop" >/dev/null
mount.exfat-fuse "$loop" "$tmp/mnt"
for d in $(seq 1 100); do
    mkdir "$tmp/mnt/folder $d"
    for f in $(seq 1 200); do echo "file $d/$f" >"$tmp/mnt/folder $d/a file with a longer name $f.txt"; done
    rm "$tmp/mnt/folder $d/"*[13579].txt
done
umount "$tmp/mnt"
losetup -d "$loop"
loop=""
"$build/bench/exfat_scan_vs_fls" "$tmp/bench.img" "$runs"
