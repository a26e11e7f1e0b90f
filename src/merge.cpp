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

/* Exact, code unit by code unit; a name inside a longer entry counts as found. */
static bool TextContains(LPCWSTR text, size_t text_length, LPCWSTR name, size_t name_length)
{
    if (name_length > text_length)
        return false;
    for (size_t start = 0; start <= text_length - name_length; ++start)
    {
        size_t matched = 0;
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
        size_t copied = BoundedLength(value, list_text_limit);
        for (size_t i = 0; i < copied; ++i)
            list[i] = value[i];
        list[copied] = 0;
        return;
    }

    const WCHAR *cursor = value;
    while (*cursor)
    {
        if (*cursor == separator)
        {
            ++cursor;
            continue;
        }
        const WCHAR *name = cursor;
        while (*cursor && *cursor != separator)
            ++cursor;
        size_t name_length = static_cast<size_t>(cursor - name);

        if (TextContains(list, length, name, name_length))
            continue;
        /* A name that does not fit whole is dropped; a shorter later one may still fit. */
        if (1 + name_length > list_text_limit - length)
            continue;
        list[length++] = separator;
        for (size_t i = 0; i < name_length; ++i)
            list[length++] = name[i];
        list[length] = 0;
    }
}

void AppendPropertyFormats(const GUID &identifier, LPCWSTR property, LPWSTR list)
{
    WCHAR value[VALUE_BUFFER_CHARS];
    if (ReadTextProperty(identifier, property, value))
        MergeFormatValue(list, value);
}
