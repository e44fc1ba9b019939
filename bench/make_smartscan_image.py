#!/usr/bin/env python3
"""Makes the signature scan benchmark image: deleted files of every format
with a sample (the office, archive and picture formats, and the videos,
audio and RAW photos of cameras and phones) lying between random and zero
filler, as a disk that lost its file system holds them.

    bench/make_smartscan_image.py IMAGE [--size BYTES] [--files N] [--seed S]
                                        [--rar RAR]

The files are the samples of the tests (tests/fixtures/smartscan/*.tar.xz)
plus one RAR archive (--rar; by default the shared folder's sample, since no
tool here writes RAR). Each file starts on a sector boundary and the rest of
its last sector is zero, as file systems leave slack. Before each file lies a
gap of 0, 512, 4,096, 65,536 or 153,600 bytes, filled with random bytes or
zeros in turn, so that every gap size meets both fillers; the space left over
lies between groups of files as long stretches of random data. The formats
take turns, so each gets the same number of files.

Writes IMAGE and IMAGE.key, one line per file:
    offset size format-id sample-name
The same seed gives the same image, byte for byte.
"""
import argparse
import os
import random
import sys
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARBALLS = ["samples.tar.xz", "more-samples.tar.xz", "media-samples.tar.xz"]
FORMATS = {  # extension -> format id
    "jpg": 1, "bmp": 2, "png": 3, "gif": 4, "tif": 5, "doc": 6, "xls": 7, "ppt": 8,
    "docx": 9, "xlsx": 10, "pptx": 11, "odt": 12, "ods": 13, "odp": 14, "zip": 15,
    "arj": 16, "rar": 17, "7z": 18, "pdf": 19,
    "mp4": 20, "mov": 21, "m4v": 22, "3gp": 23, "m4a": 24, "heic": 25, "avif": 26, "avi": 28, "wav": 29,
    "webp": 30, "mkv": 31, "webm": 32, "mp3": 33, "flac": 34, "ogg": 35, "ogv": 35, "opus": 35, "dng": 36,
    "nef": 38, "arw": 39, "pef": 42,
}
GAPS = [0, 512, 4096, 65536, 153600]
SECTOR = 512
GROUP = 20  # files between two long stretches of random data


def load_samples(rar_path):
    samples = {}  # format id -> [(name, bytes)]
    for name in TARBALLS:
        path = os.path.join(ROOT, "tests", "fixtures", "smartscan", name)
        with tarfile.open(path) as tar:
            for m in sorted(tar.getmembers(), key=lambda m: m.name):
                base = os.path.basename(m.name)
                ext = base.rsplit(".", 1)[-1].lower() if "." in base else ""
                if m.isfile() and ext in FORMATS:
                    samples.setdefault(FORMATS[ext], []).append((base, tar.extractfile(m).read()))
    if rar_path and os.path.exists(rar_path):
        with open(rar_path, "rb") as f:
            samples.setdefault(17, []).append((os.path.basename(rar_path), f.read()))
    return samples


class Writer:
    def __init__(self, path, rng):
        self.out = open(path, "wb")
        self.rng = rng
        self.pos = 0

    def random(self, n):
        while n > 0:
            k = min(n, 1 << 24)
            self.out.write(self.rng.randbytes(k))
            self.pos += k
            n -= k

    def zeros(self, n):
        while n > 0:
            k = min(n, 1 << 24)
            self.out.write(bytes(k))
            self.pos += k
            n -= k

    def file(self, data):
        at = self.pos
        self.out.write(data)
        self.pos += len(data)
        self.zeros(-self.pos % SECTOR)
        return at


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("image")
    ap.add_argument("--size", type=int, default=1 << 30)
    ap.add_argument("--files", type=int, default=1045)
    ap.add_argument("--seed", type=int, default=15)
    ap.add_argument("--rar", default=os.path.join(os.path.dirname(ROOT), "shared", "fixtures", "samples",
                                                  "rar4-unicode.rar"))
    args = ap.parse_args()
    if args.size % SECTOR:
        sys.exit("the size must be a multiple of 512")

    samples = load_samples(args.rar)
    formats = sorted(samples)
    if 17 not in samples:
        print("note: no RAR sample at %s" % args.rar, file=sys.stderr)
    rng = random.Random(args.seed)
    order = []
    for i in range(args.files):
        fid = formats[i % len(formats)]
        order.append((fid,) + samples[fid][(i // len(formats)) % len(samples[fid])])

    # Gap i before file i: sizes in turn, the filler switching every full
    # round of sizes, so each size meets random bytes and zeros.
    gaps = [(GAPS[i % len(GAPS)], (i // len(GAPS)) % 2 == 0) for i in range(len(order))]
    used = sum(g for g, _ in gaps) + sum(-(-len(d) // SECTOR) * SECTOR for _, _, d in order)
    groups = -(-len(order) // GROUP)
    spare = args.size - used
    if spare < 0:
        sys.exit("%d files do not fit into %d bytes" % (len(order), args.size))
    stretch = spare // groups // SECTOR * SECTOR

    w = Writer(args.image, rng)
    key = []
    for i, (fid, name, data) in enumerate(order):
        if i % GROUP == 0 and i:
            w.random(stretch)
        gap, randomFill = gaps[i]
        (w.random if randomFill else w.zeros)(gap)
        key.append((w.file(data), len(data), fid, name))
    w.random(args.size - w.pos)
    w.out.close()
    with open(args.image + ".key", "w") as k:
        for row in key:
            k.write("%d %d %d %s\n" % row)
    print("%s: %d bytes, %d files of %d formats" % (args.image, args.size, len(key), len(formats)))


if __name__ == "__main__":
    main()
