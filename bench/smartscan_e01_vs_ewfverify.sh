#!/usr/bin/env bash
# Times a SmartScan through an E01 evidence file against ewfverify reading
# the same file: both decompress every chunk (ewfverify also hashes them).
# The image (about 512 MiB) is of mixed content: the SmartScan benchmark's
# files between random and zero filler, then text and zeros, which compress;
# the E01 is made with ewfacquire (deflate). Nothing is kept.
#     bench/smartscan_e01_vs_ewfverify.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 bench/make_smartscan_image.py "$tmp/mixed.img" --size $((384 << 20)) --files 400 >/dev/null
# 96 MiB of text; the image stays a whole number of sectors (ewfverify fails
# an image that is not).
head -c $((72 << 20)) /dev/urandom | base64 -w 0 >>"$tmp/mixed.img"
head -c $((32 << 20)) /dev/zero >>"$tmp/mixed.img"
ewfacquire -u -q -c deflate:fast -t "$tmp/mixed" "$tmp/mixed.img" >/dev/null
ls -l "$tmp/mixed.img" "$tmp/mixed.E01"

cli="$build/src/retrovo-cli"
# The same files are found through the container as in the raw image.
for image in mixed.img mixed.E01; do
    printf '%s: %s files found\n' "$image" "$("$cli" scan --engine smart --json "$tmp/$image" 2>/dev/null | wc -l)"
done
farm-bench -n "$runs" --timeout 1800 --vs "ewfverify -q $tmp/mixed.E01" -- \
    "$cli" scan --engine smart -q "$tmp/mixed.E01"
