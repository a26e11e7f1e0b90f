/*
 * The probe's text handling: the format lists it reads, the UTF-8 and JSON
 * it writes, and the texts it builds.  Nothing here needs Windows, so the
 * same functions build natively for their unit tests.
 */
#ifndef PELLORVANE_PROBE_TEXT_H
#define PELLORVANE_PROBE_TEXT_H

#include <stddef.h>
#include <stdio.h>

#include "platform.h"

/* ---- Format lists ---- */

/* One entry of a format list: a run of code units between separators. */
struct FormatEntry
{
    const WCHAR *start;
    size_t length;
};

/*
 * Length of a list the library returned, never reading past limit units.
 * *terminated tells whether a NUL was found within the limit.
 */
size_t BoundedListLength(LPCWSTR list, size_t limit, bool *terminated);

/*
 * Steps through the entries of list[0..length): start with *cursor = 0;
 * each call stores the next non-empty entry and returns true, or returns
 * false at the end.  Empty entries (doubled, leading or trailing commas)
 * are not names and are skipped; spaces belong to the names.
 */
bool NextFormatEntry(LPCWSTR list, size_t length, size_t *cursor, FormatEntry *entry);

/* True when name equals one whole entry of the list, code unit by code unit. */
bool ListHasEntry(LPCWSTR list, size_t length, LPCWSTR name);

/* ---- Output ---- */

size_t TextLength(LPCWSTR text);

/* Copies text, cut to capacity - 1 units, always terminated. */
void CopyText(LPCWSTR text, WCHAR *copy, size_t capacity);

/* True when the first length units of a and b are the same. */
bool SameUnits(const WCHAR *a, const WCHAR *b, size_t length);

/* True when two terminated texts are the same. */
bool SameWide(LPCWSTR a, LPCWSTR b);

/* UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. */
void WriteUtf8(FILE *out, const WCHAR *text, size_t length);

/*
 * A JSON string literal, quotes included, in UTF-8.  Quotes, backslashes and
 * control characters are escaped; an unpaired surrogate is written as a
 * \uXXXX escape, so the output is valid UTF-8 and valid JSON for any input.
 */
void WriteJsonString(FILE *out, const WCHAR *text, size_t length);

/* The same quoted form for the text output, with U+0080 to U+009F and the invisible controls escaped as well:
 * safe on a terminal. */
void WriteQuotedText(FILE *out, const WCHAR *text, size_t length);

/*
 * Text as a terminal shows it safely, in UTF-8: control characters (below
 * U+0020, DEL and U+0080 to U+009F) as \n, \r, \t or \xHH, and invisible
 * controls as \uXXXX (\UXXXXXXXX beyond U+FFFF), so that one record stays
 * one line and shows in its own order; an unpaired surrogate is shown as its
 * own unit, \uXXXX, so that two names that differ in one look different.
 */
void WriteSafeText(FILE *out, const WCHAR *text, size_t length);

/*
 * The system's message for a Win32 error, without its line end; empty when
 * there is none.  Its inserts (%1, %2!s!, ...) are filled with insert, or
 * with "it" without one, so that no raw insert is shown.
 */
void FormatSystemMessage(DWORD error, WCHAR *message, size_t capacity, LPCWSTR insert = NULL);

/*
 * A message as FormatMessage gives it with its inserts ignored, made
 * readable in place: each insert %1 to %99 (with an optional !format!) is
 * replaced by insert, %% by %, and text from %0 on is dropped.  Cut to
 * capacity units, terminator included.
 */
void FillMessageInserts(WCHAR *message, size_t capacity, LPCWSTR insert);

/* The registry form of a GUID: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}. */
enum { GUID_TEXT_CHARS = 39 };
void FormatGuid(const GUID &guid, char (&text)[GUID_TEXT_CHARS]);

/* Reads the registry form back, braces included; false for anything else. */
bool ParseGuid(LPCWSTR text, GUID *guid);

/* ---- Built texts ---- */

/*
 * A text built in a fixed buffer.  Appending never writes past it: what does
 * not fit is cut off, and truncated records that it was.
 */
enum { BUILT_TEXT_CHARS = 2048 };
struct BuiltText
{
    WCHAR text[BUILT_TEXT_CHARS];
    size_t length;
    bool truncated;
};

void ClearText(BuiltText *built);
void AppendAscii(BuiltText *built, const char *ascii);
void AppendWide(BuiltText *built, LPCWSTR text);
/* "0x" and eight upper-case hex digits. */
void AppendHex32(BuiltText *built, unsigned long value);
void AppendDecimal(BuiltText *built, unsigned long value);

/*
 * Appends arg to a command line, quoted so that the C runtime's argument
 * parsing gives it back unchanged, with a space before it unless the line
 * is empty.  False (and the line unchanged) when it does not fit in capacity
 * units, terminator included.
 */
bool AppendQuotedArgument(WCHAR *line, size_t capacity, size_t *length, LPCWSTR arg);

#endif
