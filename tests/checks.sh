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
# shellcheck source=tests/common.sh
source "$(dirname "$0")/common.sh"
check=$name
root=$(cd "$here/.." && pwd)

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
    clang-format --dry-run --Werror src/main.cpp bench/baseline.c bench/floor.c 2>"$work/err" ||
        fail "not formatted as .clang-format says (clang-format -i fixes it):" "$(cat "$work/err")"
    ;;

# The shell scripts, as shellcheck reads them.
lint-shell)
    needs shellcheck shellcheck
    shellcheck .ci/run tests/*.sh >"$work/out" 2>&1 || fail "shellcheck:" "$(cat "$work/out")"
    ;;

# Every source file says its licence near its top; the documents, the data
# files that cannot hold a comment and the pictures rendered from a source
# that says it are the exceptions. In a git work tree the tracked files,
# elsewhere (an unpacked source package) every file outside build/.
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
        *.md | *.json | doc/*.svg | LICENSE | tests/expected.txt | packaging/copyright | packaging/changelog) ;;
        *)
            head -n 2 "$file" | grep -q 'SPDX-License-Identifier: MIT' ||
                fail "$file: no SPDX-License-Identifier line at the top"
            ;;
        esac
    done <"$work/files"
    ;;

# The manual page is clean mdoc, shows the report that the program prints
# in its first literal block (a trailing \& keeps a caption's blank), and
# renders its diagnostic whole.
docs-manual)
    needs mandoc mandoc
    mandoc -T lint -W warning doc/compound-assign.1 >"$work/lint" 2>&1
    [[ ! -s $work/lint ]] || fail "mandoc -T lint -W warning:" "$(cat "$work/lint")"
    awk '/^\.Bd -literal/ { shown++; next } /^\.Ed/ && shown == 1 { exit } shown == 1' \
        doc/compound-assign.1 | sed 's/\\&$//' >"$work/shown"
    same_as_expected "the manual page" "$work/shown"
    # Its diagnostics as a reader sees them, rendered (a word that mdoc
    # takes for a macro vanishes there, not in the source), are ones that
    # the README's examples show the program printing.
    mandoc -T ascii doc/compound-assign.1 | sed 's/.\x08//g' >"$work/rendered"
    sed -n 's/^ *\(compound-assign: write error.*\)/\1/p' "$work/rendered" >"$work/diagnostics"
    [[ -s $work/diagnostics ]] || fail "the rendered manual page shows no diagnostic"
    awk '/^ *```console$/ { inside = 1; next } /^ *```$/ { inside = 0 }
        inside && /^ *compound-assign: / { sub(/^ */, ""); print }' README.md >"$work/printed"
    while IFS= read -r line; do
        grep -qxF "$line" "$work/printed" ||
            fail "the rendered manual page shows a diagnostic that no README example prints: $line"
    done <"$work/diagnostics"
    ;;

# The README shows the report that the program prints.
docs-readme)
    awk '/^\$ compound-assign$/ { shown = 1; next } /^```/ && shown { exit } shown' \
        README.md >"$work/shown"
    same_as_expected "README.md" "$work/shown"
    ;;

# The picture of the third stage is the rendering of its Graphviz source,
# and the README shows it: a changed source without a new picture fails,
# and so does a picture edited by hand. Graphviz lays text out with the
# fonts it finds and lays the graph out by its version: where the two
# renderings differ in their coordinates only, the texts and the drawing's
# elements have been compared and the layout cannot be, so it skips.
docs-diagram)
    needs dot graphviz
    grep -qE '^!\[[^]]+\]\(doc/third-stage\.svg\)$' README.md ||
        fail "README.md does not show doc/third-stage.svg, with its alternative text, on a line of its own"
    dot -Tsvg doc/third-stage.dot >"$work/rendered.svg" 2>"$work/err" || fail "dot:" "$(cat "$work/err")"
    [[ ! -s $work/err ]] || fail "dot warns of doc/third-stage.dot:" "$(cat "$work/err")"
    if ! diff -u doc/third-stage.svg "$work/rendered.svg" >"$work/diff"; then
        geometry='s/ (x|y|cx|cy|rx|ry|points|d|width|height|viewBox|transform)="[^"]*"/ \1=""/g; /^<!-- Generated by graphviz/,/-->/d'
        if cmp -s <(sed -E "$geometry" doc/third-stage.svg) <(sed -E "$geometry" "$work/rendered.svg"); then
            skip "this machine's Graphviz ($(dot -V 2>&1)) or its fonts lay the picture out otherwise than those that rendered doc/third-stage.svg ($(grep -o 'graphviz version [^ ]*' doc/third-stage.svg)); its texts and elements are the same"
        fi
        fail "doc/third-stage.svg is not the rendering of doc/third-stage.dot (cmake --build BUILD --target diagram renders it):" "$(cat "$work/diff")"
    fi
    ;;

