#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures what one run of compound-assign costs, side by side with a
baseline: a minimal static C program (baseline.c, built here) that writes
the same five lines with five write(2) calls and nothing else; and with
the floor under both, a static C program that only exits (floor.c).

usage: python3 bench/bench.py PROGRAM [RUNS]

For each program it reports the median CPU time per run (user + system,
over RUNS runs, default 2000, the three programs taking turns), the median
minor page faults per run, peak resident memory (GNU time), the size of
the stripped binary, system calls per run (strace) and user-space
instructions per run (valgrind's callgrind, which counts repeatably where
times on a shared machine drift), each with its ratio to the baseline and
what compound-assign and the baseline cost above the floor. It checks the
figures against the targets below and exits 1 when one is missed, 2 when
it cannot measure.

All three programs run in one fixed environment that this script sets
(ENVIRONMENT below, as many variables as a login session has), not the
caller's: the C library's start-up reads every environment variable, so the
figures would otherwise depend on who runs it. All are measured as fresh
copies, made alike, as a package manager installs them: how a file came
into the page cache changes how many of its pages the kernel maps at once,
and so the peak memory.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "..", "tests", "expected.txt")

# The most compound-assign may cost; CPU time as a ratio to the baseline's,
# measured in the same run, the rest as absolute figures.
# The instructions' target is 1 % over the count before the start-up code
# was ordered (94,574): the layout must not cost work.
TARGETS = {
    "cpu": 1.09,  # median CPU time, times the baseline's
    "faults": 30,  # minor page faults
    "rss_kib": 600,
    "stripped_bytes": 1_450_000,
    "syscalls": 25,
    "instructions": 95_519,  # in ENVIRONMENT
}

# What the programs, and the tools that measure them, run in: the 47
# variables of an ordinary login session over ssh. The values are made up;
# the C library's start-up costs about the same for each variable whatever
# it holds.
ENVIRONMENT = {
    "PATH": "/usr/bin:/bin",
    "LC_ALL": "C",
    "LANG": "en_GB.UTF-8",
    "LANGUAGE": "en_GB:en",
    "HOME": "/home/user",
    "USER": "user",
    "LOGNAME": "user",
    "SHELL": "/bin/bash",
    "TERM": "xterm-256color",
    "COLORTERM": "truecolor",
    "PWD": "/home/user/src/compound-assign",
    "OLDPWD": "/home/user/src",
    "SHLVL": "1",
    "_": "/usr/bin/compound-assign",
    "MAIL": "/var/mail/user",
    "EDITOR": "vim",
    "VISUAL": "vim",
    "PAGER": "less",
    "LESS": "-R",
    "LESSOPEN": "| /usr/bin/lesspipe %s",
    "LESSCLOSE": "/usr/bin/lesspipe %s %s",
    "LS_COLORS": "rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35:bd=40;33;01",
    "HISTSIZE": "10000",
    "HISTFILESIZE": "20000",
    "HISTCONTROL": "ignoreboth",
    "MANPATH": "/usr/local/man:/usr/share/man",
    "INFOPATH": "/usr/share/info",
    "HOSTNAME": "workstation",
    "TZ": "Europe/London",
    "MOTD_SHOWN": "pam",
    "GPG_TTY": "/dev/pts/0",
    "SSH_CONNECTION": "192.0.2.10 50522 192.0.2.20 22",
    "SSH_CLIENT": "192.0.2.10 50522 22",
    "SSH_TTY": "/dev/pts/0",
    "SSH_AUTH_SOCK": "/tmp/ssh-XXXXabcdef/agent.1234",
    "XDG_SESSION_ID": "3",
    "XDG_SESSION_TYPE": "tty",
    "XDG_SESSION_CLASS": "user",
    "XDG_RUNTIME_DIR": "/run/user/1000",
    "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
    "XDG_CONFIG_DIRS": "/etc/xdg",
    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/run/user/1000/bus",
    "DEBEMAIL": "user@example.org",
    "DEBFULLNAME": "A User",
    "CCACHE_DIR": "/home/user/.cache/ccache",
    "CMAKE_GENERATOR": "Ninja",
    "PYTHONDONTWRITEBYTECODE": "1",
}

TOOLS = {
    "cc": "a C compiler (Debian: gcc)",
    "strace": "strace (Debian: strace)",
    "valgrind": "valgrind (Debian: valgrind)",
    "/usr/bin/time": "GNU time (Debian: time)",
    "strip": "strip (Debian: binutils)",
}


# Where each tool was found on the caller's PATH: the measured runs have
# ENVIRONMENT's PATH, which may not hold them.
FOUND = {}


def die(message):
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(2)


def build_c(folder, name):
    """bench/NAME.c, built in folder, and whether it is linked statically."""
    out = os.path.join(folder, f"{name}.built")
    source = os.path.join(HERE, f"{name}.c")
    for extra in (["-static"], []):
        result = subprocess.run(
            [FOUND["cc"], "-O2", *extra, source, "-o", out], capture_output=True, text=True
        )
        if result.returncode == 0:
            if not extra:
                print(f"bench: no static C library here; the {name} is linked dynamically")
            return out, bool(extra)
    die(f"cannot build the {name}:\n{result.stderr}")


def fresh_copy(program, folder, name):
    copy = os.path.join(folder, name)
    shutil.copy(program, copy)
    return copy


def stripped_bytes(program):
    stripped = program + ".stripped"
    subprocess.run([FOUND["strip"], "-o", stripped, program], check=True)
    return os.path.getsize(stripped)


def check_output(program, expected_path=EXPECTED):
    with open(expected_path, "rb") as f:
        expected = f.read()
    got = subprocess.run([program], capture_output=True, check=False, env=ENVIRONMENT).stdout
    if got != expected:
        die(f"{program} does not print what {os.path.relpath(expected_path)} holds")


