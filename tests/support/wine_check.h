/*
 * The Windows test programs' checks: ok() and ok_at() from check.h, and
 * their UTF-16 texts made printable for its messages.
 */
#ifndef PELLORVANE_WINE_CHECK_H
#define PELLORVANE_WINE_CHECK_H

#include <windows.h>

#include <string>

#include "check.h"

namespace check
{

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

} // namespace check

#endif
