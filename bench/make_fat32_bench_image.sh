#!/usr/bin/env bash
# Makes the FAT32 volume of the FAT scan benchmark: 1 GiB, 30,000 small files
# with long names in 120 folders, all deleted again, with mkfs.vfat and
# mtools. The folders stay, so that every deleted entry is reachable from the
# root and both the scan and the peer list all 30,000. Not committed: the
# benchmark makes it when it is missing. The recovery benchmark asks for 40
# folders of 250 files.
#
#   bench/make_fat32_bench_image.sh OUTPUT.img [FOLDERS [FILES_PER_FOLDER]]
set -euo pipefail
img="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
dirs=${2:-120} files=${3:-250}
python3 - "$work/src" "$dirs" "$files" <<'PY'
import os, random, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(7)
for d in range(dirs):
    p = os.path.join(root, "dir%03d" % d)
    os.makedirs(p)
    for f in range(files):
        with open(os.path.join(p, "file %05d of folder %03d.txt" % (f, d)), "wb") as out:
            out.write(bytes(r.getrandbits(8) for _ in range(r.randint(1, 3000))))
PY
rm -f "$img"
faketime '2024-03-01 10:00:00' mkfs.vfat --invariant -C -F 32 -n BENCH "$img" 1048576 > /dev/null
faketime '2024-03-01 10:00:00' mcopy -s -i "$img" "$work/src" ::/
for d in $(seq 0 $((dirs - 1))); do
  name=$(printf 'dir%03d' "$d")
  echo "mdel -i $img ::/src/$name/*"
done > "$work/del.sh"
faketime '2024-03-01 11:00:00' bash "$work/del.sh"
