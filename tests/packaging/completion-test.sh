#!/usr/bin/env bash
# The bash completion of zlkctl: asked as readline asks it, on a hand-made workspace, and held
# against the program itself (its commands, options, settings keys and device list).
# usage: completion-test.sh COMPLETION ZLKCTL
set -uo pipefail
completion=$1
zlkctl=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state
unset ZLK_WORKSPACE
mkdir -p "$HOME"
cd "$tmp" || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A workspace as people write them by hand: CR LF and LF lines, comments that look like a
# section, a named section, blanks around a key, a brace inside a value, a second "name" in a
# section (only the first counts), a comment brace inside a section, a name with a blank.
{
    printf '%s\r\n' '{' 'name=hq-pbx' 'group=HQ' 'address=127.0.0.1' '}'
    printf '%s\n' '#{' 'name=ghost' '#}' '' 'section branch {' ' name =branch-gw  ' \
        'descr=not a section {' 'name=shadow' '#}' 'group=West' 'address=127.0.0.1' '}'
    printf '%s\n' '{' 'name=lab pbx' 'group=East' 'address=127.0.0.1' '}'
} >fleet.zlk

# Prints the completions of LINE (the cursor at its end), sorted, on one line. Words split as
# readline splits them, "=" included.
complete_line() {
    local line=$1
    local -a w
    # A blank after a backslash stays in its word, as readline keeps it.
    local split=${line//\\ /$'\x01'}
    read -ra w <<<"${split//=/ = }"
    w=("${w[@]//$'\x01'/\\ }")
    [[ $line == *" " && $line != *"\\ " ]] && w+=("")
    COMP_WORDS=("${w[@]}")
    COMP_CWORD=$((${#w[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    _zlkctl zlkctl "${w[COMP_CWORD]}" "${w[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | paste -sd' '
}

# [VARIABLE=VALUE] LINE | expected completions, sorted
cases=(
    'zlkctl fi|firmware'
    'zlkctl c|check-config classify company'
    'zlkctl -w fleet.zlk --device |branch-gw hq-pbx lab\ pbx'
    'zlkctl -w fleet.zlk --device l|lab\ pbx'
    'zlkctl -w fleet.zlk --device lab\ |lab\ pbx'
    'zlkctl --workspace=fleet.zlk --device=h|hq-pbx'
    'zlkctl --workspace fleet.zlk backup --device=|branch-gw hq-pbx lab\ pbx'
    'zlkctl -w fleet.zlk --group |East HQ West'
    'zlkctl -w fleet.zlk devices add new --group E|East'
    'zlkctl -w fleet.zlk devices edit |branch-gw hq-pbx lab\ pbx'
    'zlkctl -w fleet.zlk devices edit hq-pbx |'
    'zlkctl -w fleet.zlk devices remove hq-pbx --d|--delete-backups --device'
    'zlkctl -w missing.zlk --device |'
    'zlkctl --device |'
    'ZLK_WORKSPACE=fleet.zlk zlkctl --device h|hq-pbx'
    'ZLK_WORKSPACE=missing.zlk zlkctl -w fleet.zlk --device h|hq-pbx'
    'zlkctl devices |add edit list remove'
    'zlkctl settings set Smtp|SmtpHost SmtpPass SmtpPort SmtpUser'
    'zlkctl settings set SmtpHost |'
    'zlkctl -w fleet.zlk firmware image.bin --a|--all --allow-downgrade'
    'zlkctl -w fleet.zl|fleet.zlk'
    'zlkctl demo re|reboot restore'
)
for case in "${cases[@]}"; do
    line=${case%%|*}
    want=${case#*|}
    variable=""
    if [[ $line == ZLK_WORKSPACE=* ]]; then # a variable set for this case only
        variable=${line%% *}
        line=${line#* }
    fi
    got=$(
        [[ -n $variable ]] && export "${variable?}"
        complete_line "$line"
    )
    [[ $got == "$want" ]] || fail "'$line': got '$got', want '$want'"
done

# Against the program: every command and sub-command of `zlkctl --help` is offered, and no
# other; every option of each command's usage line is offered after that command, and every
# option offered appears somewhere in the usage.
help=$("$zlkctl" --help) || fail "zlkctl --help failed"
usage_lines=$(sed -n '/^commands:/,$p' <<<"$help" | sed -n 's/^  //p')
words() { tr ' ' '\n' | LC_ALL=C sort -u | paste -sd' '; }
want=$(cut -d' ' -f1 <<<"$usage_lines" | words)
got=$(complete_line 'zlkctl ')
[[ $got == "$want" ]] || fail "commands: completion offers '$got', zlkctl --help lists '$want'"
for group in devices settings mail; do
    want=$(awk -v g="$group" '$1 == g { print $2 }' <<<"$usage_lines" | words)
    got=$(complete_line "zlkctl $group ")
    [[ $got == "$want" ]] || fail "'$group': completion offers '$got', zlkctl --help lists '$want'"
done
all_options=" $(grep -oE -- '(^| |\[|\|)-(-[a-z-]+|[a-z])' <<<"$help" | tr -d ' [|' | words) --help --version "
while IFS= read -r usage; do
    case $usage in
    devices* | settings* | mail*) command=$(cut -d' ' -f1-2 <<<"$usage") ;;
    *) command=${usage%% *} ;;
    esac
    offered=" $(complete_line "zlkctl $command -") "
    for option in $(grep -oE -- '--[a-z-]+' <<<"$usage"); do
        [[ $offered == *" $option "* ]] || fail "'$command': $option is not offered"
    done
    for option in $offered; do
        [[ $all_options == *" $option "* ]] || fail "'$command': $option is offered, not in --help"
    done
done <<<"$usage_lines"

# The settings keys are those `zlkctl settings show` prints.
want=$("$zlkctl" settings show | awk 'NR > 1 { print $1 }' | words)
got=$(complete_line 'zlkctl settings set ')
[[ -n $want && $got == "$want" ]] || fail "settings keys: completion '$got', zlkctl '$want'"

# The device and group names are those zlkctl itself reads from the workspace.
listed() { # FIELD: its values in `zlkctl devices list`, quoted as the shell needs them
    local value
    "$zlkctl" -w fleet.zlk --json devices list |
        /usr/bin/python3 -c 'import json, sys; [print(d[sys.argv[1]]) for d in json.load(sys.stdin)["devices"]]' "$1" |
        while IFS= read -r value; do printf '%q\n' "$value"; done | LC_ALL=C sort -u | paste -sd' '
}
want=$(listed name)
got=$(complete_line 'zlkctl -w fleet.zlk --device ')
[[ $got == "$want" ]] || fail "device names: completion '$got', zlkctl devices list '$want'"
want=$(listed group)
got=$(complete_line 'zlkctl -w fleet.zlk --group ')
[[ $got == "$want" ]] || fail "group names: completion '$got', zlkctl devices list '$want'"

if ((failures > 0)); then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
