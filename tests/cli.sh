#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives compound-assign as a process, the way a shell does, and checks its
# whole output byte for byte against expected.txt.
#
# usage: cli.sh GROUP [EMULATOR...] PROGRAM
# A cross-built PROGRAM runs under EMULATOR (qemu-user, Wine): the build's
# CMAKE_CROSSCOMPILING_EMULATOR. TARGET_SYSTEM names the system it was built
# for (CMake's CMAKE_SYSTEM_NAME). Exits 0 when every case of GROUP passed,
# 1 when one failed (each failure is described on standard error), 77 when
# GROUP cannot run here.
# shellcheck source=tests/common.sh
source "$(dirname "$0")/common.sh"
group=$name
status=0

# Shows a file's bytes in a failure message.
bytes() {
    od -An -c "$1" | head -n 8
}

# run ARG...: the program with its output and errors captured, at most 10 s.
# The caller's standard input is the program's.
run() {
    timeout 10 "${launch[@]}" "$@" >"$work/out" 2>"$work/err"
    status=$?
}

# run_by [WRAPPER...]: the program, started by WRAPPER (env, prlimit) when
# one is given, at most 10 s, its errors captured. Its standard input and
# output are the caller's: redirect the call.
run_by() {
    timeout 10 "$@" "${launch[@]}" 2>"$work/err"
    status=$?
    # In a pipeline, where status is lost with the subshell: PIPESTATUS.
    return "$status"
}

# expect_status LABEL WANT
expect_status() {
    if [[ $status -eq 124 ]]; then
        fail "$1: still running after 10 s"
    elif [[ $status -ne $2 ]]; then
        fail "$1: exit status $status, want $2"
    fi
}

# expect_report LABEL: the last run printed the whole report, exactly, wrote
# nothing to standard error and succeeded.
expect_report() {
    expect_status "$1" 0
    cmp -s "$work/out" "$expected" ||
        fail "$1: standard output is not expected.txt; it was:" "$(bytes "$work/out")"
    [[ ! -s $work/err ]] || fail "$1: wrote to standard error:" "$(cat "$work/err")"
}

# expect_write_error LABEL REASON: the last run failed with exactly one
# diagnostic line.
expect_write_error() {
    expect_status "$1" 1
    printf 'compound-assign: write error: %s%s' "$2" "$eol" >"$work/want-err"
    cmp -s "$work/err" "$work/want-err" ||
        fail "$1: standard error is not the one diagnostic line; it was:" "$(cat "$work/err")"
}

# expect_killed_by SIGNAL LABEL: the last run was ended by SIGNAL, silently,
# as Unix tools are: a shell reports 128 + its number (141 for SIGPIPE, 153
# for SIGXFSZ).
expect_killed_by() {
    expect_status "$2" $((128 + $(kill -l "$1")))
    [[ ! -s $work/err ]] || fail "$2: wrote to standard error:" "$(cat "$work/err")"
}

# on_terminal COMMAND...: COMMAND with its standard output and error on a
# new pseudo-terminal that script(1) opens, at most 10 s; what the terminal
# shows goes to the caller's standard output.
on_terminal() {
    timeout 10 script -qec "$(printf '%q ' "$@")" /dev/null </dev/null
}

# full_pipe COMMAND...: COMMAND with its standard output a non-blocking pipe
# that is already full and whose reader never reads: every write fails at
# once with EAGAIN. Exits as COMMAND does, 128 + N for signal N.
full_pipe() {
    perl -e 'use Fcntl;
        pipe(my $r, my $w) or die "pipe: $!";
        fcntl($w, F_SETFL, fcntl($w, F_GETFL, 0) | O_NONBLOCK) or die "fcntl: $!";
        1 while syswrite($w, "x" x 4096);
        1 while syswrite($w, "x");
        my $pid = fork() // die "fork: $!";
        if ($pid == 0) { open(STDOUT, ">&", $w) or die "dup: $!"; exec(@ARGV) or die "exec: $!"; }
        waitpid($pid, 0);
        exit($? & 127 ? 128 + ($? & 127) : $? >> 8);' -- "$@"
}

