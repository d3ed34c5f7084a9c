#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes src/startup-order.txt, the order in which the release build lays
out the code that a run executes: traced runs of the built program, mapped
through the linker's map of that build to the input sections they ran in.

usage: python3 bench/startup-order.py BUILD

BUILD is a release build on x86-64 Linux linked by GNU ld, which writes
BUILD/compound-assign.map beside the program. The program runs natively,
one instruction at a time under ptrace(2), with standard output a file, a
pipe, /dev/null and a terminal, each in the benchmark's fixed environment.
(Not under valgrind: it gives the program no vDSO, and so skips the code
that the C library runs to set the vDSO up, and it presents a processor
of its own.) The sections come in the order a run first enters them, so
that start-up walks forward through memory. The C library picks its string
functions by processor at start-up: every variant of a function that the
run used follows the traced sections, so that another processor's choice
lies in the block as well, after the code that this one runs.

A stale entry only costs speed: a pattern that matches nothing is ignored
by the linker, and a section that is missing stays where it was.
"""

import bisect
import ctypes
import os
import platform
import pty
import re
import signal
import sys
import tempfile

# The benchmark's environment, without leaving its compiled copy behind.
sys.dont_write_bytecode = True
from bench import ENVIRONMENT  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ORDER = os.path.join(HERE, "..", "src", "startup-order.txt")
HEADER = """\
# SPDX-License-Identifier: MIT
# The code that a run of compound-assign executes, as the linker's input
# sections, in the order a run first enters them; the release build puts
# them at the start of .text (see CMakeLists.txt). Written by
# bench/startup-order.py from a traced run: regenerate it, do not edit it.
"""
# A C library function's variants for each processor are members
# FUNCTION-EXTENSION...o of its archive: memmove-avx-unaligned-erms.o,
# memmove-evex-unaligned-erms.o, strchr-sse2.o.
VARIANT = re.compile(
    r"^(.*/libc\.a)\(([a-z0-9_]+)-"
    r"(?:sse2|ssse3|sse4|sse4_1|sse4_2|avx|avx2|avx512|evex|evex512|erms|generic)\b[^()]*\.o\)$"
)


def die(message):
    print(f"startup-order: {message}", file=sys.stderr)
    sys.exit(2)


def input_sections(map_file):
    """The input sections that the link placed in .text, or in .text.hot
    before it when ordered: (address, size, file, section name), sorted by
    address."""
    with open(map_file) as f:
        lines = f.read().split("\n")
    try:
        lines = lines[lines.index("Linker script and memory map") :]
    except ValueError:
        die(f"{map_file} is not a GNU ld link map")
    found = []
    output = None  # the output section being listed
    pending = None  # an input section's name, alone on its line
    for line in lines:
        if line and not line.startswith(" "):
            output = line.split()[0]
            pending = None
            continue
        # " .text.name  0xADDRESS  0xSIZE  FILE", the name perhaps alone on
        # the line before; "*fill*" and symbols' lines have no such shape.
        entry = re.match(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        alone = re.match(r"^ ([^\s*]\S*)$", line)
        if entry and output in (".text", ".text.hot"):
            name = entry.group(1) or pending
            if name and not name.startswith("*"):
                found.append((int(entry.group(2), 16), int(entry.group(3), 16), entry.group(4), name))
        pending = alone.group(1) if alone else None
    found.sort()
    return found


def pattern(file, section):
    """The linker script's name for a section: archive members as
    ARCHIVE:MEMBER, any folder matched by a wildcard."""
    member = re.match(r"^(.*)\((.*)\)$", file)
    if member:
        return f"*/{os.path.basename(member.group(1))}:{member.group(2)}({section})"
    return f"*/{os.path.basename(file)}({section})"


PTRACE_TRACEME, PTRACE_PEEKUSER, PTRACE_SINGLESTEP = 0, 3, 9
RIP = 16 * 8  # the instruction pointer's offset in struct user_regs_struct
LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.ptrace.restype = ctypes.c_long
LIBC.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]


def trace(program, stdout):
    """The address of every instruction that one run executes, in order."""
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(stdout, 1)
            LIBC.ptrace(PTRACE_TRACEME, 0, None, None)
            os.execve(program, [program], ENVIRONMENT)
        finally:
            os._exit(127)
    addresses = []
    _, status = os.waitpid(pid, 0)  # stopped at the exec
    while os.WIFSTOPPED(status):
        addresses.append(LIBC.ptrace(PTRACE_PEEKUSER, pid, RIP, None))
        # A signal that stopped it is passed on.
        sent = 0 if os.WSTOPSIG(status) == signal.SIGTRAP else os.WSTOPSIG(status)
        if LIBC.ptrace(PTRACE_SINGLESTEP, pid, None, sent) != 0:
            die(f"ptrace: {os.strerror(ctypes.get_errno())}")
        _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        die(f"{program} failed under ptrace: wait status {status}")
    return addresses


def runs(program):
    """Every instruction executed, over runs with standard output each kind
    of file it meets."""
    addresses = []
    with tempfile.TemporaryFile() as file:
        addresses += trace(program, file.fileno())
    with open(os.devnull, "wb") as null:
        addresses += trace(program, null.fileno())
    reader, writer = os.pipe()
    addresses += trace(program, writer)
    os.close(writer)
    os.close(reader)
    controller, terminal = pty.openpty()
    addresses += trace(program, terminal)
    os.close(terminal)
    os.close(controller)
    return addresses


def main():
    if len(sys.argv) != 2:
        die("usage: python3 bench/startup-order.py BUILD")
    build = sys.argv[1]
    program = os.path.join(build, "compound-assign")
    map_file = program + ".map"
    for path in (program, map_file):
        if not os.path.isfile(path):
            die(f"{path}: missing (a release build on x86-64 Linux with GNU ld writes both)")
    if platform.machine() != "x86_64":
        die("the tracer reads x86-64's instruction pointer: run it on x86-64 Linux")

    sections = input_sections(map_file)
    starts = [s[0] for s in sections]
    addresses = runs(os.path.abspath(program))
    hot = {}  # (file, section) -> first entry, in that order
    for address in addresses:
        k = bisect.bisect_right(starts, address) - 1
        if k >= 0 and address < sections[k][0] + sections[k][1]:
            hot.setdefault((sections[k][2], sections[k][3]), None)

    def family(file):
        member = VARIANT.match(file)
        return (member.group(1), member.group(2)) if member else None

    families = {family(file) for file, _ in hot} - {None}
    variants = {}
    for _, _, file, section in sections:
        if family(file) in families and (file, section) not in hot:
            variants.setdefault((file, section), None)

    with open(ORDER, "w") as f:
        f.write(HEADER)
        for file, section in [*hot, *variants]:
            f.write(pattern(file, section) + "\n")
    size = {(s[2], s[3]): s[1] for s in sections}
    print(
        f"{os.path.relpath(ORDER)}: {len(hot)} sections executed "
        f"({sum(size[k] for k in hot):,} bytes), {len(variants)} variants of them "
        f"for other processors ({sum(size[k] for k in variants):,} bytes)"
    )


if __name__ == "__main__":
    main()
