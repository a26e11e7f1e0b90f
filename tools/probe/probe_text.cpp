/*
 * Turns the command line into options, walks comma-separated format lists, and writes UTF-16 text
 * as UTF-8 or JSON. The parser records only the argv index and kind of a mistake, and the error
 * writer later looks up the wording in the same argv. List functions work on a start and a length,
 * so a list is measured first and then stepped through with a cursor that the caller keeps. Both
 * text writers draw code points from one decoder and differ in how they treat unpaired surrogates.
 * No function here keeps state between calls.
 */
#include "probe_text.h"

// Lists have no escape for it, so a name can never contain a comma.
static const WCHAR separator = ',';

// The parser does not read this text: an option that is added or renamed has to be changed in both
// places.
const char probe_usage[] =
    "Usage: pellorvane-probe [--raw | --json] [--explain] [--dll PATH]\n"
    "       pellorvane-probe --can-play NAME | --can-encode NAME [--dll PATH]\n"
    "\n"
    "Loads Pellorvane.dll (beside the probe, or PATH) and prints the formats this\n"
    "machine can play back and encode to, one per line.\n"
    "\n"
    "  --raw               print each list as the library returned it\n"
    "  --json              print one JSON object (UTF-8)\n"
    "  --explain           also show every registered component, its \"Media Format\"\n"
    "                      values and, for encoders, the filter class tried, the\n"
    "                      creation result and its cost\n"
    "  --can-play NAME     print nothing; exit 0 if NAME is an entry of the playback list\n"
    "  --can-encode NAME   print nothing; exit 0 if NAME is an entry of the encoder list\n"
    "  --dll PATH          load this Pellorvane.dll instead\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 done; 1 NAME not listed; 2 bad arguments; 3 Pellorvane.dll\n"
    "cannot be loaded; 4 QXIntrfu.dll cannot be loaded; 5 a listing failed;\n"
    "6 the explanation disagrees with the encoder or playback list.\n";

// Compares exactly, case included, so --JSON is not --json.
static bool SameText(LPCWSTR text, const char *ascii)
{
    for (; *text && *ascii; ++text, ++ascii)
        if (*text != static_cast<WCHAR>(*ascii))
            return false;
    // Both strings must end together: "--js" runs out while "--json" still has "on" left, so a
    // prefix is no match.
    return !*text && !*ascii;
}

// Always returns false, so that a caller can record the problem and leave in one return statement.
static bool Fail(ProbeArgumentError *error, ProbeArgumentProblem problem, int index, int other_index = 0)
{
    error->problem = problem;
    error->index = index;
    error->other_index = other_index;
    return false;
}

/* Records where an option that may be given once was seen. */
static bool SeenOnce(int *seen_at, int index, ProbeArgumentError *error)
{
    // Zero can stand for "not seen" because parsing starts at argv[1].
    if (*seen_at)
        return Fail(error, PROBE_ARGUMENT_REPEATED, index, *seen_at);
    *seen_at = index;
    return true;
}

