#include "text/probe_text.h"

#include <stdint.h>

static const WCHAR separator = ',';

size_t BoundedListLength(LPCWSTR list, size_t limit, bool *terminated)
{
    size_t length = 0;
    while (length < limit && list[length])
        ++length;
    *terminated = length < limit;
    return length;
}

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

bool ListHasEntry(LPCWSTR list, size_t length, LPCWSTR name)
{
    size_t name_length = TextLength(name);
    size_t cursor = 0;
    FormatEntry entry;
    while (NextFormatEntry(list, length, &cursor, &entry))
    {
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

void CopyText(LPCWSTR text, WCHAR *copy, size_t capacity)
{
    size_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i)
        copy[i] = text[i];
    copy[i] = 0;
}

bool SameUnits(const WCHAR *a, const WCHAR *b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool SameWide(LPCWSTR a, LPCWSTR b)
{
    for (; *a && *a == *b; ++a, ++b)
    {
    }
    return *a == *b;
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
    unsigned unit = static_cast<unsigned>(text[*at]) & 0xffff;
    ++*at;
    *code_point = unit;
    if (IsLowSurrogate(unit))
        return false;
    if (!IsHighSurrogate(unit))
        return true;
    if (*at >= length || !IsLowSurrogate(static_cast<unsigned>(text[*at]) & 0xffff))
        return false;
    unsigned low = static_cast<unsigned>(text[*at]) & 0xffff;
    ++*at;
    *code_point = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    return true;
}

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

/*
 * Unicode's format controls (category Cf) and its line and paragraph
 * separators: invisible on a terminal, yet able to reorder what it shows
 * (U+202E makes "gnp.exe" look like "exe.png") or to break a line.
 */
static const struct
{
    unsigned first, last;
} invisible_ranges[] = {
    {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
    {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
    {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f},
};

static bool IsInvisibleControl(unsigned code_point)
{
    for (const auto &range : invisible_ranges)
        if (code_point >= range.first && code_point <= range.last)
            return true;
    return false;
}

/* A code point by its number, as \uXXXX or beyond the BMP \UXXXXXXXX; an unpaired surrogate is its unit. */
static void WriteCodePointEscape(FILE *out, unsigned code_point)
{
    fprintf(out, code_point > 0xffff ? "\\U%08x" : "\\u%04x", code_point);
}

void WriteSafeText(FILE *out, const WCHAR *text, size_t length)
{
    size_t at = 0;
    while (at < length)
    {
        unsigned code_point;
        if (!NextCodePoint(text, length, &at, &code_point) || IsInvisibleControl(code_point))
            WriteCodePointEscape(out, code_point);
        else if (code_point == '\n')
            fputs("\\n", out);
        else if (code_point == '\r')
            fputs("\\r", out);
        else if (code_point == '\t')
            fputs("\\t", out);
        else if (code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f))
            fprintf(out, "\\x%02x", code_point);
        else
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

/* A quoted string with JSON's escapes; the text form escapes C1 and invisible controls too, which JSON
 * carries exactly as they are. */
static void WriteEscapedString(FILE *out, const WCHAR *text, size_t length, bool for_terminal)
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
        else if (for_terminal && ((code_point >= 0x80 && code_point <= 0x9f) || IsInvisibleControl(code_point)))
            WriteCodePointEscape(out, code_point);
        else
            PutCodePoint(out, code_point);
    }
    fputc('"', out);
}

void WriteJsonString(FILE *out, const WCHAR *text, size_t length)
{
    WriteEscapedString(out, text, length, false);
}

void WriteQuotedText(FILE *out, const WCHAR *text, size_t length)
{
    WriteEscapedString(out, text, length, true);
}

void FormatGuid(const GUID &guid, char (&text)[GUID_TEXT_CHARS])
{
    snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             static_cast<unsigned long>(guid.Data1), static_cast<unsigned>(guid.Data2),
             static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
             guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

static int HexDigit(WCHAR unit)
{
    if (unit >= '0' && unit <= '9')
        return unit - '0';
    if (unit >= 'a' && unit <= 'f')
        return unit - 'a' + 10;
    if (unit >= 'A' && unit <= 'F')
        return unit - 'A' + 10;
    return -1;
}

/* digits hex digits at text[*at], advancing past them. */
static bool ReadHex(LPCWSTR text, size_t *at, int digits, unsigned long *value)
{
    *value = 0;
    for (int i = 0; i < digits; ++i)
    {
        int digit = HexDigit(text[*at]);
        if (digit < 0)
            return false;
        *value = *value * 16 + static_cast<unsigned long>(digit);
        ++*at;
    }
    return true;
}

bool ParseGuid(LPCWSTR text, GUID *guid)
{
    /* Groups of hex digits and the character that follows each. */
    static const struct
    {
        int digits;
        char after;
    } groups[] = {{8, '-'}, {4, '-'}, {4, '-'}, {2, 0}, {2, '-'}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, '}'}};
    unsigned long values[sizeof groups / sizeof groups[0]];
    size_t at = 0;
    if (text[at++] != '{')
        return false;
    for (size_t i = 0; i < sizeof groups / sizeof groups[0]; ++i)
    {
        if (!ReadHex(text, &at, groups[i].digits, &values[i]))
            return false;
        if (groups[i].after && text[at++] != static_cast<WCHAR>(groups[i].after))
            return false;
    }
    if (text[at])
        return false;
    guid->Data1 = static_cast<uint32_t>(values[0]);
    guid->Data2 = static_cast<uint16_t>(values[1]);
    guid->Data3 = static_cast<uint16_t>(values[2]);
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = static_cast<uint8_t>(values[3 + i]);
    return true;
}

void FillMessageInserts(WCHAR *message, size_t capacity, LPCWSTR insert)
{
    if (!capacity)
        return;
    WCHAR filled[1024];
    size_t length = 0;
    const size_t limit = (capacity < sizeof filled / sizeof filled[0] ? capacity : sizeof filled / sizeof filled[0]) - 1;
    for (size_t at = 0; message[at] && length < limit;)
    {
        if (message[at] != '%')
        {
            filled[length++] = message[at++];
            continue;
        }
        WCHAR next = message[at + 1];
        if (next == '0')
            break;
        if (next < '1' || next > '9')
        {
            /* %n is a line break, kept on one line; %% and any other escape is the character itself. */
            if (next)
                ++at;
            filled[length++] = next == 'n' ? static_cast<WCHAR>(' ') : message[at];
            ++at;
            continue;
        }
        at += 2;
        if (message[at] >= '0' && message[at] <= '9')
            ++at;
        if (message[at] == '!')
        {
            size_t end = at + 1;
            while (message[end] && message[end] != '!')
                ++end;
            if (message[end])
                at = end + 1;
        }
        for (size_t i = 0; insert[i] && length < limit; ++i)
            filled[length++] = insert[i];
    }
    for (size_t i = 0; i < length; ++i)
        message[i] = filled[i];
    message[length] = 0;
}

void ClearText(BuiltText *built)
{
    built->text[0] = 0;
    built->length = 0;
    built->truncated = false;
}

static void AppendUnit(BuiltText *built, WCHAR unit)
{
    if (built->length + 1 >= BUILT_TEXT_CHARS)
    {
        built->truncated = true;
        return;
    }
    built->text[built->length++] = unit;
    built->text[built->length] = 0;
}

void AppendAscii(BuiltText *built, const char *ascii)
{
    for (; *ascii; ++ascii)
        AppendUnit(built, static_cast<WCHAR>(static_cast<unsigned char>(*ascii)));
}

void AppendWide(BuiltText *built, LPCWSTR text)
{
    for (; *text; ++text)
        AppendUnit(built, *text);
}

void AppendHex32(BuiltText *built, unsigned long value)
{
    char digits[16];
    snprintf(digits, sizeof digits, "0x%08lX", value & 0xffffffffUL);
    AppendAscii(built, digits);
}

void AppendDecimal(BuiltText *built, unsigned long value)
{
    char digits[24];
    snprintf(digits, sizeof digits, "%lu", value);
    AppendAscii(built, digits);
}

bool AppendQuotedArgument(WCHAR *line, size_t capacity, size_t *length, LPCWSTR arg)
{
    size_t at = *length;
    /* Puts one unit if it fits with room left for the terminator. */
    auto put = [&](WCHAR unit) {
        if (at + 1 >= capacity)
            return false;
        line[at++] = unit;
        return true;
    };
    bool fits = (at == 0 || put(' ')) && put('"');
    size_t backslashes = 0;
    for (; fits && *arg; ++arg)
    {
        if (*arg == '\\')
        {
            ++backslashes;
            continue;
        }
        /* Backslashes double only before a quote, which gets one of its own. */
        size_t escapes = *arg == '"' ? backslashes * 2 + 1 : backslashes;
        for (size_t i = 0; fits && i < escapes; ++i)
            fits = put('\\');
        backslashes = 0;
        fits = fits && put(*arg);
    }
    for (size_t i = 0; fits && i < backslashes * 2; ++i)
        fits = put('\\');
    fits = fits && put('"');
    if (!fits)
    {
        if (*length < capacity)
            line[*length] = 0;
        return false;
    }
    line[at] = 0;
    *length = at;
    return true;
}
