#!/usr/bin/env bash
# The man pages render without warnings and match the programs: every zlkctl command and
# option has its place and an example, every zlk-devsim option is described, and no page
# describes an option that the program does not have.
# usage: man-test.sh MAN_DIR ZLKCTL ZLK-DEVSIM [ZLK]
set -uo pipefail
mandir=$1
zlkctl=$2
devsim=$3
zlk=${4:-}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The page as man shows it, unwrapped so that each example stays on one line.
render() { MANWIDTH=1000 man -l "$1" 2>/dev/null | col -bx; }
options_in() { grep -oE -- '(^|[^a-z-])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | LC_ALL=C sort -u; }

for page in "$mandir"/*.1; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || fail "$(basename "$page"): groff warns: $warnings"
    if ! gzip -t "$page.gz" 2>/dev/null; then
        fail "$(basename "$page").gz is missing or broken"
    fi
done
[[ -f $mandir/zlkctl.1 && -f $mandir/zlk-devsim.1 ]] || fail "man pages missing in $mandir"

# zlkctl: the commands and options of its usage text.
page=$(render "$mandir/zlkctl.1")
help=$("$zlkctl" --help)
usage_lines=$(sed -n '/^commands:/,$p' <<<"$help" | sed -n 's/^  //p')
examples=$(grep -E '^ +(echo .*\| )?zlkctl( |$)' <<<"$page")
[[ -n $examples ]] || fail "zlkctl.1 has no examples"
while IFS= read -r usage; do
    command=$(grep -oE '^[a-z-]+( (list|add|edit|remove|show|set|test))?' <<<"$usage")
    grep -qE "^ {7}${command}( |$)" <<<"$page" || fail "zlkctl.1 has no entry for '$command'"
    grep -qE "zlkctl( .*)? ${command}( |$)" <<<"$examples" || fail "zlkctl.1 has no example of '$command'"
done <<<"$usage_lines"
program_options=$( (options_in <<<"$help"; printf '%s\n' --help -h --version) | LC_ALL=C sort -u)
for option in $program_options; do
    grep -qE -- "^ {7}(|.*[ [])${option}([ ,=:]|$)" <<<"$page" ||
        fail "zlkctl.1 does not describe $option"
    grep -qE -- " ${option}([ =]|$)" <<<"$examples" || fail "zlkctl.1 has no example with $option"
done
for option in $(options_in <<<"$page"); do
    grep -qxF -- "$option" <<<"$program_options" || fail "zlkctl.1 describes $option, zlkctl has none"
done

# zlk-devsim: the options of its help text.
page=$(render "$mandir/zlk-devsim.1")
program_options=$("$devsim" --help | options_in)
for option in $program_options; do
    grep -qE -- "^ {7}.*${option}( |,|$)" <<<"$page" || fail "zlk-devsim.1 does not describe $option"
done
for option in $(sed '/^EXAMPLES/,$d' <<<"$page" | options_in); do
    grep -qxF -- "$option" <<<"$program_options" || fail "zlk-devsim.1 describes $option, zlk-devsim has none"
done

# zlk: the options of its usage text, which it prints without a display.
if [[ -n $zlk ]]; then
    page=$(render "$mandir/zlk.1")
    program_options=$( ("$zlk" --help | options_in; printf '%s\n' --version) | LC_ALL=C sort -u)
    for option in $program_options; do
        grep -qE -- "^ {7}.*${option}( |,|$)" <<<"$page" || fail "zlk.1 does not describe $option"
    done
    for option in $(sed '/^FILES/,$d' <<<"$page" | options_in); do
        grep -qxF -- "$option" <<<"$program_options" || fail "zlk.1 describes $option, zlk has none"
    done
fi

if ((failures > 0)); then
    echo "$failures man page checks failed"
    exit 1
fi
echo "man page checks passed"
