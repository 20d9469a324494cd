#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it into this system, uses what it
# installed as an administrator would, removes it and checks that nothing of it is left.
# Runs as root (CI). Leaves the system as it found it: the package is purged on every exit.
# Ends with a CTest-style summary line that .ci/run adds to its totals.
# usage: scripts/ci-package-test.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-build/release}
apt_lock=(-o DPkg::Lock::Timeout=300) # other installs may hold the dpkg lock for a while

passed=0
failed=0
summary() { # printed on every exit, so a stopped run is counted too
    local total=$((passed + failed))
    echo "package-test: $((total == 0 ? 0 : passed * 100 / total))% tests passed, $failed tests failed out of $total"
}
check() { # NAME COMMAND...: one counted check
    local name=$1 out
    shift
    if out=$("$@" 2>&1); then
        echo "ok - $name"
        passed=$((passed + 1))
    else
        echo "not ok - $name"
        [[ -n $out ]] && sed 's/^/    /' <<<"$out"
        failed=$((failed + 1))
    fi
}
give_up() {
    echo "package-test: $*" >&2
    failed=$((failed + 1))
    exit 1
}

[[ $(id -u) -eq 0 ]] || { echo "package-test: needs root, to install the package"; exit 1; }
if dpkg-query -W -f='${Status}' zlk 2>/dev/null | grep -q 'installed'; then
    echo "package-test: a zlk package is already installed; not touching it"
    exit 1
fi

tmp=$(mktemp -d)
cleanup() {
    if dpkg-query -W -f='${Status}' zlk 2>/dev/null | grep -q 'installed'; then
        apt-get purge -y -qq "${apt_lock[@]}" zlk >/dev/null 2>&1 || dpkg --purge zlk >/dev/null 2>&1
    fi
    rm -rf "$tmp"
    summary
}
trap cleanup EXIT
trap 'exit 130' INT TERM # through the cleanup too

scripts/install-deps.sh package || give_up "cannot install the packaging tools"
make package BUILD_DIR="$build" >"$tmp/make.log" 2>&1 || { tail -n 30 "$tmp/make.log"; give_up "make package failed"; }
version=$(sed -n 's/^project(zlk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(realpath -m "$build/zlk_${version}_$(dpkg --print-architecture).deb")
[[ -f $deb ]] || give_up "no $deb"
echo "package-test: $deb"

# Errors fail the check; warnings are shown.
lintian_errors() {
    lintian --pedantic "$deb" 2>/dev/null | tee "$tmp/lintian.log" | sed 's/^/    /' >&2
    ! grep -q '^E:' "$tmp/lintian.log"
}
check "lintian finds no errors" lintian_errors

# What the package holds, to check that all of it goes again; none of it may exist before.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/$' >"$tmp/contents"
none_present() {
    local path found=0
    while IFS= read -r path; do
        [[ -e $path && ! -d $path ]] && { echo "present: $path"; found=1; }
    done <"$tmp/contents"
    return "$found"
}
# Installing over them, and purging afterwards, would destroy someone else's files.
none_present || give_up "files of the package exist already; not installing over them"
existing_dirs=$(while IFS= read -r p; do [[ -d $p ]] && echo "$p"; done <"$tmp/contents")

dpkg-query -W -f='${Package} ${Status}\n' | sort >"$tmp/packages-before"
apt-get install -y -qq --no-install-recommends "${apt_lock[@]}" "$deb" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; give_up "the package does not install"; }
echo "ok - installed"

# Run as a user would, with a home of its own so that root's settings and logs stay untouched.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_STATE_HOME=$tmp/home/.local/state
mkdir -p "$HOME"
check "zlkctl --version" test "$(/usr/bin/zlkctl --version)" = "zlkctl $version"
check "zlk-devsim --version" test "$(/usr/bin/zlk-devsim --version)" = "zlk-devsim $version"
check "zlk --version without a display" test "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/zlk --version)" = "zlk $version"
check "zlkctl demo" /usr/bin/zlkctl demo
check "man -w zlkctl" test "$(man -w zlkctl)" = /usr/share/man/man1/zlkctl.1.gz
check "man zlkctl renders" bash -c 'man -P cat zlkctl 2>&1 | grep -q "zlkctl - manage a fleet"'
check "desktop-file-validate zlk.desktop" desktop-file-validate /usr/share/applications/zlk.desktop
check "the icon is in the hicolor theme" test -s /usr/share/icons/hicolor/48x48/apps/zlk.png
# bash-completion finds the completion where it looks for it, by the command's name.
check "bash-completion loads the completion of zlkctl" test "$(bash -c \
    'source /usr/share/bash-completion/bash_completion; _completion_loader zlkctl; complete -p zlkctl')" \
    = "complete -F _zlkctl zlkctl"

# A workspace as zlkctl writes it; its type comes from the name alone.
printf '%s\n' secret | /usr/bin/zlkctl -w "$tmp/office.zlk" devices add pbx1 --address 127.0.0.1 \
    --password-stdin >/dev/null 2>&1
update-mime-database /usr/share/mime
check "xdg-mime query filetype office.zlk" \
    test "$(xdg-mime query filetype "$tmp/office.zlk")" = application/x-zlk-workspace
# A double click opens a workspace in the console.
check "xdg-mime query default application/x-zlk-workspace" \
    test "$(xdg-mime query default application/x-zlk-workspace)" = zlk.desktop

apt-get purge -y -qq "${apt_lock[@]}" zlk >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; give_up "the package does not purge"; }
echo "ok - purged"
left_over() {
    local path found=0
    while IFS= read -r path; do
        [[ -e $path ]] || continue
        grep -qxF -- "$path" <<<"$existing_dirs" && continue
        echo "left: $path"
        found=1
    done <"$tmp/contents"
    dpkg-query -W zlk >/dev/null 2>&1 && { echo "dpkg still knows zlk"; found=1; }
    # The triggers of the MIME and desktop databases have forgotten the type again.
    [[ -e /usr/share/mime/application/x-zlk-workspace.xml ]] && { echo "left: the MIME type"; found=1; }
    grep -qs 'zlk.desktop' /usr/share/applications/mimeinfo.cache && { echo "left: mimeinfo.cache entry"; found=1; }
    # No package came or went with it (a dependency apt-get pulled in would stay behind).
    dpkg-query -W -f='${Package} ${Status}\n' | sort | diff "$tmp/packages-before" - || found=1
    return "$found"
}
check "nothing of the package is left" left_over
((failed == 0))
