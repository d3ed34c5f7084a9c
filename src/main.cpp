// SPDX-License-Identifier: MIT
// compound-assign: shows, step by step, how plain and compound assignments
// change two integers, printing the values after each stage.

// The third stage, a += a += b += b %= 4, writes and reads `a` twice in one
// expression. Only C++17 sequences the right operand of an assignment before
// the left; under older rules that expression is undefined behaviour.
// MSVC keeps __cplusplus at 199711L unless told otherwise; _MSVC_LANG holds
// the real level.
#if defined(_MSVC_LANG) ? _MSVC_LANG < 201703L : __cplusplus < 201703L
#error "compound-assign needs C++17 or later: before it, a += a += b += b %= 4 is undefined"
#endif

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>
#include <system_error>

int main()
{
    // First stage: b is set to 5, then a from b.
    std::int32_t b = 5;
    std::int32_t a = b;
    // std::endl, not '\n': each line is flushed before the next stage runs.
    std::cout << "a=" << a << " b=" << b << std::endl;

    // Second stage: the addition first, then the multiplication.
    a += 5;
    b *= 6;
    std::cout << "a+=5,b*=6 " << std::endl;
    std::cout << "a=" << a << " b=" << b << std::endl;

    // Third stage, right to left: b %= 4 (b is 2), b += b (4), a += b (14),
    // a += a (28). The caption's two percent signs are its text as written.
    // clang-tidy's dead-store check does not apply C++17's order (the right
    // operand first) and calls the inner stores dead; the outer += operations
    // read them, as the 28 printed below shows.
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
    a += a += b += b %= 4;
    std::cout << "a+=a+=b+=b%%=4 " << std::endl;
    std::cout << "a=" << a << " b=" << b << std::endl;

    // A report that did not reach its destination (a full disk, a closed
    // standard output) must not pass for success. The explicit flush makes
    // the check cover every byte written, however a line was ended. Once the
    // stream has failed it makes no further system calls, so errno still
    // says why.
    std::cout.flush();
    if (!std::cout) {
        const int reason = errno;
        // One line, written at once, so that it cannot interleave with
        // another process writing to the same terminal. With no reason
        // known, say none rather than "Success".
        std::string line = "compound-assign: write error";
        if (reason != 0) {
            line += ": " + std::generic_category().message(reason);
        }
        line += '\n';
        std::cerr << line << std::flush;
        return 1;
    }
    return 0;
}
