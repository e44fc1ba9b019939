#!/usr/bin/env bash
# Times `retrovo-cli scan --json` against the same scan without --json on an
# NTFS volume of 60,000 files, 30,000 of them deleted (made with mkntfs and
# ntfs-3g: root), and prints both medians and their ratio. The listing goes
# to /dev/null, so what is timed is the scan and the writing of its lines.
#     bench/scan_json_vs_plain.sh [BUILD_DIR] [RUNS] [IMAGE]
# IMAGE is made when it does not exist, and kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-9}
image=${3:-/tmp/retrovo-bench-ntfs-60000.img}
cli="$build/src/retrovo-cli"
if [ ! -e "$image" ]; then
  python3 tests/fixtures/ntfs/make_ntfs_images.py bench "$image" --files 60000
fi
echo "lines: $("$cli" scan "$image" --engine ntfs -q --json | wc -l) (json), $("$cli" scan "$image" --engine ntfs -q | wc -l) (plain)"
farm-bench -n "$runs" --timeout 600 \
  --vs "sh -c 'exec \"$cli\" scan \"$image\" --engine ntfs -q >/dev/null'" \
  -- sh -c "exec \"$cli\" scan \"$image\" --engine ntfs -q --json >/dev/null"