def timed_runs(programs, runs):
    """CPU time (user + system, in seconds) and minor page faults of each
    run, the programs taking turns so that drift on the machine hits all
    alike."""
    times = {p: [] for p in programs}
    faults = {p: [] for p in programs}
    devnull = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1)]
    for _ in range(runs):
        for program in programs:
            pid = os.posix_spawn(program, [program], ENVIRONMENT, file_actions=actions)
            _, status, usage = os.wait4(pid, 0)
            if status != 0:
                die(f"{program} failed with wait status {status}")
            times[program].append(usage.ru_utime + usage.ru_stime)
            faults[program].append(usage.ru_minflt)
    os.close(devnull)
    return times, faults


def stderr_of(command):
    """What a measuring tool reports on standard error; the measured
    program's own output is discarded."""
    result = subprocess.run(
        command,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        check=True,
        env=ENVIRONMENT,
    )
    return result.stderr


def peak_rss_kib(program):
    # Through GNU time, a small parent: a child's peak includes what it
    # inherited before exec, so a large parent would inflate the figure.
    command = [FOUND["/usr/bin/time"], "-f", "%M", program]
    samples = [int(stderr_of(command).split()[-1]) for _ in range(5)]
    return statistics.median(samples)


def syscalls(program, folder):
    log = os.path.join(folder, "strace.log")
    subprocess.run(
        [FOUND["strace"], "-f", "-c", "-o", log, program],
        stdout=subprocess.DEVNULL,
        check=True,
        env=ENVIRONMENT,
    )
    with open(log) as f:
        total = [line for line in f if line.rstrip().endswith("total")]
    if not total:
        die("strace -c printed no total")
    return int(total[0].split()[3])  # % time, seconds, usecs/call, calls


def instructions(program):
    report = stderr_of(
        [FOUND["valgrind"], "--tool=callgrind", "--callgrind-out-file=/dev/null", program]
    )
    found = re.search(r"Collected : (\d+)", report)
    if not found:
        die(f"callgrind printed no count:\n{report}")
    return int(found.group(1))


def parse_arguments():
    if len(sys.argv) not in (2, 3):
        die("usage: python3 bench/bench.py PROGRAM [RUNS]")
    program = os.path.abspath(sys.argv[1])
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        die(f"{sys.argv[1]}: no such program (build it first)")
    runs = sys.argv[2] if len(sys.argv) == 3 else "2000"
    if not (runs.isascii() and runs.isdigit() and int(runs) > 0):
        die(f"RUNS must be a whole number above 0, not '{runs}'")
    return program, int(runs)


def main():
    program, runs = parse_arguments()
    for tool, package in TOOLS.items():
        FOUND[tool] = shutil.which(tool)
        if FOUND[tool] is None:
            die(f"{tool} is missing: install {package}")
    check_output(program)

    with tempfile.TemporaryDirectory() as folder:
        built_baseline, baseline_static = build_c(folder, "baseline")
        built_floor, _ = build_c(folder, "floor")
        ours_copy = fresh_copy(program, folder, "compound-assign")
        baseline = fresh_copy(built_baseline, folder, "baseline")
        floor = fresh_copy(built_floor, folder, "floor")
        check_output(ours_copy)
        check_output(baseline)
        check_output(floor, os.devnull)
        every = (ours_copy, baseline, floor)
        times, faults = timed_runs(every, runs)
        figures = {
            p: {
                "cpu": statistics.median(times[p]),
                "faults": statistics.median(faults[p]),
                "rss_kib": peak_rss_kib(p),
                "stripped_bytes": stripped_bytes(p),
                "syscalls": syscalls(p, folder),
                "instructions": instructions(p),
            }
            for p in every
        }

    ours, base, bottom = figures[ours_copy], figures[baseline], figures[floor]
    rows = [
        ("CPU time per run, median", "cpu", lambda v: f"{v * 1e3:.3f} ms"),
        ("minor faults per run", "faults", lambda v: f"{v:,.0f}"),
        ("peak resident memory", "rss_kib", lambda v: f"{v:,.0f} KiB"),
        ("size, stripped", "stripped_bytes", lambda v: f"{v:,} B"),
        ("system calls per run", "syscalls", lambda v: f"{v:,}"),
        ("user-space instructions", "instructions", lambda v: f"{v:,}"),
    ]
    print(
        f"{runs} runs each, interleaved; {len(ENVIRONMENT)} environment variables, "
        f"as in a login session ({len(os.environ)} in the caller's, not used)"
    )
    print(
        f"{'':24} {'compound-assign':>15} {'baseline':>11} {'floor':>11} {'ratio':>6}"
        f" {'ours-floor':>11} {'base-floor':>11}  target"
    )
    missed = 0
    for label, key, show in rows:
        limit = TARGETS[key]
        ratio = ours[key] / base[key]
        if key == "cpu":
            target = f"<= {limit:g} x baseline"
            # A dynamic baseline pays for its loader: a ratio to it says
            # nothing about the floor, so it is shown and not judged.
            met = ratio <= limit if baseline_static else None
        else:
            met = ours[key] <= limit
            target = f"<= {show(limit)}"
        missed += met is False
        verdict = {True: "met", False: "MISSED", None: "not judged, the baseline is dynamic"}[met]
        print(
            f"{label:24} {show(ours[key]):>15} {show(base[key]):>11} {show(bottom[key]):>11}"
            f" {ratio:>6.2f} {show(ours[key] - bottom[key]):>11} {show(base[key] - bottom[key]):>11}"
            f"  {target}: {verdict}"
        )
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