# What the target makes of the report and of a failed write.
eol=$'\n'
broken_pipe="Broken pipe"
too_large="File too large"
# Every group but the two that only compile the source runs the program.
# A missing emulator fails them, not skips them: a cross build whose tests
# all skipped would pass untested.
case $group in
cxx14_refused | as_subproject) ;;
*)
    if [[ ${#launch[@]} -gt 1 ]] && ! command -v "${launch[0]}" >/dev/null; then
        echo "FAIL: ${launch[0]}, which runs this cross build, is not installed" >&2
        exit 1
    fi
    ;;
esac
if [[ ${TARGET_SYSTEM:-} == Windows ]]; then
    # Text mode: every line ends in CR LF, the diagnostic's too.
    eol=$'\r\n'
    sed 's/$/\r/' "$here/expected.txt" >"$work/expected"
    expected=$work/expected
    # The C runtime has no errno of its own for the errors that a write to a
    # pipe without a reader and a write past the file size limit meet under
    # Wine: both read as EINVAL.
    broken_pipe="Invalid argument"
    too_large="Invalid argument"
    # One Wine prefix (about 700 MB) serves every build tree and every run;
    # the lock keeps two first runs from making it at once. Without a home,
    # the build tree holds it.
    # A prefix given in the environment is used instead.
    export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-$PWD}/.cache}/compound-assign/wine} WINEDEBUG=-all
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        [[ -d $WINEPREFIX ]] || wineboot --init >/dev/null 2>&1
    ) 9>"$WINEPREFIX.lock"
    # Wine's own services outlive the program: wait for them to end rather
    # than kill them, which would also end a run of another test.
    trap 'timeout 60 wineserver -w' EXIT
fi

case $group in
# The whole output, byte for byte, and the exit status.
report)
    run
    expect_report "plain run"
    # Whatever the user's locale, one that does not exist too.
    unset_locale=()
    for variable in $(compgen -e); do
        [[ $variable != LC_* && $variable != LANG* ]] || unset_locale+=(-u "$variable")
    done
    for setting in LANG=C.UTF-8 LC_ALL=C.UTF-8 LANG=xx_XX.UTF-8 LC_ALL=xx_XX.UTF-8; do
        run_by env "${unset_locale[@]}" "$setting" >"$work/out"
        expect_report "locale $setting"
    done
    ;;

# The command line is ignored.
arguments)
    # with_args LABEL ARG...: any command line gives the same report.
    with_args() {
        local label=$1
        shift
        run "$@"
        expect_report "arguments: $label"
    }
    with_args "none"
    with_args "several" one two three
    with_args "one empty" ""
    with_args "options" --help --version -h -
    with_args "not UTF-8" $'\xff\xfe' $'caf\xe9' $'\x80'
    with_args "looks like a format" "%s%n%d" "%%"
    # shellcheck disable=SC2046 # one argument per number is the point
    with_args "4096 arguments" $(seq 4096)
    ;;

# Standard input is never read.
stdin)
    run <&-
    expect_report "stdin closed"
    run </dev/null
    expect_report "stdin empty"
    # A writer that stays alive and silent: any read would block until the
    # timeout.
    exec 3< <(exec sleep 60)
    writer=$!
    run <&3
    expect_report "stdin a pipe never written"
    exec 3<&-
    kill "$writer" 2>/dev/null
    ;;

# A file and a pipe get the same bytes.
outputs)
    run
    expect_report "stdout a file"
    run_by | cat >"$work/out"
    status=${PIPESTATUS[0]}
    expect_report "stdout a pipe"
    # A terminal, where it most often runs: the terminal shows each line
    # end as CR LF, and standard error would show there too.
    if [[ ${TARGET_SYSTEM:-} == Windows ]]; then
        not_checked "stdout a terminal: Wine's console draws what the program writes with escape sequences of its own"
    else
        on_terminal "${launch[@]}" >"$work/out" 2>"$work/err"
        status=$?
        sed 's/$/\r/' "$expected" >"$work/on-terminal"
        expect_status "stdout a terminal" 0
        cmp -s "$work/out" "$work/on-terminal" ||
            fail "stdout a terminal: the terminal did not show the report alone; it showed:" "$(bytes "$work/out")"
    fi
    ;;

