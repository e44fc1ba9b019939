#!/usr/bin/env bash
# Makes the volume of the reassembly benchmark: 1 GiB FAT32 (4 KiB clusters,
# mkfs.fat and mtools) with 1,000 deleted files of which 50 were written in
# two fragments around a file that stays: pictures, PDFs, office packages and
# archives from the SmartScan samples, and text. Not committed: the
# benchmark makes it when it is missing.
#
#   bench/make_fragments_bench_image.sh OUTPUT.img
set -euo pipefail
img="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
mkdir -p "$work/samples"
tar -xJf "$here/../tests/fixtures/smartscan/samples.tar.xz" -C "$work/samples"
rm -f "$img"
mkfs.fat -F 32 -S 512 -s 8 -n BENCH --invariant -C "$img" 1048576 > /dev/null
python3 - "$work" "$img" <<'PY'
import os, random, struct, subprocess, sys
work, img = sys.argv[1], sys.argv[2]
CB = 4096
r = random.Random(31)
samples = [os.path.join(work, "samples", n) for n in
           ("baseline.jpg", "progressive.jpg", "picture.png", "picture.gif", "office.pdf", "text.docx",
            "sheet.xlsx", "first.zip", "text.odt")]
def content(i):
    if i % 4 == 3:
        return bytes(r.getrandbits(8) for _ in range(r.randint(500, 30000)))  # text-like data without a check
    with open(samples[i % len(samples)], "rb") as f:
        return f.read()
def ext(i):
    return "txt" if i % 4 == 3 else samples[i % len(samples)].rsplit(".", 1)[1]
def mcopy(path, name):
    subprocess.run(["mcopy", "-i", img, path, "::" + name], check=True)
# 950 files deleted whole, copied in one go.
whole = os.path.join(work, "whole")
os.makedirs(whole)
for i in range(950):
    with open(os.path.join(whole, f"W{i:04d}.{ext(i)}"), "wb") as f:
        f.write(content(i))
subprocess.run(["mcopy", "-s", "-i", img, whole, "::/"], check=True)
# 50 in two fragments around a live file: placeholders of the fragments'
# sizes, the live file between them, the placeholders deleted and the
# allocator's hint set before the file is copied.
frag = os.path.join(work, "frag")
os.makedirs(frag)
plans = []
for i in range(50):
    data = content(i)
    if len(data) < 2 * CB:
        data = (data * (2 * CB // max(len(data), 1) + 2))[: 2 * CB + 100]
        name = f"F{i:04d}.txt"
    else:
        name = f"F{i:04d}.{ext(i)}"
    clusters = (len(data) + CB - 1) // CB
    first = clusters // 2
    for part, n in (("A", first), ("B", clusters - first)):
        p = os.path.join(frag, f"H{i:03d}{part}.TMP")
        with open(p, "wb") as f:
            f.write(b"\0" * n * CB)
        mcopy(p, f"H{i:03d}{part}.TMP")
        if part == "A":
            p = os.path.join(frag, f"L{i:04d}.BIN")
            with open(p, "wb") as f:
                f.write(bytes(r.getrandbits(8) for _ in range(r.randint(1, 3) * CB)))
            mcopy(p, f"L{i:04d}.BIN")
    p = os.path.join(frag, name)
    with open(p, "wb") as f:
        f.write(data)
    plans.append((name, p))
for i in range(50):
    subprocess.run(["mdel", "-i", img, f"::H{i:03d}A.TMP", f"::H{i:03d}B.TMP"], check=True)
# The holes in turn: the first free cluster is the first hole's.
with open(img, "r+b") as f:
    f.seek(512 + 492)
    f.write(struct.pack("<I", 2))
for name, p in plans:
    mcopy(p, name)
subprocess.run(["mdel", "-i", img] + ["::" + n for n, _ in plans], check=True)
subprocess.run(["mdel", "-i", img, "::/whole/*"], check=True)
# The placeholders' entries that no later file took are cleared (first
# cluster and size 0): a deleted entry naming a fragment's first cluster
# would be a newer file there.
with open(img, "r+b") as f:
    boot = f.read(512)
    sector, per_cluster, reserved = struct.unpack_from("<H", boot, 11)[0], boot[13], struct.unpack_from("<H", boot, 14)[0]
    fats, fat_size, root = boot[16], struct.unpack_from("<I", boot, 36)[0], struct.unpack_from("<I", boot, 44)[0]
    data = (reserved + fats * fat_size) * sector
    c = root
    while 2 <= c < 0x0FFFFFF8:
        at = data + (c - 2) * per_cluster * sector
        f.seek(at)
        entries = bytearray(f.read(per_cluster * sector))
        for e in range(0, len(entries), 32):
            if entries[e] == 0xE5 and entries[e + 8:e + 11] == b"TMP":
                entries[e + 20:e + 22] = b"\0\0"
                entries[e + 26:e + 32] = b"\0" * 6
        f.seek(at)
        f.write(entries)
        f.seek(reserved * sector + 4 * c)
        c = struct.unpack("<I", f.read(4))[0] & 0x0FFFFFFF
PY