// Works on a local copy and stores it only on success. A first pass reads the arguments one by
// one; combinations are judged after it, when every position is known, so the order of options
// does not matter.
bool ParseProbeArguments(int argc, const WCHAR *const *argv, ProbeOptions *options,
                         ProbeArgumentError *error)
{
    ProbeOptions parsed = {PROBE_QUERY_LISTS, PROBE_OUTPUT_LINES, false, NULL, NULL};
    /* Index of each option in argv, 0 while absent. */
    int help = 0, version = 0, raw = 0, json = 0, explain = 0, library = 0, can = 0;

    for (int i = 1; i < argc; ++i)
    {
        LPCWSTR arg = argv[i];
        bool ok = true;
        if (SameText(arg, "--help") || SameText(arg, "-h") || SameText(arg, "/?"))
            help = i;
        else if (SameText(arg, "--version"))
            version = i;
        else if (SameText(arg, "--raw"))
            ok = SeenOnce(&raw, i, error);
        else if (SameText(arg, "--json"))
            ok = SeenOnce(&json, i, error);
        else if (SameText(arg, "--explain"))
            ok = SeenOnce(&explain, i, error);
        else if (SameText(arg, "--can-play") || SameText(arg, "--can-encode"))
        {
            ProbeQuery query = SameText(arg, "--can-play") ? PROBE_QUERY_CAN_PLAY : PROBE_QUERY_CAN_ENCODE;
            // The test of can comes first because parsed.query starts as PROBE_QUERY_LISTS, which
            // would differ from the very first question. Asking before SeenOnce makes "--can-play
            // A --can-encode B" a conflict, while "--can-play A --can-play B" is a repetition.
            if (can && query != parsed.query)
                return Fail(error, PROBE_ARGUMENT_CONFLICT, i, can);
            if (!SeenOnce(&can, i, error))
                return false;
            if (i + 1 >= argc)
                return Fail(error, PROBE_ARGUMENT_MISSING_VALUE, i);
            parsed.query = query;
            // The next argument is taken as it stands and skipped by the loop, so even "--json"
            // here is a name and not an option.
            parsed.format_name = argv[++i];
        }
        else if (SameText(arg, "--dll"))
        {
            if (!SeenOnce(&library, i, error))
                return false;
            if (i + 1 >= argc)
                return Fail(error, PROBE_ARGUMENT_MISSING_VALUE, i);
            parsed.library_path = argv[++i];
        }
        else
            return Fail(error, PROBE_ARGUMENT_UNKNOWN, i);
        if (!ok)
            return false;
    }

    // The later option is reported as the wrong one: for "--json --raw", json is 1 and raw is 2,
    // so index is 2 and other_index is 1.
    if (raw && json)
        return Fail(error, PROBE_ARGUMENT_CONFLICT, json > raw ? json : raw, json > raw ? raw : json);
    /* A yes/no question prints nothing, so no output option goes with it. */
    int output = raw ? raw : json ? json : explain;
    if (can && output)
        return Fail(error, PROBE_ARGUMENT_CONFLICT, output > can ? output : can, output > can ? can : output);

    // Help wins over version, and either replaces a question asked beside it. The checks above
    // have already run, so "--help" does not excuse an unknown argument.
    if (help)
        parsed.query = PROBE_QUERY_HELP;
    else if (version)
        parsed.query = PROBE_QUERY_VERSION;
    parsed.output = json ? PROBE_OUTPUT_JSON : raw ? PROBE_OUTPUT_RAW : PROBE_OUTPUT_LINES;
    parsed.explain = explain != 0;

    *options = parsed;
    error->problem = PROBE_ARGUMENTS_OK;
    error->index = 0;
    error->other_index = 0;
    return true;
}

static void WriteQuotedArgument(FILE *out, LPCWSTR arg)
{
    fputc('\'', out);
    WriteUtf8(out, arg, TextLength(arg));
    fputc('\'', out);
}

// Needs the argv that was parsed, since the error holds nothing but indexes into it.
void WriteArgumentError(FILE *out, const WCHAR *const *argv, const ProbeArgumentError &error)
{
    if (error.problem == PROBE_ARGUMENTS_OK)
        return;
    fputs("pellorvane-probe: ", out);
    switch (error.problem)
    {
    case PROBE_ARGUMENTS_OK:
        break;
    case PROBE_ARGUMENT_UNKNOWN:
        fputs("unknown argument ", out);
        WriteQuotedArgument(out, argv[error.index]);
        break;
    case PROBE_ARGUMENT_MISSING_VALUE:
        WriteQuotedArgument(out, argv[error.index]);
        fputs(" needs a value", out);
        break;
    case PROBE_ARGUMENT_REPEATED:
        WriteQuotedArgument(out, argv[error.index]);
        fputs(" is given twice", out);
        break;
    case PROBE_ARGUMENT_CONFLICT:
        WriteQuotedArgument(out, argv[error.index]);
        fputs(" cannot be combined with ", out);
        WriteQuotedArgument(out, argv[error.other_index]);
        break;
    }
    fputs("\n(pellorvane-probe --help shows the usage)\n", out);
}

size_t BoundedListLength(LPCWSTR list, size_t limit, bool *terminated)
{
    size_t length = 0;
    // The limit is tested before the unit is read. A NUL exactly at list[limit] is therefore not
    // seen: "WAV" with limit 3 gives length 3 and *terminated false, with limit 4 it gives 3 and
    // true.
    while (length < limit && list[length])
        ++length;
    *terminated = length < limit;
    return length;
}

// With ",MP3,,WAV" and length 9, the first call stores start 1, length 3 and leaves the cursor at
// 4; the second skips both commas, stores start 6, length 3 and leaves 9; the third returns false.
// The entry points into the list and has no NUL of its own.
bool NextFormatEntry(LPCWSTR list, size_t length, size_t *cursor, FormatEntry *entry)
{
    size_t at = *cursor;
    while (at < length && list[at] == separator)
        ++at;
    if (at >= length)
    {
        *cursor = length;
        return false;
    }
    size_t end = at;
    while (end < length && list[end] != separator)
        ++end;
    entry->start = list + at;
    entry->length = end - at;
    *cursor = end;
    return true;
}