# Every console block of the README, run: its "$ " lines are a script, run
# from a scratch copy of the source tree with the built program on PATH as
# compound-assign, and its other lines are what the script must print,
# standard output and error together. A block whose tool is not installed
# is not run, and the check is then skipped with that reason.
docs-examples)
    # A block indented in a list loses the indent of its fence.
    awk -v dir="$work" '/^ *```console$/ { n++; inside = 1; indent = index($0, "`") - 1; next }
        /^ *```$/ { inside = 0; next }
        inside { print substr($0, indent + 1) > (dir "/block." n) }' README.md
    mkdir -p "$work/bin"
    # A cross build runs under its emulator. The README's examples of the
    # program are Unix ones: a Windows build runs the others.
    if [[ ${TARGET_SYSTEM:-} != Windows ]]; then
        printf '#!/usr/bin/env bash\nexec %s "$@"\n' "$(printf '%q ' "${launch[@]}")" \
            >"$work/bin/compound-assign"
        chmod +x "$work/bin/compound-assign"
    fi
    [[ -f $work/block.1 ]] || fail "README.md has no console example to run"
    missing=()
    # (Expanded once, before any block's own files are written beside it.)
    shopt -s nullglob
    for block in "$work"/block.*; do
        sed -n 's/^\$ //p' "$block" >"$block.sh"
        sed '/^\$ /d' "$block" >"$block.want"
        tools=$(sed -E 's/^([A-Za-z0-9_+.-]+).*/\1/; t; d' "$block.sh" | sort -u)
        for tool in $tools; do
            if [[ $tool == compound-assign && ${TARGET_SYSTEM:-} == Windows ]]; then
                echo "not run on a Windows build: ${block##*/}, a Unix example of the program"
                continue 2
            elif ! PATH=$work/bin:$PATH command -v "$tool" >/dev/null; then
                echo "not run: ${block##*/} needs $tool"
                missing+=("$tool")
                continue 2
            fi
        done
        rm -rf "$block.run" && mkdir -p "$block.run/src"
        cp src/main.cpp "$block.run/src/"
        (cd "$block.run" && PATH=$work/bin:$PATH timeout 120 bash "$block.sh" 2>&1) >"$block.got"
        diff -u "$block.want" "$block.got" >"$block.diff" ||
            fail "README.md's example ${block##*/} prints otherwise:" "$(cat "$block.sh")" "$(cat "$block.diff")"
    done
    [[ ${#missing[@]} -eq 0 || $failures -gt 0 ]] ||
        skip "not installed: $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')"
    ;;

# The README's table of updates: each row's update, run in turn in a
# program of its own, leaves a and b as the row says, and what the row says
# is printed is the report's value line, in order.
docs-steps)
    needs c++ g++
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    sed -nE 's/^\| `([^`]+)` +\| +(-?[0-9]+) \| +(-?[0-9]+) \| +(`([^`]*)`)? *\|$/\1\t\2\t\3\t\5/p' \
        README.md >"$work/rows"
    [[ -s $work/rows ]] || fail "README.md has no table of updates (| \`update\` | a | b | printed |)"
    {
        printf '#include <cstdint>\n#include <iostream>\nint main()\n{\n'
        printf '    std::int32_t a = 0;\n    std::int32_t b = 0;\n'
        while IFS=$'\t' read -r update _; do
            printf '    %s;\n    std::cout << a << "\\t" << b << "\\n";\n' "$update"
        done <"$work/rows"
        printf '}\n'
    } >"$work/steps.cpp"
    if c++ -std=c++17 -o "$work/steps" "$work/steps.cpp" 2>"$work/log"; then
        cut -f 2,3 "$work/rows" >"$work/want"
        "$work/steps" >"$work/got"
        diff -u "$work/want" "$work/got" >"$work/diff" ||
            fail "README.md's table of updates gives other values (its a and b, then the program's):" "$(cat "$work/diff")"
        awk -F '\t' '$4 != "" { print $4; if ($4 != "a=" $2 " b=" $3) bad = 1 } END { exit bad }' \
            "$work/rows" >"$work/printed" ||
            fail "README.md's table of updates prints other values than its own row"
        grep '^a=' "$expected" | diff -u - "$work/printed" >"$work/diff" ||
            fail "README.md's table of updates prints other lines than the report's:" "$(cat "$work/diff")"
    else
        fail "README.md's table of updates does not compile as C++17:" "$(cat "$work/log")"
    fi
    ;;

# The README's table of the orders that the old rules allowed: each row,
# spelled out as separate statements (the outer operator's early read saved
# before its right operand runs), gives the row's result; the C++17 row's
# is the report's last line.
docs-orders)
    needs c++ g++
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    sed -nE 's/^\| (after|before)[^|]*\| (after|before)[^|]*\| (a=[-0-9]+ b=[-0-9]+) \|$/\1 \2 \3/p' \
        README.md >"$work/rows"
    [[ $(cut -d ' ' -f 1,2 "$work/rows" | sort -u | wc -l) -eq 4 ]] ||
        fail "README.md's table of orders does not give all four orders:" "$(cat "$work/rows")"
    cat >"$work/orders.cpp" <<'CPP'
#include <cstdint>
#include <cstring>
#include <iostream>
// orders A B: the outer a += and the outer b += read their left operand
// "before" or "after" their right operand.
int main(int, char **argv)
{
    const bool a_early = std::strcmp(argv[1], "before") == 0;
    const bool b_early = std::strcmp(argv[2], "before") == 0;
    std::int32_t a = 10;
    std::int32_t b = 30;
    // b += (b %= 4)
    const std::int32_t b_read = b;
    b %= 4;
    b = (b_early ? b_read : b) + b;
    // a += (a += b)
    const std::int32_t a_read = a;
    a += b;
    a = (a_early ? a_read : a) + a;
    std::cout << "a=" << a << " b=" << b << '\n';
}
CPP
    if c++ -std=c++17 -o "$work/orders" "$work/orders.cpp" 2>"$work/log"; then
        while read -r a_reads b_reads result; do
            got=$("$work/orders" "$a_reads" "$b_reads")
            [[ $got == "$result" ]] ||
                fail "README.md's table of orders: a read $a_reads, b read $b_reads gives $got, not $result"
        done <"$work/rows"
    else
        fail "the program that spells out the orders does not compile:" "$(cat "$work/log")"
    fi
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    grep -q "^| after its right operand (C++17) | after | $(tail -n 1 "$expected") |$" README.md ||
        fail "README.md's table of orders gives C++17 another result than the report's last line"
    ;;

# HACKING.md's table of targets and compilers is the matrix that CI runs
# (.ci/run --matrix): each build one command, each command one build.
docs-matrix)
    bash .ci/run --matrix | sort >"$work/matrix"
    # A row's command, "VAR=value cmake --workflow --preset P", is the build
    # "P VAR=value"; dev, the README's own test command, is no build of the
    # matrix.
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    sed -nE 's/^\|.*\| `(([A-Z_]+=[^ ]+) )?cmake --workflow --preset ([a-z0-9-]+)`.*/\3 \2/p' HACKING.md |
        sed 's/ $//' | grep -vx dev | sort >"$work/table"
    # The other presets of the matrix are rows of HACKING.md's table of
    # presets, "| `name` |" or "| `name`, `name` |".
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    sed -nE 's/^\| (`[a-z0-9-]+`(, `[a-z0-9-]+`)*) \|.*/\1/p' HACKING.md |
        tr -d '`' | tr ',' '\n' | tr -d ' ' >"$work/presets"
    while IFS= read -r build; do
        grep -qxF "$build" "$work/table" || grep -qxF "$build" "$work/presets" ||
            fail "HACKING.md shows no command for '$build', a build of .ci/run's matrix"
    done <"$work/matrix"
    while IFS= read -r build; do
        grep -qxF "$build" "$work/matrix" ||
            fail "HACKING.md's table shows '$build', which .ci/run's matrix does not run"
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
        files="bin/compound-assign share/doc/compound-assign/LICENSE share/doc/compound-assign/README.md share/doc/compound-assign/doc/third-stage.svg share/man/man1/compound-assign.1"
        ;;
    debian)
        program=bin/compound-assign
        files="bin/compound-assign share/doc/compound-assign/README.md share/doc/compound-assign/changelog.gz share/doc/compound-assign/copyright share/doc/compound-assign/doc/third-stage.svg share/man/man1/compound-assign.1.gz"
        ;;
    windows)
        program=compound-assign.exe
        files="LICENSE README.md compound-assign.exe doc/third-stage.svg"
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
    needs "$readelf" binutils
    needs "$objdump" binutils
    "$readelf" -hlW "$prog" >"$work/headers"
    grep -Eq "Type: +$ELF_TYPE " "$work/headers" ||
        fail "not of ELF type $ELF_TYPE:" "$(grep 'Type:' "$work/headers")"
    if [[ $ELF_TYPE == EXEC ]] && grep -q INTERP "$work/headers"; then
        fail "not statically linked: it names a program interpreter"
    fi
    grep -q GNU_RELRO "$work/headers" || fail "no read-only relocations (GNU_RELRO)"
    # On x86 the linker keeps code and read-only data in segments of their
    # own (-z separate-code): data that is executable can serve as code to
    # an attacker. Every section of an executable segment must be code.
    # (Other processors' linkers share one segment by default.)
    case ${TARGET_PROCESSOR:-} in
    x86_64 | i?86)
        "$readelf" -SW "$prog" | sed -n 's/^ *\[ *[0-9]*\] //p' |
            awk '$1 != "NULL" { print $1, $7 }' >"$work/flags"
        awk '/^Program Headers:/ { listing = 1; next }
            listing && /^ +[A-Z_]+ +0x/ { executable[count++] = / [R ][W ]E +0x[0-9a-f]+$/; next }
            /^ +[0-9][0-9] / && executable[$1 + 0] { for (i = 2; i <= NF; i++) print $i }' \
            "$work/headers" >"$work/executable"
        [[ -s $work/executable ]] || fail "no executable segment found in readelf's listing"
        while read -r section; do
            awk -v name="$section" '$1 == name && $2 ~ /X/ { code = 1 } END { exit !code }' "$work/flags" ||
                fail "$section, which is not code, is in an executable segment"
        done <"$work/executable"
        ;;
    esac
    grep -Eq 'GNU_STACK +(0x[0-9a-f]+ +){5}RW ' "$work/headers" || fail "the stack is executable"
    if [[ $ELF_TYPE == DYN ]]; then
        "$readelf" -dW "$prog" | grep -Eq 'FLAGS_1.* NOW .*PIE' ||
            fail "not bound at start-up (BIND_NOW) as a PIE"
    fi
    # The canary's check in main ends in a call to __stack_chk_fail. In the
    # linked program that call may go through the GOT (MIPS), unnamed in a
    # listing, so main's object is read instead: the relocations of main's
    # own section (-ffunction-sections) must name it. Only where the
    # compiler has a canary for this processor (GCC has none for hppa or
    # alpha): asked of the compiler itself, not of the build's flags, which
    # are what is being checked.
    # shellcheck disable=SC2086 # CXX_FLAGS is a list of options
    if printf 'int main() {}\n' | "${CXX_COMPILER:-c++}" ${CXX_FLAGS:-} -fstack-protector-strong -Werror \
        -x c++ -c -o /dev/null - 2>/dev/null; then
        if [[ ! -f ${MAIN_OBJECT:-} ]]; then
            fail "no object file of main.cpp at '${MAIN_OBJECT:-}'"
        elif ! "$objdump" -r "$MAIN_OBJECT" >"$work/relocations" 2>&1; then
            fail "$objdump -r:" "$(cat "$work/relocations")"
        elif ! awk '/^RELOCATION RECORDS FOR / { inside = /[.]main\]:$/; next }
            inside && /__stack_chk_fail/ { found = 1 } END { exit !found }' "$work/relocations"; then
            fail "main has no stack canary: its section calls no __stack_chk_fail"
        fi
    else
        not_checked "no canary to check: ${CXX_COMPILER:-c++} has no stack protector for ${TARGET_PROCESSOR:-this processor}"
    fi
    ;;

*)
    echo "checks.sh: no check '$check'" >&2
    exit 2
    ;;
esac

[[ $failures -eq 0 ]]
