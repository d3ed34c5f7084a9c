#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Plants each fault of the table below in a copy of the tracked files,
# builds the copy and runs its test suite, which must fail: a fault that
# the suite lets through is a missing test. An unmodified copy runs beside
# them and must pass, or no verdict would mean anything.
#
# usage: tests/mutants.sh [BUILD...]
# Works in build/mutants/NAME, one folder a fault, kept for a look at a
# failure (its log is build/mutants/NAME/log). Exits 0 when every fault was
# caught, 1 otherwise.
#
# A row is a fault: its name, what it means for a user, the preset that
# must catch it (dev unless given), the file it is planted in (src/main.cpp
# unless given) and one or more sed edits of that file. Each edit must
# change the file: when the file changes so that one no longer matches,
# the row fails until it is updated.
#
# A row marked "everywhere: yes" must also fail each BUILD given on the
# command line, beside an unmodified copy that must pass there. A BUILD is
# a preset and, for a preset that reads one, an environment variable:
#   tests/mutants.sh clang windows "cross CROSS_TRIPLET=s390x-linux-gnu"
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/mutants
# shellcheck source=tests/builds.sh
source "$root/tests/builds.sh"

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

name:   sigxfsz-ignored
means:  the program ignores SIGXFSZ, so a file size limit gets a diagnostic, not the signal's silent end
edit:   s/^#include <cerrno>$/&\n#include <csignal>/
edit:   /^int main()$/{n;s/$/\n#ifdef SIGXFSZ\n    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));\n#endif/}

name:   terminal-extra-line
means:  on a terminal, the report ends in a blank line that a file or a pipe does not get
edit:   s/^#include <cerrno>$/&\n#include <unistd.h>/
edit:   s/^    std::cout.flush();$/    {\n        const int saved = errno;\n        if (isatty(1) != 0) {\n            std::cout << '\\n';\n        }\n        errno = saved;\n    }\n&/

name:   locale-from-environment
means:  the report takes the user's locale: with one that does not exist it dies, printing nothing
edit:   s/^#include <iostream>$/&\n#include <locale>/
edit:   /^int main()$/{n;s/$/\n    std::cout.imbue(std::locale(""));/}

name:   diagnostic-name-from-argv0
means:  run under another name (a symlink), the diagnostic names that, not the program
edit:   s/^int main()$/int main(int, char **argv)/
edit:   s/^        std::string line = "compound-assign: write error";$/        const std::string called = argv[0];\n        std::string line = called.substr(called.find_last_of('\/') + 1) + ": write error";/

name:   status-from-stderr
means:  when standard error fails too, the program exits 2, not 1
edit:   s/^        return 1;$/        return std::cerr ? 1 : 2;/

name:   eagain-ignored
means:  a write that would block (a full non-blocking pipe) passes for success: nothing written, exit 0
edit:   s/^    if (!std::cout) {$/    if (!std::cout \&\& errno != EAGAIN) {/

name:   emulator-missing
means:  a cross build whose emulator is not installed passes its suite without once running the program
preset: cross CROSS_TRIPLET=aarch64-linux-gnu
file:   cmake/linux-cross.cmake
edit:   s/^set(CMAKE_CROSSCOMPILING_EMULATOR qemu-/&missing-/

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

name:   licence-line-lost
means:  a source file no longer says its licence
edit:   /SPDX-License-Identifier/d

name:   readme-report
means:  the README shows a report that the program does not print
file:   README.md
edit:   s/^a=10 b=30$/a=10 b=31/

name:   readme-update-table
means:  the README's table of updates shows a value that the updates do not give
file:   README.md
edit:   s/^| `a += b`         |  14 |/| `a += b`         |  15 |/

name:   readme-orders-table
means:  the README's table of the old orders gives a result that its order does not
file:   README.md
edit:   s/| a=84 b=32 |$/| a=85 b=32 |/

name:   readme-exercise-answer
means:  an exercise's answer is not what its commands print
file:   README.md
edit:   s/^a=-8 b=-4$/a=-9 b=-4/

name:   readme-compiler-output
means:  the README shows a compiler saying what it does not say
file:   README.md
edit:   s/^2 warnings generated\.$/1 warning generated./

name:   manual-word-lost
means:  the rendered manual page drops a word of the diagnostic: mdoc reads "No" as a macro
file:   doc/compound-assign.1
edit:   s/write error: \\&No space/write error: No space/

name:   diagram-not-rendered
means:  the picture's source gives step 4 another value, but the README's picture was not rendered again
file:   doc/third-stage.dot
edit:   s/stores a = 14 + 14 = 28/stores a = 14 + 14 = 29/

name:   diagram-edited-by-hand
means:  the README's picture says what its source does not
file:   doc/third-stage.svg
edit:   s/stores a = 10 + 4 = 14</stores a = 10 + 4 = 15</

name:   readme-diagram-lost
means:  the README no longer shows the picture of the third stage
file:   README.md
edit:   /^!\[The third stage as a tree\./d

name:   diagram-not-installed
means:  the installed README shows a picture that was not installed beside it
file:   CMakeLists.txt
edit:   /^  install(FILES \${diagram} DESTINATION \${CMAKE_INSTALL_DOCDIR}\/doc)$/d

name:   manual-not-installed
means:  an install leaves the manual page out, so man finds nothing
file:   CMakeLists.txt
edit:   /^  install(FILES ${manual_page} /d

name:   no-stack-protector
means:  the program's code has no stack canary
file:   CMakeLists.txt
edit:   s/ -fstack-protector-strong / /

name:   build-type-forced
means:  taken into another project, it sets that project's build type
file:   CMakeLists.txt
edit:   s/^if(PROJECT_IS_TOP_LEVEL AND NOT multi_config AND NOT CMAKE_BUILD_TYPE)$/if(NOT multi_config AND NOT CMAKE_BUILD_TYPE)/

name:   cxx17-not-required
means:  a project at C++14 builds it at C++14, where the third stage is undefined
file:   CMakeLists.txt
edit:   s/cxx_std_17/cxx_std_14/

name:   code-segment-holds-data
means:  read-only data lies in an executable segment, where an attacker can use it as code
preset: release
file:   CMakeLists.txt
edit:   s/LINKER:-z,relro,-z,now LINKER:-z,noexecstack/& LINKER:-z,noseparate-code/

name:   release-dynamic
means:  the release build is no longer static: it pays for the dynamic loader and runs only where its libraries are
preset: release
file:   CMakeLists.txt
edit:   /^target_link_options(compound-assign PRIVATE \$<\${static_release}:-static>)$/d
TABLE
}

# plant NAME BUILD FILE MEANS EDIT...: copies the tracked files as they
# stand in the work tree, applies the edits to FILE, builds BUILD and runs
# the suite; writes its verdict to build/mutants/NAME/result, a line each:
# the verdict, the tests that failed (or where to look), what it means.
plant() {
    local name=$1 build=$2 file=$3 means=$4 edit status failed
    shift 4
    local dir=$out/$name
    mkdir -p "$dir/src"
    (cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -C "$dir/src" -xf -
    local target=$dir/src/$file
    for edit in "$@"; do
        cp "$target" "$dir/before"
        sed -i -e "$edit" "$target"
        if cmp -s "$target" "$dir/before"; then
            printf 'EDIT DID NOT APPLY\n%s\n%s\n' "$edit" "$means" >"$dir/result"
            return
        fi
    done
    cd "$dir/src" || return
    if ! { in_build "$build" cmake --preset && in_build "$build" cmake --build --preset; } >"$dir/log" 2>&1; then
        printf 'DID NOT BUILD\nsee %s\n%s\n' "$dir/log" "$means" >"$dir/result"
        return
    fi
    # Judged by ctest's status; a suite that ran no test is no verdict.
    in_build "$build" ctest --no-tests=error --preset >>"$dir/log" 2>&1
    status=$?
    if grep -q '^No tests were found' "$dir/log"; then
        printf 'NO TESTS RAN\nsee %s\n%s\n' "$dir/log" "$means" >"$dir/result"
    elif [[ $status -eq 0 ]]; then
        printf 'survived\n\n%s\n' "$means" >"$dir/result"
    else
        # The copy holds this one build.
        failed=$(sed 's/^[0-9]*://' build/*/Testing/Temporary/LastTestsFailed.log 2>/dev/null |
            paste -sd ' ')
        printf '%s\n%s\n%s\n' "$([[ -n $failed ]] && echo caught || echo "SUITE ERROR")" \
            "${failed:-see $dir/log}" "$means" >"$dir/result"
    fi
}

rm -rf "$out"
mkdir -p "$out"
jobs_max=$(nproc)
names=()
builds=("$@")

# start NAME BUILD FILE MEANS EDIT...: plants in the background, at most
# one a core.
start() {
    while [[ $(jobs -rp | wc -l) -ge $jobs_max ]]; do wait -n; done
    names+=("$1")
    plant "$@" &
}

start unmodified dev src/main.cpp ""
for build in "${builds[@]}"; do
    start "unmodified@$(build_name "$build")" "$build" src/main.cpp ""
done

# Reads the table a row at a time; a blank line ends a row.
new_row() {
    name="" means="" preset=dev file=src/main.cpp everywhere=no edits=()
}
start_row() {
    [[ -n $name ]] || return 0
    [[ ${#edits[@]} -gt 0 ]] || {
        echo "mutants.sh: fault $name has no edit" >&2
        exit 2
    }
    start "$name" "$preset" "$file" "$means" "${edits[@]}"
    if [[ $everywhere == yes ]]; then
        for build in "${builds[@]}"; do
            start "$name@$(build_name "$build")" "$build" "$file" "$means" "${edits[@]}"
        done
    fi
    new_row
}
new_row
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
    means) means=$value ;;
    preset) preset=$value ;;
    file) file=$value ;;
    everywhere) everywhere=$value ;;
    edit) edits+=("$value") ;;
    *)
        echo "mutants.sh: not a row of the table: $line" >&2
        exit 2
        ;;
    esac
done
start_row
wait

bad=0
printf '%-50s %-20s %s\n' fault result "failed tests"
for name in "${names[@]}"; do
    { read -r verdict && read -r detail && read -r means; } <"$out/$name/result" ||
        verdict="NO RESULT" detail="" means=""
    if [[ $name == unmodified* ]]; then
        case $verdict in
        survived) verdict=passed ;;
        caught) verdict="SUITE FAILED" bad=1 ;;
        *) bad=1 ;;
        esac
    elif [[ $verdict != caught ]]; then
        bad=1
        # What a user would meet, were it shipped.
        [[ $verdict != survived ]] || detail="it means: $means"
    fi
    printf '%-50s %-20s %s\n' "$name" "$verdict" "$detail"
done
if [[ $bad -ne 0 ]]; then
    echo "mutants.sh: a fault survived, or a row is broken (logs in $out)" >&2
fi
exit "$bad"
