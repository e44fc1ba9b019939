#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop and
# `man` look for: both programs, the desktop entry (desktop-file-validate),
# the icon in every size, and manual pages that man renders without warnings.
# Usage: check_install.sh BUILD-DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

test -x "$root/usr/bin/retrovo-cli" || fail "bin/retrovo-cli missing"
"$root/usr/bin/retrovo-cli" --version | grep -q "^Retrovo " || fail "retrovo-cli --version"
pages=(retrovo-cli)
if [ -e "$build/src/ui/retrovo" ]; then
    pages+=(retrovo)
    test -x "$root/usr/bin/retrovo" || fail "bin/retrovo missing"
    desktop=$root/usr/share/applications/retrovo.desktop
    test -f "$desktop" || fail "desktop entry missing"
    if command -v desktop-file-validate >/dev/null; then
        out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
        [ -z "$out" ] || fail "desktop-file-validate: $out"
    fi
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    test -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" || fail "scalable icon missing"
    for size in 16 22 24 32 48 64 128 256 512; do
        png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
        test -f "$png" || fail "$png missing"
        # PNG header: the width and height at bytes 16..23.
        dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ')
        want=" 0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))"
        [ "$dims" = "$want" ] || fail "$png is not ${size}x${size} ($dims)"
    done
fi
for page in "${pages[@]}"; do
    file=$root/usr/share/man/man1/$page.1.gz
    test -f "$file" || fail "$file missing"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man $page"
        [ -z "$warnings" ] || fail "man $page: $warnings"
        MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "^NAME" || fail "man $page shows no NAME"
    fi
done
echo "installed tree complete"
