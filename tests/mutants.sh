#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Plants each fault of the table below in a copy of the source, builds the
# copy and runs its test suite, which must fail: a fault that the suite
# lets through is a missing test. An unmodified copy runs beside them and
# must pass, or no verdict would mean anything.
#
# usage: tests/mutants.sh [BUILD...]
# Works in build/mutants/NAME, one folder a fault, kept for a look at a
# failure (its log is build/mutants/NAME/log). Exits 0 when every fault was
# caught, 1 otherwise.
#
# A row is a fault: its name, what it means for a user, the preset that
# must catch it (dev unless given) and one or more sed edits of
# src/main.cpp. Each edit must change the source: when main.cpp changes so
# that one no longer matches, the row fails until it is updated.
#
# A row marked "everywhere: yes" must also fail each BUILD given on the
# command line, beside an unmodified copy that must pass there. A BUILD is
# a preset and, for a preset that reads one, an environment variable:
#   tests/mutants.sh clang windows "cross CROSS_TRIPLET=s390x-linux-gnu"
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/mutants

faults() {
    cat <<'TABLE'
name:   percent-caption
means:  the third caption shows one percent sign where the program's text has two
everywhere: yes
edit:   s/b%%=4 /b%=4 /

name:   caption-blank
means:  a caption lost its trailing blank
edit:   s/"a+=5,b\*=6 "/"a+=5,b*=6"/

name:   stage-order
means:  the third stage's updates in another order: other values printed
edit:   s/^    a += a += b += b %= 4;$/    b %= 4;\n    a += b;\n    b += b;\n    a += a;/

name:   first-line-unflushed
means:  the first line is not flushed before the next stage runs
edit:   0,/ << std::endl;/s// << '\\n';/

name:   late-failure-lost
means:  a write that fails after the last flush goes unreported: exit 0, report cut short
edit:   /^    std::cout << "a=" << a << " b=" << b << std::endl;$/{x;s/^/x/;/^xxx$/{x;s/std::endl/'\\n'/;b};x}
edit:   /^    std::cout.flush();$/d

name:   failure-ignored
means:  a lost report passes for success
everywhere: yes
edit:   s/^    if (!std::cout) {$/    if (false) {/

name:   broken-pipe-success
means:  a write to a reader that has gone counts as success when SIGPIPE is ignored
edit:   s/^        const int reason = errno;$/&\n        if (reason == EPIPE) {\n            return 0;\n        }/

name:   diagnostic-no-reason
means:  the diagnostic does not say why the write failed
edit:   s/^        if (reason != 0) {$/        if (false) {/

name:   diagnostic-prefix
means:  the diagnostic does not start with the program's name
edit:   s/"compound-assign: write error"/"write error"/

name:   sigpipe-ignored
means:  the program ignores SIGPIPE, so a vanished reader gets a diagnostic, not silence
edit:   s/^#include <cerrno>$/&\n#include <csignal>/
edit:   /^int main()$/{n;s/$/\n#ifdef SIGPIPE\n    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));\n#endif/}

name:   stdin-read
means:  the program waits for standard input
edit:   /^int main()$/{n;s/$/\n    std::cin.get();/}

name:   arguments-used
means:  the output depends on the command line
edit:   s/^int main()$/int main(int argc, char **)/
edit:   /^int main(/{n;s/$/\n    if (argc > 1) {\n        std::cout << "arguments" << std::endl;\n    }/}

name:   guard-cplusplus
means:  a C++14 compiler builds the source, where the third stage is undefined
edit:   s/__cplusplus < 201703L/__cplusplus < 201402L/

name:   guard-msvc
means:  MSVC at C++14 builds the source, where the third stage is undefined
edit:   s/_MSVC_LANG < 201703L/_MSVC_LANG < 201402L/

name:   leak
means:  memory is allocated and never freed
edit:   /^int main()$/{n;s/$/\n    static_cast<void>(new int);/}

name:   out-of-bounds-read
means:  a read past the end of a local array: undefined behaviour, nothing printed shows it
preset: sanitize
edit:   s/^    a += a += b += b %= 4;$/&\n    volatile int seen[4] = {};\n    static_cast<void>(seen[b]);/
TABLE
}

# plant NAME BUILD EDIT...: copies the tree, applies the edits, builds
# BUILD and runs the suite; writes its verdict to build/mutants/NAME/result
# as "VERDICT<tab>FAILED TESTS".
plant() {
    local name=$1 preset variable edit
    read -r preset variable <<<"$2"
    shift 2
    local dir=$out/$name
    mkdir -p "$dir/src"
    tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$dir/src" -xf -
    local source=$dir/src/src/main.cpp
    for edit in "$@"; do
        cp "$source" "$dir/before"
        sed -i -e "$edit" "$source"
        if cmp -s "$source" "$dir/before"; then
            printf 'EDIT DID NOT APPLY\t%s\n' "$edit" >"$dir/result"
            return
        fi
    done
    cd "$dir/src" || return
    [[ -z $variable ]] || export "${variable?}"
    if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$dir/log" 2>&1; then
        printf 'DID NOT BUILD\tsee %s\n' "$dir/log" >"$dir/result"
        return
    fi
    local failed
    if ctest --preset "$preset" >>"$dir/log" 2>&1; then
        failed=""
    else
        # The copy holds this one build.
        failed=$(sed 's/^[0-9]*://' build/*/Testing/Temporary/LastTestsFailed.log |
            paste -sd ' ')
    fi
    printf '%s\t%s\n' "$([[ -n $failed ]] && echo caught || echo survived)" "$failed" \
        >"$dir/result"
}

rm -rf "$out"
mkdir -p "$out"
jobs_max=$(nproc)
names=()
builds=("$@")

# start NAME BUILD EDIT...: plants in the background, at most one a core.
start() {
    while [[ $(jobs -rp | wc -l) -ge $jobs_max ]]; do wait -n; done
    names+=("$1")
    plant "$@" &
}

# suffix BUILD: what tells BUILD's rows apart, e.g. "@cross-s390x-linux-gnu".
suffix() {
    local preset variable
    read -r preset variable <<<"$1"
    printf '@%s%s' "$preset" "${variable:+-${variable#*=}}"
}

start unmodified dev
for build in "${builds[@]}"; do
    start "unmodified$(suffix "$build")" "$build"
done

# Reads the table a row at a time; a blank line ends a row.
name="" preset=dev everywhere=no edits=()
start_row() {
    [[ -n $name ]] || return 0
    [[ ${#edits[@]} -gt 0 ]] || {
        echo "mutants.sh: fault $name has no edit" >&2
        exit 2
    }
    start "$name" "$preset" "${edits[@]}"
    if [[ $everywhere == yes ]]; then
        for build in "${builds[@]}"; do
            start "$name$(suffix "$build")" "$build" "${edits[@]}"
        done
    fi
    name="" preset=dev everywhere=no edits=()
}
mapfile -t table < <(faults)
for line in "${table[@]}"; do
    if [[ -z $line ]]; then
        start_row
        continue
    fi
    value=${line#*:}
    value=${value#"${value%%[! ]*}"}
    case ${line%%:*} in
    name) name=$value ;;
    preset) preset=$value ;;
    everywhere) everywhere=$value ;;
    edit) edits+=("$value") ;;
    means) ;;
    *)
        echo "mutants.sh: not a row of the table: $line" >&2
        exit 2
        ;;
    esac
done
start_row
wait

bad=0
printf '%-44s %-20s %s\n' fault result "failed tests"
for name in "${names[@]}"; do
    IFS=$'\t' read -r verdict detail <"$out/$name/result" || verdict="NO RESULT" detail=""
    if [[ $name == unmodified* ]]; then
        case $verdict in
        survived) verdict=passed ;;
        caught) verdict="SUITE FAILED" bad=1 ;;
        *) bad=1 ;;
        esac
    else
        [[ $verdict == caught ]] || bad=1
    fi
    printf '%-44s %-20s %s\n' "$name" "$verdict" "$detail"
done
if [[ $bad -ne 0 ]]; then
    echo "mutants.sh: a fault survived, or a row is broken (logs in $out)" >&2
fi
exit "$bad"
