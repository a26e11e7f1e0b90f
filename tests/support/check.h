/*
 * The checks of every test program and fuzz target outside gtest:
 * ok(condition, "format", ...) prints the file, the line and the message
 * (which should show the value seen) when the condition is false.  Helpers
 * that check on behalf of a caller take the caller's line and use
 * ok_at(line, ...).  A failed check is counted and the program goes on, and
 * check::Finish() prints the totals and gives the exit code; built with
 * PELLORVANE_CHECK_FAILURE_ABORTS (the fuzz targets) a failed check aborts
 * instead, so that libFuzzer keeps the input.  Safe to use from several
 * threads.  Portable: wine_check.h adds what only Windows programs need.
 */
#ifndef PELLORVANE_CHECK_H
#define PELLORVANE_CHECK_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace check
{

inline std::atomic<long> passed;
inline std::atomic<long> failed;
inline const char *context; /* the scenario being run, printed with each failure */

/* What follows a failure once it is printed. */
inline void OnFailure()
{
#ifdef PELLORVANE_CHECK_FAILURE_ABORTS
    std::abort();
#else
    ++failed;
#endif
}

/* GCC checks the formats as the C99 printf's; clang knows that one as printf. */
#ifdef __clang__
#define CHECK_PRINTF_FORMAT printf
#else
#define CHECK_PRINTF_FORMAT gnu_printf
#endif
__attribute__((format(CHECK_PRINTF_FORMAT, 4, 5))) inline bool Report(const char *file, int line, bool condition,
                                                                       const char *format, ...)
{
    if (condition)
    {
        ++passed;
        return true;
    }
    char message[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    const char *base = strrchr(file, '/');
    fprintf(stderr, "%s:%d: Test failed: %s%s%s\n", base ? base + 1 : file, line, context ? context : "",
            context ? ": " : "", message);
    fflush(stderr);
    OnFailure();
    return false;
}

inline int Finish(const char *program)
{
    printf("%s: %ld passed, %ld failed\n", program, passed.load(), failed.load());
    fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace check

#define ok(condition, ...) check::Report(__FILE__, __LINE__, (condition), __VA_ARGS__)
#define ok_at(line, condition, ...) check::Report(__FILE__, (line), (condition), __VA_ARGS__)

#endif
