#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the source tree and what the build makes of it: the format and
# lint of the sources, their licence lines, that the documents show what
# the program prints, the install layout, the binary's hardening.
#
# usage: checks.sh CHECK [EMULATOR...] PROGRAM
# ctest runs each CHECK with what it knows of the build in the environment
# (BUILD_DIR, INSTALL_LAYOUT, ELF_TYPE, OBJDUMP, READELF; see
# CMakeLists.txt). Exits 0 when CHECK passed, 1 when it failed (saying why
# on standard error), 77 when it cannot run here (saying why), 2 on a
# wrong call.
set -u
export LC_ALL=C

if [[ $# -lt 2 ]]; then
    echo "usage: checks.sh CHECK [EMULATOR...] PROGRAM" >&2
    exit 2
fi
check=$1
launch=("${@:2}")
prog=${launch[-1]}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
expected=$here/expected.txt
# Kept after the run, so that a failure can be looked at.
work=$PWD/$check.work
rm -rf "$work" && mkdir -p "$work"

failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

skip() {
    echo "SKIPPED: $*"
    exit 77
}

# needs TOOL PACKAGE: skips the check when TOOL is not installed.
needs() {
    command -v "$1" >/dev/null || skip "$1 is not installed (Debian: $2)"
}

# same_as_expected LABEL FILE: FILE holds the report, byte for byte.
same_as_expected() {
    diff -u "$expected" "$2" >"$work/diff" ||
        fail "$1 shows another report than tests/expected.txt:" "$(cat "$work/diff")"
}

cd "$root" || exit 2

case $check in
# The sources as .clang-format lays them out.
lint-format)
    needs clang-format clang-format
    clang-format --dry-run --Werror src/main.cpp bench/baseline.c 2>"$work/err" ||
        fail "not formatted as .clang-format says (clang-format -i fixes it):" "$(cat "$work/err")"
    ;;

# The shell scripts, as shellcheck reads them.
lint-shell)
    needs shellcheck shellcheck
    shellcheck .ci/run tests/*.sh >"$work/out" 2>&1 || fail "shellcheck:" "$(cat "$work/out")"
    ;;

# Every source file says its licence near its top; the documents and data
# files that cannot hold a comment are the exceptions. In a git work tree
# the tracked files, elsewhere (an unpacked source package) every file
# outside build/.
lint-licence)
    # (A copy of the tree inside another work tree is no work tree.)
    if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$root" ]]; then
        git ls-files >"$work/files"
    else
        find . \( -path ./build -o -path ./.git -o -name '*.work' \) -prune -o -type f -print |
            sed 's|^\./||' | sort >"$work/files"
    fi
    grep -qx src/main.cpp "$work/files" || fail "no list of the source files: src/main.cpp is not in it"
    while IFS= read -r file; do
        case $file in
        *.md | *.json | LICENSE | tests/expected.txt | packaging/copyright | packaging/changelog) ;;
        *)
            head -n 2 "$file" | grep -q 'SPDX-License-Identifier: MIT' ||
                fail "$file: no SPDX-License-Identifier line at the top"
            ;;
        esac
    done <"$work/files"
    ;;

# The manual page is clean mdoc and shows the report that the program
# prints, in its first literal block (a trailing \& keeps a caption's
# blank).
docs-manual)
    needs mandoc mandoc
    mandoc -T lint -W warning doc/compound-assign.1 >"$work/lint" 2>&1
    [[ ! -s $work/lint ]] || fail "mandoc -T lint -W warning:" "$(cat "$work/lint")"
    awk '/^\.Bd -literal/ { shown++; next } /^\.Ed/ && shown == 1 { exit } shown == 1' \
        doc/compound-assign.1 | sed 's/\\&$//' >"$work/shown"
    same_as_expected "the manual page" "$work/shown"
    ;;

# The README shows the report that the program prints.
docs-readme)
    awk '/^\$ compound-assign$/ { shown = 1; next } /^```/ && shown { exit } shown' \
        README.md >"$work/shown"
    same_as_expected "README.md" "$work/shown"
    ;;

# The README's table of targets and compilers is the matrix that CI runs
# (.ci/run --matrix): each build one command, each command one build.
docs-matrix)
    bash .ci/run --matrix | sort >"$work/matrix"
    # A row's command, "VAR=value cmake --workflow --preset P", is the build
    # "P VAR=value"; dev, the README's own test command, is no build of the
    # matrix.
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    sed -nE 's/^\|.*\| `(([A-Z_]+=[^ ]+) )?cmake --workflow --preset ([a-z0-9-]+)`.*/\3 \2/p' README.md |
        sed 's/ $//' | grep -vx dev | sort >"$work/table"
    # The other presets of the matrix are rows of the README's table of
    # presets, "| `name` |" or "| `name`, `name` |".
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    sed -nE 's/^\| (`[a-z0-9-]+`(, `[a-z0-9-]+`)*) \|.*/\1/p' README.md |
        tr -d '`' | tr ',' '\n' | tr -d ' ' >"$work/presets"
    while IFS= read -r build; do
        grep -qxF "$build" "$work/table" || grep -qxF "$build" "$work/presets" ||
            fail "the README shows no command for '$build', a build of .ci/run's matrix"
    done <"$work/matrix"
    while IFS= read -r build; do
        grep -qxF "$build" "$work/matrix" ||
            fail "the README's table shows '$build', which .ci/run's matrix does not run"
    done <"$work/table"
    ;;

