# bash completion for zlkctl: commands, their options, and the device and group names of the
# workspace given with -w (or --workspace) on the same line, else of $ZLK_WORKSPACE.

# Prints the value of KEY in every section of the workspace FILE, one per line, each value once.
# Reads the file as zlkctl does: sections open on a line ending in "{" and close on one ending
# in "}" (neither with an "=" before the brace), "#" at the first byte makes a comment, the key
# is trimmed, the value loses its trailing blanks, and only a section's first KEY counts.
_zlkctl_workspace_values() {
    [[ -f $1 && -r $1 ]] || return 0
    LC_ALL=C awk -v key="$2" '
        { sub(/\r$/, "") }
        /^#/ { next }
        !inside {
            if ($0 ~ /\{$/ && index($0, "=") == 0) { inside = 1; found = 0 }
            next
        }
        $0 ~ /\}$/ && index($0, "=") == 0 { inside = 0; next }
        found || index($0, "=") == 0 { next }
        {
            k = substr($0, 1, index($0, "=") - 1)
            gsub(/^[ \t\v\f]+|[ \t\v\f]+$/, "", k)
            if (k != key) { next }
            found = 1
            v = substr($0, index($0, "=") + 1)
            sub(/[ \t\v\f]+$/, "", v)
            if (v != "" && !(v in seen)) { seen[v] = 1; print v }
        }' "$1" 2>/dev/null
}

# Offers the lines of $1 that start with the current word, quoted for the shell.
_zlkctl_offer_lines() {
    local line want=${_zlkctl_cur//\\/}
    want=${want#[\"\']}
    while IFS= read -r line; do
        [[ -n $line && $line == "$want"* ]] && COMPREPLY+=("$(printf '%q' "$line")")
    done <<<"$1"
}

_zlkctl_offer_words() { # WORDS: those that start with the current word
    _zlkctl_offer_output compgen -W "$1" -- "$_zlkctl_cur"
}

_zlkctl_offer_files() { # [GLOB]: files (matching GLOB) and folders
    compopt -o filenames 2>/dev/null
    if [[ -n $1 ]]; then
        _zlkctl_offer_output compgen -d -- "$_zlkctl_cur"
        _zlkctl_offer_output compgen -f -X "!$1" -- "$_zlkctl_cur"
    else
        _zlkctl_offer_output compgen -f -- "$_zlkctl_cur"
    fi
}

_zlkctl_offer_output() { # COMMAND...: each line it prints
    local line
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done < <("$@")
}

_zlkctl_commands="devices status update firmware backup restore language reboot company scenario
    watch settings mail classify check-config demo"
_zlkctl_global_options="-w --workspace --json --all --group --device --help --version"
_zlkctl_selection_options="--json --all --group --device"
_zlkctl_settings_keys="RequestTimeout PingTimeout IgnoreInvalidCN IgnoreInvalidDate
    IgnoreInvalidName BackupFolder SmtpHost SmtpPort Recipients Sender CheckAuth SmtpUser
    SmtpPass SecurityType UnsuccessfullPolls"

# The options of COMMAND, one word each.
_zlkctl_command_options() {
    local add="--address --group --port --sport --http --user --password-stdin --descr
        --send-mail --checked"
    case $1 in
    "devices add") echo "$add" ;;
    "devices edit") echo "$add --https --no-send-mail --unchecked --rename" ;;
    "devices remove") echo "--delete-backups" ;;
    firmware) echo "--backup --allow-downgrade" ;;
    company) echo "--logo --running-logo --icon --copyright --logo-link --website" ;;
    scenario) echo "--attendant" ;;
    esac
}

# Whether OPTION of COMMAND takes the next word as its value.
_zlkctl_takes_value() {
    case $2 in
    -w | --workspace | --group | --device) return 0 ;;
    --address | --port | --sport | --user | --descr | --rename)
        [[ $1 == "devices add" || $1 == "devices edit" ]] ;;
    --logo | --running-logo | --icon | --copyright | --logo-link | --website)
        [[ $1 == company ]] ;;
    --attendant) [[ $1 == scenario ]] ;;
    *) return 1 ;;
    esac
}

_zlkctl() {
    COMPREPLY=()
    local _zlkctl_cur # seen by the helpers below
    local cword=$COMP_CWORD
    local -a words=("${COMP_WORDS[@]}")
    _zlkctl_cur=${words[cword]}
    # readline splits "--device=pbx" at the "=": complete the value of that option.
    local prev=${words[cword - 1]}
    if [[ $_zlkctl_cur == "=" ]]; then
        _zlkctl_cur=""
    elif [[ $prev == "=" && $cword -ge 2 ]]; then
        prev=${words[cword - 2]}
    fi

    # Walk the words before the cursor: the workspace, the command, its arguments.
    local workspace=${ZLK_WORKSPACE:-} command="" arguments=0 demo_inner=0 i word expect=""
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $word == "=" ]]; then
            continue
        fi
        if [[ -n $expect ]]; then
            [[ $expect == -w || $expect == --workspace ]] && workspace=$word
            expect=""
            continue
        fi
        if [[ $word == -* ]]; then
            _zlkctl_takes_value "$command" "$word" && expect=$word
            continue
        fi
        case $command in
        "") command=$word ;;
        devices | settings | mail) command="$command $word" ;;
        demo) demo_inner=1 ;&
        *) arguments=$((arguments + 1)) ;;
        esac
    done
    workspace=${workspace/#\~/$HOME}

    # The value of an option.
    if _zlkctl_takes_value "$command" "$prev"; then
        case $prev in
        -w | --workspace) _zlkctl_offer_files '*.zlk' ;;
        --device) _zlkctl_offer_lines "$(_zlkctl_workspace_values "$workspace" name)" ;;
        --group) _zlkctl_offer_lines "$(_zlkctl_workspace_values "$workspace" group)" ;;
        --logo | --running-logo) _zlkctl_offer_files '*.[gG][iI][fF]' ;;
        --icon) _zlkctl_offer_files '*.[iI][cC][oO]' ;;
        esac
        return 0
    fi

    if [[ $_zlkctl_cur == -* ]]; then
        if [[ -z $command ]]; then
            _zlkctl_offer_words "$_zlkctl_global_options"
        else
            _zlkctl_offer_words "-w --workspace $_zlkctl_selection_options $(_zlkctl_command_options "$command")"
        fi
        return 0
    fi

    case $command in
    "") _zlkctl_offer_words "$_zlkctl_commands" ;;
    devices) _zlkctl_offer_words "list add edit remove" ;;
    settings) _zlkctl_offer_words "show set" ;;
    mail) _zlkctl_offer_words "test" ;;
    demo)
        # The demo runs one device command against its own fleet.
        ((demo_inner == 0)) && _zlkctl_offer_words "devices status update firmware backup
            restore language reboot company scenario"
        ;;
    "devices edit" | "devices remove")
        ((arguments == 0)) && _zlkctl_offer_lines "$(_zlkctl_workspace_values "$workspace" name)"
        ;;
    "settings set") ((arguments == 0)) && _zlkctl_offer_words "$_zlkctl_settings_keys" ;;
    update | firmware | restore | language | scenario | classify | check-config)
        _zlkctl_offer_files
        ;;
    esac
    return 0
}

complete -F _zlkctl zlkctl