# One write(2) per line, in order.
writes)
    # Under qemu-user, strace sees the calls that qemu makes for the
    # program, one for one; Wine's are its own.
    [[ ${TARGET_SYSTEM:-} != Windows ]] ||
        skip "under Wine, strace sees Wine's system calls, not the program's"
    command -v strace >/dev/null || skip "strace is not installed (Debian: strace)"
    strace -o /dev/null true 2>/dev/null ||
        skip "strace cannot trace here (ptrace is not permitted)"
    # trace_writes FD STDOUT: the program under strace, its standard output
    # to STDOUT, or a terminal's for "terminal" (out receives what the
    # terminal shows); got-trace receives its writes to FD, one a line.
    trace_writes() {
        # LeakSanitizer cannot run under a tracer; the leak check is
        # another test's.
        local traced=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
            strace -qq -s 256 -e signal=none -e "trace=write,writev,pwrite64,pwritev,pwritev2"
            -o "$work/trace" "${launch[@]}")
        if [[ $2 == terminal ]]; then
            on_terminal "${traced[@]}" >"$work/out" 2>"$work/err"
        else
            "${traced[@]}" >"$2" 2>"$work/err"
        fi
        status=$?
        # Only FD counts (a sanitizer's runtime writes to pipes of its own);
        # strace pads the result to a column.
        grep -E "^[a-z0-9]+\\($1," "$work/trace" | sed -E 's/\) +=/) =/' >"$work/got-trace"
    }
    # whole_write FD TEXT: how strace shows TEXT and its newline written to
    # FD in one call.
    whole_write() {
        printf 'write(%d, "%s\\n", %d) = %d\n' "$1" "$2" $((${#2} + 1)) $((${#2} + 1))
    }
    # Each line must be its own write, whole and in order: flushed when
    # written, before the next stage runs.
    trace_writes 1 "$work/out"
    expect_report "under strace"
    while IFS= read -r line; do
        whole_write 1 "$line"
    done <"$expected" >"$work/want-trace"
    diff -u "$work/want-trace" "$work/got-trace" >"$work/trace.diff" ||
        fail "writes: not one whole line per write(2):" "$(cat "$work/trace.diff")"
    # The same on a terminal, where a line-buffered stream would also write
    # a line at a time.
    trace_writes 1 terminal
    expect_status "under strace, stdout a terminal" 0
    diff -u "$work/want-trace" "$work/got-trace" >"$work/trace.diff" ||
        fail "writes, stdout a terminal: not one whole line per write(2):" "$(cat "$work/trace.diff")"
    # The diagnostic is one write, so that it cannot interleave with another
    # process's output on the same terminal.
    trace_writes 2 /dev/full
    expect_write_error "under strace, stdout /dev/full" "No space left on device"
    whole_write 2 "compound-assign: write error: No space left on device" >"$work/want-trace"
    diff -u "$work/want-trace" "$work/got-trace" >"$work/trace.diff" ||
        fail "writes: the diagnostic is not one write(2):" "$(cat "$work/trace.diff")"
    ;;

# A lost report is a failure.
write_errors)
    [[ -w /dev/full ]] || skip "/dev/full is not available"
    command -v prlimit >/dev/null || skip "prlimit is not installed (Debian: util-linux)"
    # Failing on the first write.
    run_by >/dev/full
    expect_write_error "stdout /dev/full" "No space left on device"
    run_by >&-
    expect_write_error "stdout closed" "Bad file descriptor"
    # A full non-blocking pipe: the write fails at once with EAGAIN, and the
    # report is lost all the same.
    if [[ ${TARGET_SYSTEM:-} == Windows ]]; then
        not_checked "stdout a full non-blocking pipe: Wine waits for the pipe to drain, so the program never sees the write fail"
    else
        full_pipe timeout 10 "${launch[@]}" 2>"$work/err"
        status=$?
        expect_write_error "stdout a full non-blocking pipe" "Resource temporarily unavailable"
    fi
    # Run under another name, it still names itself.
    alias=$work/another-name
    [[ ${TARGET_SYSTEM:-} != Windows ]] || alias+=.exe
    ln -s "$prog" "$alias"
    timeout 10 "${launch[@]:0:${#launch[@]}-1}" "$alias" >/dev/full 2>"$work/err"
    status=$?
    expect_write_error "run as another-name, stdout /dev/full" "No space left on device"
    # With nowhere to say why, the status still says that it failed.
    timeout 10 "${launch[@]}" >/dev/full 2>/dev/full
    status=$?
    expect_status "stdout and stderr /dev/full" 1
    if [[ ${TARGET_SYSTEM:-} == Windows ]]; then
        not_checked "stdout and stderr closed: a Windows program that writes to standard error there exits 0 under Wine, a MinGW C program that writes one line and returns 1 too"
    else
        timeout 10 "${launch[@]}" >&- 2>&-
        status=$?
        expect_status "stdout and stderr closed" 1
    fi
    # Failing later: the file may grow to N bytes, so the write that would
    # pass N fails. N falls on a line's start, inside a line and on the last
    # byte; the file then holds exactly the report's first N bytes. With
    # SIGXFSZ ignored the write fails with EFBIG, which is reported; at its
    # default, as a shell leaves it, the signal ends the program, silently,
    # as it ends any Unix tool (Windows has no such signal). Standard error
    # goes to a pipe, which the limit does not touch; no core file is
    # written (qemu-user would announce one on standard error).
    dispositions=(ignore)
    [[ ${TARGET_SYSTEM:-} == Windows ]] || dispositions+=(default)
    if [[ ${TARGET_SYSTEM:-} == Windows ]]; then
        # A limit holds for every process the limited one starts, and the
        # first Wine client that finds no Wine server starts one: started
        # by a limited run, the server fails on its own files. A client
        # without the limit holds a server up until the limited runs end.
        mkfifo "$work/hold"
        "${launch[0]}" cmd /c "echo up& pause" <"$work/hold" >"$work/up" 2>/dev/null &
        exec 8>"$work/hold"
        for _ in {1..600}; do
            ! grep -q up "$work/up" || break
            sleep 0.1
        done
        grep -q up "$work/up" || fail "Wine's cmd, which holds the Wine server up, did not start"
    fi
    for disposition in "${dispositions[@]}"; do
        for limit in 0 8 19 20 53; do
            label="file size limit $limit, SIGXFSZ $disposition"
            timeout 10 env --"$disposition"-signal=XFSZ prlimit --core=0 --fsize="$limit" \
                "${launch[@]}" 2>&1 >"$work/out" | cat >"$work/err"
            status=${PIPESTATUS[0]}
            if [[ $disposition == ignore ]]; then
                expect_write_error "$label" "$too_large"
            else
                expect_killed_by XFSZ "$label"
            fi
            head -c "$limit" "$expected" | cmp -s - "$work/out" ||
                fail "$label: the file is not the report's first $limit bytes; it was:" \
                    "$(bytes "$work/out")"
        done
    done
    if [[ ${TARGET_SYSTEM:-} == Windows ]]; then
        # End of input: the holding client ends.
        exec 8>&-
        wait
    fi
    ;;

# A reader that goes away early.
early_reader)
    # expect_reader_gone LABEL: the last run wrote to a reader that had gone,
    # with SIGPIPE at its default. Windows has no SIGPIPE: there the failed
    # write is reported like any other.
    expect_reader_gone() {
        if [[ ${TARGET_SYSTEM:-} == Windows ]]; then
            expect_write_error "$1" "$broken_pipe"
        else
            expect_killed_by PIPE "$1"
        fi
    }
    # A reader that has already gone when the first line is written, under
    # either SIGPIPE disposition the program may inherit.
    exec 3> >(exec true)
    wait $!
    run_by env --default-signal=PIPE >&3
    expect_reader_gone "reader gone, SIGPIPE default"
    run_by env --ignore-signal=PIPE >&3
    expect_write_error "reader gone, SIGPIPE ignored" "$broken_pipe"
    exec 3>&-
    # The everyday case: the reader takes one line and leaves, maybe before
    # the program has written the rest.
    run_by env --default-signal=PIPE | head -n 1 >"$work/out"
    status=${PIPESTATUS[0]}
    if [[ $status -ne 0 ]]; then
        expect_reader_gone "piped to head -n 1"
    fi
    head -n 1 "$expected" | cmp -s - "$work/out" ||
        fail "piped to head -n 1: got" "$(bytes "$work/out")"
    ;;

# valgrind finds no error.
memcheck)
    [[ ${#launch[@]} -eq 1 ]] ||
        skip "runs under ${launch[0]}: valgrind would check the emulator, not the program"
    command -v valgrind >/dev/null || skip "valgrind is not installed (Debian: valgrind)"
    readelf -d "$prog" 2>/dev/null | grep -q NEEDED ||
        skip "statically linked: memcheck cannot follow its heap (test a dynamic build, e.g. the dev preset)"
    ! readelf -s "$prog" 2>/dev/null | grep -q __asan_init ||
        skip "built with AddressSanitizer, which does not run under valgrind"
    # memcheck OUTPUT: the program under valgrind, standard output to OUTPUT.
    memcheck() {
        valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
            --log-file="$work/valgrind.log" "$prog" >"$1" 2>"$work/err"
        status=$?
        [[ $status -ne 99 ]] || fail "memcheck with stdout $1:" "$(cat "$work/valgrind.log")"
    }
    memcheck "$work/out"
    expect_report "memcheck, normal run"
    memcheck /dev/full
    expect_write_error "memcheck, stdout /dev/full" "No space left on device"
    ;;

# The source refuses to build before C++17.
cxx14_refused)
    [[ -n ${CXX_COMPILER:-} ]] || skip "CXX_COMPILER is not set (run the suite through ctest)"
    [[ ${CXX_COMPILER_ID:-} == GNU || ${CXX_COMPILER_ID:-} == Clang ]] ||
        skip "needs GCC or Clang, not '${CXX_COMPILER_ID:-unknown}'"
    # WANT FLAGS: the source compiled with the build's own flags (which may
    # pick another standard library) and FLAGS is refused with its own
    # message, or accepted. _MSVC_LANG stands in for MSVC, which keeps
    # __cplusplus at 199711L and gives the real level there.
    while read -r want flags; do
        # shellcheck disable=SC2086 # FLAGS is a list of options
        "$CXX_COMPILER" ${CXX_FLAGS:-} $flags -fsyntax-only "$here/../src/main.cpp" 2>"$work/err"
        status=$?
        if [[ $want == refused ]]; then
            [[ $status -ne 0 ]] || fail "$flags: the source was accepted"
            grep -qF 'compound-assign needs C++17 or later' "$work/err" ||
                fail "$flags: refused without the source's own message:" "$(cat "$work/err")"
        else
            [[ $status -eq 0 ]] || fail "$flags: the source was refused:" "$(cat "$work/err")"
        fi
    done <<'ROWS'
refused  -std=c++14
refused  -std=c++17 -D_MSVC_LANG=201402L
accepted -std=c++17
accepted -std=c++17 -D_MSVC_LANG=201703L
ROWS
    ;;

# A parent project keeps its own settings.
as_subproject)
    [[ -n ${CXX_COMPILER:-} ]] || skip "CXX_COMPILER is not set (run the suite through ctest)"
    # The parent is configured with the build's own compiler, flags and
    # toolchain, so that it builds against the same standard library.
    options=(-DCOMPOUND_ASSIGN_SOURCE_DIR="$here/.." -DCMAKE_CXX_COMPILER="$CXX_COMPILER"
        -DCMAKE_CXX_FLAGS="${CXX_FLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${EXE_LINKER_FLAGS:-}")
    [[ -z ${TOOLCHAIN_FILE:-} ]] || options+=(--toolchain "$TOOLCHAIN_FILE")
    [[ -z ${CROSS_TRIPLET:-} ]] || options+=(-DCROSS_TRIPLET="$CROSS_TRIPLET")
    "${CMAKE_COMMAND:-cmake}" -S "$here/parent-project" -B "$work/build" "${options[@]}" \
        >"$work/configure.log" 2>&1 ||
        fail "as a subproject, it changed the parent's settings:" "$(cat "$work/configure.log")"
    "${CMAKE_COMMAND:-cmake}" --build "$work/build" --target compound-assign >"$work/build.log" 2>&1 ||
        fail "as a subproject of a C++14 parent, it did not build:" "$(tail -n 20 "$work/build.log")"
    ;;

*)
    echo "cli.sh: no test group '$group'" >&2
    exit 2
    ;;
esac

[[ $failures -eq 0 ]]