# A staged install (DESTDIR, inside the build tree) puts exactly the files
# of the build's layout under the prefix, and the installed program prints
# the report.
install)
    [[ -n ${BUILD_DIR:-} ]] || skip "BUILD_DIR is not set (run the suite through ctest)"
    prefix=/opt/compound-assign
    case ${INSTALL_LAYOUT:-} in
    unix)
        program=bin/compound-assign
        files="bin/compound-assign share/doc/compound-assign/LICENSE share/doc/compound-assign/README.md share/man/man1/compound-assign.1"
        ;;
    debian)
        program=bin/compound-assign
        files="bin/compound-assign share/doc/compound-assign/README.md share/doc/compound-assign/changelog.gz share/doc/compound-assign/copyright share/man/man1/compound-assign.1.gz"
        ;;
    windows)
        program=compound-assign.exe
        files="LICENSE README.md compound-assign.exe"
        ;;
    *)
        echo "checks.sh: INSTALL_LAYOUT is '${INSTALL_LAYOUT:-}', not unix, debian or windows" >&2
        exit 2
        ;;
    esac
    DESTDIR=$work/stage "${CMAKE_COMMAND:-cmake}" --install "$BUILD_DIR" --prefix "$prefix" \
        >"$work/log" 2>&1 || fail "cmake --install:" "$(cat "$work/log")"
    (cd "$work/stage$prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
    tr ' ' '\n' <<<"$files" | diff -u - "$work/installed" >"$work/diff" ||
        fail "the install is not the $INSTALL_LAYOUT layout:" "$(cat "$work/diff")"
    if [[ -f $work/stage$prefix/$program ]]; then
        # The report group, run on the installed program.
        (cd "$work" && bash "$here/cli.sh" report "${launch[@]:0:${#launch[@]}-1}" \
            "$work/stage$prefix/$program") >"$work/report.log" 2>&1 ||
            fail "the installed program:" "$(cat "$work/report.log")"
    fi
    ;;

# The marks that the build's hardening leaves in the binary: of the ELF
# type it links (EXEC static, DYN a PIE), static where it is EXEC,
# relocations read-only after start-up, a stack that is not executable,
# bound at start-up where it is a PIE, and a canary in main.
hardening)
    [[ -n ${ELF_TYPE:-} ]] || skip "ELF_TYPE is not set (run the suite through ctest)"
    readelf=${READELF:-readelf} objdump=${OBJDUMP:-objdump}
    # llvm-objdump does not name PLT entries (a call to __stack_chk_fail
    # shows as ".plt+0x150"); GNU objdump reads the same native binary.
    [[ $objdump != *llvm-objdump* ]] || objdump=objdump
    needs "$readelf" binutils
    needs "$objdump" binutils
    "$readelf" -hlW "$prog" >"$work/headers"
    grep -Eq "Type: +$ELF_TYPE " "$work/headers" ||
        fail "not of ELF type $ELF_TYPE:" "$(grep 'Type:' "$work/headers")"
    if [[ $ELF_TYPE == EXEC ]] && grep -q INTERP "$work/headers"; then
        fail "not statically linked: it names a program interpreter"
    fi
    grep -q GNU_RELRO "$work/headers" || fail "no read-only relocations (GNU_RELRO)"
    grep -Eq 'GNU_STACK +(0x[0-9a-f]+ +){5}RW ' "$work/headers" || fail "the stack is executable"
    if [[ $ELF_TYPE == DYN ]]; then
        "$readelf" -dW "$prog" | grep -Eq 'FLAGS_1.* NOW .*PIE' ||
            fail "not bound at start-up (BIND_NOW) as a PIE"
    fi
    # main's lines of the whole listing: GNU and LLVM objdump spell the
    # option that picks one symbol differently, but list it alike.
    "$objdump" -d "$prog" >"$work/listing" 2>&1 || fail "$objdump -d:" "$(cat "$work/listing")"
    awk '/^[0-9a-f]+ <main>:$/ { inside = 1; next } inside && /^$/ { exit } inside' \
        "$work/listing" >"$work/main"
    [[ -s $work/main ]] || fail "no function main in $objdump's listing"
    grep -q '__stack_chk_fail' "$work/main" || fail "main has no stack canary"
    ;;

*)
    echo "checks.sh: no check '$check'" >&2
    exit 2
    ;;
esac

[[ $failures -eq 0 ]]
