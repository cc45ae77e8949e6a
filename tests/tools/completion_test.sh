#!/usr/bin/env bash
# Sources each completion and checks what a few half-typed command lines get.
#   completion_test.sh COMPLETION-DIR SCRATCH-DIR
set -u
dir=$1
scratch=$2
. "$dir/hushwarden-host"
. "$dir/hushwarden-re"
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
touch bad-sounds.txt chat.session hushwarden.so

failures=0
# expect FUNCTION "WORDS..." EXPECTED-REPLIES: the cursor is on the last word.
expect() {
    local fn=$1 line=$2 want=$3
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$fn"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' gave '$got', wanted '$want'"
        failures=$((failures + 1))
    fi
}

expect _hushwarden_host "hushwarden-host --pl" "--plugin"
expect _hushwarden_host "hushwarden-host --plugin h" "hushwarden.so"
expect _hushwarden_host "hushwarden-host --json ch" "chat.session"
expect _hushwarden_host "hushwarden-host chat.session -- b" "bad-sounds.txt"
expect _hushwarden_re "hushwarden-re " "check diff dump match subs test"
expect _hushwarden_re "hushwarden-re --json t" "test"
expect _hushwarden_re "hushwarden-re --v" "--version"
expect _hushwarden_re "hushwarden-re check b" "bad-sounds.txt"
expect _hushwarden_re "hushwarden-re subs --s" "--size"
expect _hushwarden_re "hushwarden-re check --" "-- --color= --cost --help --json --list --quiet --strict"
expect _hushwarden_re "hushwarden-re match b" ""
expect _hushwarden_re "hushwarden-re test bad-sounds.txt c" ""
expect _hushwarden_re "hushwarden-re check --st" "--strict"
expect _hushwarden_re "hushwarden-re test --c" "--cases --color= --corpus"
expect _hushwarden_re "hushwarden-re test bad-sounds.txt --cor" "--corpus"
expect _hushwarden_re "hushwarden-re test --show a" "all"
expect _hushwarden_re "hushwarden-re --color=a" "--color=always --color=auto"
expect _hushwarden_re "hushwarden-re check --color=n" "--color=never"
expect _hushwarden_re "hushwarden-re test --expect b" "banned"
expect _hushwarden_re "hushwarden-re test --corpus ch" "chat.session"
expect _hushwarden_re "hushwarden-re test --corpus chat.session b" "bad-sounds.txt"
expect _hushwarden_re "hushwarden-re d" "diff dump"
expect _hushwarden_re "hushwarden-re diff b" "bad-sounds.txt"
expect _hushwarden_re "hushwarden-re diff bad-sounds.txt bad-sounds.txt --s" "--show"
expect _hushwarden_re "hushwarden-re diff --show a" "all"
expect _hushwarden_re "hushwarden-re diff --corpus ch" "chat.session"
expect _hushwarden_re "hushwarden-re diff a b c" ""
rm -rf "$scratch"
exit $((failures != 0))
