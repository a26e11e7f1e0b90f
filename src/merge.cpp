/* Folding comma-separated property values into one format list. */
#include "pellorvane_internal.h"

static const WCHAR separator = ',';
/* Text units the list can hold besides its terminator. */
static const size_t list_text_limit = FORMAT_LIST_CHARS - 1;

static size_t BoundedLength(LPCWSTR text, size_t limit)
{
    size_t length = 0;
    while (length < limit && text[length])
        ++length;
    return length;
}

/* Exact, code unit by code unit; a name inside a longer entry counts as found.
 * Names are never empty, so a start is tried only where the first unit matches. */
static bool TextContains(LPCWSTR text, size_t text_length, LPCWSTR name, size_t name_length)
{
    if (name_length > text_length)
        return false;
    const WCHAR first = name[0];
    const size_t last_start = text_length - name_length;
    for (size_t start = 0; start <= last_start; ++start)
    {
        if (text[start] != first)
            continue;
        size_t matched = 1;
        while (matched < name_length && text[start + matched] == name[matched])
            ++matched;
        if (matched == name_length)
            return true;
    }
    return false;
}

void MergeFormatValue(LPWSTR list, LPCWSTR value)
{
    size_t length = BoundedLength(list, list_text_limit);

    if (!length)
    {
        /* The first value is taken as it stands. */
        size_t copied = 0;
        for (; copied < list_text_limit && value[copied]; ++copied)
            list[copied] = value[copied];
        list[copied] = 0;
        return;
    }

    const WCHAR *cursor = value;
    while (*cursor)
    {
        /* The shortest name needs two units with its separator: a list with
         * less room takes nothing more, whatever the rest of the value holds. */
        if (list_text_limit - length < 2)
            return;
        if (*cursor == separator)
        {
            ++cursor;
            continue;
        }
        const WCHAR *name = cursor;
        while (*cursor && *cursor != separator)
            ++cursor;
        size_t name_length = static_cast<size_t>(cursor - name);

        /* A name that does not fit whole is dropped, present or not; a shorter
         * later one may still fit.  Tested first since the search is the dear part. */
        if (1 + name_length > list_text_limit - length)
            continue;
        if (TextContains(list, length, name, name_length))
            continue;
        list[length++] = separator;
        for (size_t i = 0; i < name_length; ++i)
            list[length++] = name[i];
        list[length] = 0;
    }
}
