#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file where the desktop, man and
# bash-completion look for it, and each one valid for the tool that reads it.
# usage: install-test.sh BUILD_DIR
set -uo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1; }

expected=(
    bin/zlk bin/zlkctl bin/zlk-devsim
    share/applications/zlk.desktop
    share/mime/packages/zlk.xml
    share/icons/hicolor/scalable/apps/zlk.svg
    share/man/man1/zlk.1.gz share/man/man1/zlkctl.1.gz share/man/man1/zlk-devsim.1.gz
    share/bash-completion/completions/zlkctl
    share/doc/zlk/copyright share/doc/zlk/changelog.gz
)
for size in 16 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/zlk.png")
done
for file in "${expected[@]}"; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
done
for program in zlk zlkctl zlk-devsim; do
    [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done
# Nothing else: a stray file would go into the package unnoticed.
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -vxF -f <(printf '%s\n' "${expected[@]}"))
[[ -z $unexpected ]] || fail "unexpected files installed: $unexpected"

# Each PNG is the size its folder says.
for size in 16 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/zlk.png
    [[ -f $png ]] || continue
    # The IHDR chunk holds the width and height as big-endian 32-bit numbers at bytes 16 to 23.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [[ $width == "$size" && $height == "$size" ]] || fail "${size}x${size}/apps/zlk.png is ${width}x${height}"
done

desktop=$prefix/share/applications/zlk.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[[ -z $out ]] || fail "desktop-file-validate: $out"
for line in 'Exec=zlk %f' 'Icon=zlk' 'MimeType=application/x-zlk-workspace;' 'Name=JT-Tavrel Configuration Console'; do
    grep -qxF "$line" "$desktop" || fail "zlk.desktop lacks '$line'"
done

# The MIME database built from the installed definition maps *.zlk to the workspace type.
out=$(XDG_DATA_DIRS=$prefix/share update-mime-database "$prefix/share/mime" 2>&1)
[[ -z $out ]] || fail "update-mime-database: $out"
grep -qE '^[0-9]+:application/x-zlk-workspace:\*\.zlk$' "$prefix/share/mime/globs2" 2>/dev/null ||
    fail "the MIME database has no *.zlk glob"

out=$(bash -c 'source "$1" && complete -p zlkctl' _ "$prefix/share/bash-completion/completions/zlkctl" 2>&1)
[[ $out == "complete -F _zlkctl zlkctl" ]] || fail "the installed completion does not register: $out"

gzip -cd "$prefix/share/doc/zlk/changelog.gz" | cmp -s - "$(dirname "$0")/../../data/debian/changelog" ||
    fail "changelog.gz is not the changelog"

if ((failures > 0)); then
    echo "$failures install checks failed"
    exit 1
fi
echo "install checks passed"
