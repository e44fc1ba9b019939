#!/usr/bin/env bash
# Makes the 1 GiB NTFS benchmark volume (root: it mounts with ntfs-3g) and
# times our MFT scan against `fls -r -d` on it. The image is not kept.
#     bench/ntfs_scan_vs_fls.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 tests/fixtures/ntfs/make_ntfs_images.py bench "$tmp/bench.img"
"$build/bench/ntfs_scan_vs_fls" "$tmp/bench.img" "$runs"