// An empty name matches nothing, as empty entries are never delivered, and neither does a name
// with a comma in it.
bool ListHasEntry(LPCWSTR list, size_t length, LPCWSTR name)
{
    size_t name_length = TextLength(name);
    size_t cursor = 0;
    FormatEntry entry;
    while (NextFormatEntry(list, length, &cursor, &entry))
    {
        // Equal lengths are required first, so "MP" does not match the entry "MP3", and the loop
        // below stays inside both strings.
        if (entry.length != name_length)
            continue;
        size_t matched = 0;
        while (matched < name_length && entry.start[matched] == name[matched])
            ++matched;
        if (matched == name_length)
            return true;
    }
    return false;
}

size_t TextLength(LPCWSTR text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

static bool IsHighSurrogate(unsigned unit)
{
    return unit >= 0xd800 && unit <= 0xdbff;
}

static bool IsLowSurrogate(unsigned unit)
{
    return unit >= 0xdc00 && unit <= 0xdfff;
}

/*
 * The code point at text[*at], advancing *at past it.  Returns false for an
 * unpaired surrogate (then *code_point holds the unit itself).
 */
static bool NextCodePoint(const WCHAR *text, size_t length, size_t *at, unsigned *code_point)
{
    // The mask keeps 16 bits whatever the width or sign of WCHAR, so the surrogate ranges compare
    // correctly.
    unsigned unit = static_cast<unsigned>(text[*at]) & 0xffff;
    ++*at;
    *code_point = unit;
    if (IsLowSurrogate(unit))
        return false;
    if (!IsHighSurrogate(unit))
        return true;
    // The unit after a lone high surrogate is not consumed; the next call decodes it by itself, so
    // no valid character is lost.
    if (*at >= length || !IsLowSurrogate(static_cast<unsigned>(text[*at]) & 0xffff))
        return false;
    unsigned low = static_cast<unsigned>(text[*at]) & 0xffff;
    // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    ++*at;
    *code_point = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    return true;
}

// The lead byte tells the length and each following byte carries six bits: U+20AC becomes E2 82
// AC. Surrogates are not checked for here, so callers must deal with them first.
static void PutCodePoint(FILE *out, unsigned code_point)
{
    unsigned char bytes[4];
    size_t count;
    if (code_point < 0x80)
    {
        bytes[0] = static_cast<unsigned char>(code_point);
        count = 1;
    }
    else if (code_point < 0x800)
    {
        bytes[0] = static_cast<unsigned char>(0xc0 | (code_point >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3f));
        count = 2;
    }
    else if (code_point < 0x10000)
    {
        bytes[0] = static_cast<unsigned char>(0xe0 | (code_point >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3f));
        bytes[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3f));
        count = 3;
    }
    else
    {
        bytes[0] = static_cast<unsigned char>(0xf0 | (code_point >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3f));
        bytes[2] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3f));
        bytes[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3f));
        count = 4;
    }
    fwrite(bytes, 1, count, out);
}

void WriteUtf8(FILE *out, const WCHAR *text, size_t length)
{
    size_t at = 0;
    while (at < length)
    {
        unsigned code_point;
        if (!NextCodePoint(text, length, &at, &code_point))
            code_point = 0xfffd;
        PutCodePoint(out, code_point);
    }
}

/* The two-character escapes of JSON, or NULL. */
static const char *JsonEscape(unsigned code_point)
{
    static const struct
    {
        unsigned code_point;
        const char *escape;
    } escapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
                   {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};
    for (const auto &entry : escapes)
        if (entry.code_point == code_point)
            return entry.escape;
    return NULL;
}

void WriteJsonString(FILE *out, const WCHAR *text, size_t length)
{
    fputc('"', out);
    size_t at = 0;
    while (at < length)
    {
        unsigned code_point;
        if (!NextCodePoint(text, length, &at, &code_point))
        {
            fprintf(out, "\\u%04x", code_point);
            continue;
        }
        const char *escape = JsonEscape(code_point);
        if (escape)
            fputs(escape, out);
        else if (code_point < 0x20 || code_point == 0x7f)
            fprintf(out, "\\u%04x", code_point);
        else
            PutCodePoint(out, code_point);
    }
    fputc('"', out);
}

void FormatGuid(const GUID &guid, char (&text)[GUID_TEXT_CHARS])
{
    // The text is 38 characters and a NUL, which fills GUID_TEXT_CHARS exactly. The array is
    // passed by reference, so sizeof gives its full size and not that of a pointer.
    snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             static_cast<unsigned long>(guid.Data1), static_cast<unsigned>(guid.Data2),
             static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
             guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}
