#!/usr/bin/env python3
"""The SmartScan against PhotoRec on the image of make_smartscan_image.py:
how many files of each format each brings back byte for byte, and how long
each takes.

    bench/smartscan_vs_photorec.py [--build DIR] [--image IMAGE] [--runs N]
                                   [--keep]

Without --image a 1 GiB image is made in a temporary folder (fixed seed) and
removed at the end, with everything recovered. Both programs recover the
whole image once: `retrovo-cli recover --engine smart` and
`photorec /d DIR /cmd IMAGE wholespace,search`. A file placed on the image
counts as brought back when a recovered file holds exactly its bytes. The image holds several copies of each sample, so the
count for a sample is the smaller of its copies placed and the recovered
files equal to it. Then, with the image in the page cache, each of `retrovo-cli
scan --engine smart`, `retrovo-cli recover --engine smart` (writing the files,
as PhotoRec does), the PhotoRec run and `cat IMAGE` is timed N times in turn;
the medians and their ratios are printed.
"""
import argparse
import collections
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXTENSION = {1: "JPG", 2: "BMP", 3: "PNG", 4: "GIF", 5: "TIF", 6: "DOC", 7: "XLS", 8: "PPT", 9: "DOCX",
             10: "XLSX", 11: "PPTX", 12: "ODT", 13: "ODS", 14: "ODP", 15: "ZIP", 16: "ARJ", 17: "RAR", 18: "7Z",
             19: "PDF", 20: "MP4", 21: "MOV", 22: "M4V", 23: "3GP", 24: "M4A", 25: "HEIC", 26: "AVIF", 27: "CR3",
             28: "AVI", 29: "WAV", 30: "WEBP", 31: "MKV", 32: "WEBM", 33: "MP3", 34: "FLAC", 35: "OGG", 36: "DNG",
             37: "CR2", 38: "NEF", 39: "ARW", 40: "ORF", 41: "RW2", 42: "PEF"}


def digest(b):
    return hashlib.sha256(b).hexdigest()


def recovered(folder):
    """Counts of recovered files by content, and by content and extension."""
    byContent, byName = collections.Counter(), collections.Counter()
    for dirpath, _, files in os.walk(folder):
        for f in files:
            with open(os.path.join(dirpath, f), "rb") as h:
                d = digest(h.read())
            byContent[d] += 1
            byName[(d, f.rsplit(".", 1)[-1].upper())] += 1
    return byContent, byName


def expected(image, key):
    """Per placed file: format, the digests a faithful copy may have, name."""
    rows = []
    with open(image, "rb") as img, open(key) as k:
        for line in k:
            offset, size, fid, name = line.split(maxsplit=3)
            offset, size, fid = int(offset), int(size), int(fid)
            img.seek(offset)
            ok = (digest(img.read(size)),)
            rows.append((fid, tuple(ok), name.strip()))
    return rows


def count(rows, byContent, byName=None):
    """Byte-exact files per format (and, with byName, also named right)."""
    placed = collections.Counter((fid, ok) for fid, ok, _ in rows)
    exact = collections.Counter()
    for (fid, ok), n in placed.items():
        if byName is None:
            got = sum(byContent[d] for d in ok)
        else:
            got = sum(byName[(d, EXTENSION[fid])] for d in ok)
        exact[fid] += min(n, got)
    return exact


def run(cmd, **kw):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t0


def recover(cli, image, dest):
    shutil.rmtree(dest, ignore_errors=True)
    return run([cli, "recover", image, "--engine", "smart", "--to", dest, "--flat", "--yes"])


def photorec(image, dest):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    return run(["photorec", "/d", os.path.join(dest, "rec"), "/cmd", image, "wholespace,search"], cwd=dest)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--image")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = ap.parse_args()
    cli = os.path.join(args.build, "src", "retrovo-cli")
    if not os.access(cli, os.X_OK):
        sys.exit("no %s: build the project first" % cli)
    if not shutil.which("photorec"):
        sys.exit("no photorec (Debian package testdisk)")

    tmp = tempfile.mkdtemp(prefix="retrovo-smart-bench-")
    try:
        image = args.image
        if not image:
            image = os.path.join(tmp, "smart.img")
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_smartscan_image.py"), image],
                           check=True)
        rows = expected(image, image + ".key")

        ours = os.path.join(tmp, "ours")
        tOurs = recover(cli, image, ours)
        tTheirs = photorec(image, os.path.join(tmp, "photorec"))
        oursContent, oursName = recovered(ours)
        theirsContent, _ = recovered(os.path.join(tmp, "photorec"))
        exactOurs, namedOurs = count(rows, oursContent), count(rows, oursContent, oursName)
        exactTheirs = count(rows, theirsContent)
        placed = collections.Counter(fid for fid, _, _ in rows)

        print("%-6s %7s %12s %12s %10s" % ("format", "placed", "ours exact", "named right", "PhotoRec"))
        for fid in sorted(placed):
            print("%-6s %7d %12d %12d %10d" % (EXTENSION[fid], placed[fid], exactOurs[fid], namedOurs[fid],
                                                exactTheirs[fid]))
        total = sum(placed.values())
        print("%-6s %7d %12d %12d %10d" % ("all", total, sum(exactOurs.values()), sum(namedOurs.values()),
                                            sum(exactTheirs.values())))
        print("ours: %.1f%% byte for byte; one recover run %.2f s, PhotoRec's %.2f s" %
              (100.0 * sum(exactOurs.values()) / total, tOurs, tTheirs))

        if args.runs > 0:
            run(["cat", image], )  # into the page cache
            times = collections.defaultdict(list)
            for _ in range(args.runs):
                times["scan"].append(run([cli, "scan", image, "--engine", "smart"]))
                times["recover"].append(recover(cli, image, ours))
                times["photorec"].append(photorec(image, os.path.join(tmp, "photorec")))
                times["cat"].append(run(["cat", image]))
            med = {k: statistics.median(v) for k, v in times.items()}
            print("medians of %d runs: scan %.3f s, recover %.3f s, PhotoRec %.3f s, cat %.3f s" %
                  (args.runs, med["scan"], med["recover"], med["photorec"], med["cat"]))
            print("PhotoRec / scan = %.2f, PhotoRec / recover = %.2f, scan / cat = %.2f" %
                  (med["photorec"] / med["scan"], med["photorec"] / med["recover"], med["scan"] / med["cat"]))
    finally:
        if args.keep:
            print("kept", tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
