/* SPDX-License-Identifier: MIT */
/* The floor that compound-assign is measured against: the same five lines
 * in five write(2) calls, and nothing else. */
#include <string.h>
#include <unistd.h>

int main(void)
{
    static const char *const lines[] = {
        "a=5 b=5\n", "a+=5,b*=6 \n", "a=10 b=30\n", "a+=a+=b+=b%%=4 \n", "a=28 b=4\n",
    };
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; i++) {
        if (write(1, lines[i], strlen(lines[i])) < 0) {
            return 1;
        }
    }
    return 0;
}
