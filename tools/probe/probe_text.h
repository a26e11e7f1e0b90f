/*
 * The probe's text handling: its command line, the format lists it reads
 * and the UTF-8 and JSON it writes.  Nothing here needs Windows, so the same
 * functions build natively for their unit tests.
 */
#ifndef PELLORVANE_PROBE_TEXT_H
#define PELLORVANE_PROBE_TEXT_H

#include <stddef.h>
#include <stdio.h>

#include "platform.h"

/* Exit codes; scripts can tell every failure apart from "not in the list" (1). */
enum ProbeExit
{
    PROBE_EXIT_OK = 0,
    PROBE_EXIT_NOT_LISTED = 1,
    PROBE_EXIT_USAGE = 2,
    PROBE_EXIT_NO_LIBRARY = 3,
    PROBE_EXIT_NO_REGISTRY = 4,
    PROBE_EXIT_LISTING_FAILED = 5,
    PROBE_EXIT_DISAGREES = 6,
};

/* ---- Command line ---- */

enum ProbeQuery
{
    PROBE_QUERY_LISTS,
    PROBE_QUERY_CAN_PLAY,
    PROBE_QUERY_CAN_ENCODE,
    PROBE_QUERY_HELP,
    PROBE_QUERY_VERSION,
};

enum ProbeOutput
{
    PROBE_OUTPUT_LINES,
    PROBE_OUTPUT_RAW,
    PROBE_OUTPUT_JSON,
};

struct ProbeOptions
{
    ProbeQuery query;
    ProbeOutput output;
    bool explain;
    LPCWSTR format_name; /* the NAME of --can-play / --can-encode, else NULL */
    LPCWSTR library_path; /* --dll PATH, else NULL: Pellorvane.dll beside the probe */
};

enum ProbeArgumentProblem
{
    PROBE_ARGUMENTS_OK,
    PROBE_ARGUMENT_UNKNOWN,
    PROBE_ARGUMENT_MISSING_VALUE,
    PROBE_ARGUMENT_REPEATED,
    PROBE_ARGUMENT_CONFLICT,
};

/* Which argument is wrong, by its index in argv, and how; a conflict also
 * names the option it conflicts with (other_index, else 0). */
struct ProbeArgumentError
{
    ProbeArgumentProblem problem;
    int index;
    int other_index;
};

/*
 * Parses argv[1..argc-1].  Options may come in any order; each may be given
 * once.  --can-play/--can-encode take NAME and exclude the output options.
 * On failure *options is unspecified.  The strings stay owned by argv.
 */
bool ParseProbeArguments(int argc, const WCHAR *const *argv, ProbeOptions *options,
                         ProbeArgumentError *error);

/* "pellorvane-probe: <what is wrong>" and a pointer to --help. */
void WriteArgumentError(FILE *out, const WCHAR *const *argv, const ProbeArgumentError &error);

extern const char probe_usage[];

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

/* UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. */
void WriteUtf8(FILE *out, const WCHAR *text, size_t length);

/*
 * A JSON string literal, quotes included, in UTF-8.  Quotes, backslashes and
 * control characters are escaped; an unpaired surrogate is written as a
 * \uXXXX escape, so the output is valid UTF-8 and valid JSON for any input.
 */
void WriteJsonString(FILE *out, const WCHAR *text, size_t length);

/* The registry form of a GUID: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}. */
enum { GUID_TEXT_CHARS = 39 };
void FormatGuid(const GUID &guid, char (&text)[GUID_TEXT_CHARS]);

#endif
