# SPDX-License-Identifier: MIT
# What cli.sh and checks.sh share: their call (NAME [EMULATOR...] PROGRAM),
# their work folder and how they report. Sourced with the script's
# arguments; sets name, launch, prog, here, expected and work.
# shellcheck shell=bash
set -u
export LC_ALL=C

if [[ $# -lt 2 ]]; then
    echo "usage: ${0##*/} NAME [EMULATOR...] PROGRAM" >&2
    exit 2
fi
name=$1
launch=("${@:2}")
# shellcheck disable=SC2034 # used by the scripts that source this file
prog=${launch[-1]}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC2034 # used by the scripts that source this file
expected=$here/expected.txt
# Kept after the run, so that a failure can be looked at.
work=$PWD/$name.work
rm -rf "$work" && mkdir -p "$work"

failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# not_checked REASON: one case of the group cannot hold here; the others
# run, and the test's output says why this one did not.
not_checked() {
    echo "NOT CHECKED: $*"
}

# skip REASON: this cannot run here; ctest reports it skipped (77).
skip() {
    echo "SKIPPED: $*"
    exit 77
}
