/* SPDX-License-Identifier: MIT */
/* The floor under any program on the static C library: its start-up and
 * an exit, and nothing else. What compound-assign costs above this is what
 * the C++ runtime and the report cost. */
#include <unistd.h>

int main(void) { _exit(0); }
