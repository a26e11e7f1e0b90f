/*
 * Wine-test style checks: ok(condition, "format", ...) prints the file, the
 * line and the message (which should show the value seen) when the
 * condition is false.  Helpers that check on behalf of a caller take the
 * caller's line and use ok_at(line, ...).  check::Finish() prints the
 * totals and gives the process exit code: nonzero when any check failed.
 * Safe to use from several threads.
 */
#ifndef PELLORVANE_WINE_CHECK_H
#define PELLORVANE_WINE_CHECK_H

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace check
{

inline LONG passed;
inline LONG failed;
inline const char *context; /* the scenario being run, printed with each failure */

__attribute__((format(gnu_printf, 4, 5))) inline bool Report(const char *file, int line, bool condition,
                                                              const char *format, ...)
{
    if (condition)
    {
        InterlockedIncrement(&passed);
        return true;
    }
    InterlockedIncrement(&failed);
    char message[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    const char *base = strrchr(file, '/');
    fprintf(stderr, "%s:%d: Test failed: %s%s%s\n", base ? base + 1 : file, line, context ? context : "",
            context ? ": " : "", message);
    fflush(stderr);
    return false;
}

/* UTF-8 of a UTF-16 text for messages, with "(null)" for a null pointer. */
inline std::string Text(const wchar_t *text)
{
    if (!text)
        return "(null)";
    char buffer[4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer), NULL, NULL);
    return length > 0 ? "\"" + std::string(buffer) + "\"" : "(unprintable)";
}
inline std::string Text(const std::wstring &text)
{
    return Text(text.c_str());
}

inline int Finish(const char *program)
{
    printf("%s: %ld passed, %ld failed\n", program, passed, failed);
    fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace check

#define ok(condition, ...) check::Report(__FILE__, __LINE__, (condition), __VA_ARGS__)
#define ok_at(line, condition, ...) check::Report(__FILE__, (line), (condition), __VA_ARGS__)

#endif
