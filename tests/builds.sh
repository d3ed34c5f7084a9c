# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by .ci/run and tests/mutants.sh. A build is a preset and, for a
# preset that reads one, the environment variable that picks its target or
# compiler: "clang", "cross CROSS_TRIPLET=s390x-linux-gnu".

# build_name BUILD: its tree's name under build/, as CMakePresets.json's
# binaryDir makes it: clang, cross-s390x-linux-gnu.
build_name() {
    local preset variable
    read -r preset variable <<<"$1"
    echo "$preset${variable:+-${variable#*=}}"
}

# in_build BUILD COMMAND...: runs COMMAND with BUILD's preset as its last
# argument and BUILD's variable in its environment:
#   in_build "cross CROSS_TRIPLET=s390x-linux-gnu" cmake --build --preset
in_build() {
    local preset variable
    read -r preset variable <<<"$1"
    (
        [[ -z $variable ]] || export "${variable?}"
        "${@:2}" "$preset"
    )
}
