/* The operations that the two listings are built from. */
#ifndef PELLORVANE_INTERNAL_H
#define PELLORVANE_INTERNAL_H

#include "platform.h"

/* The format list and a value buffer are both 1024 bytes: 511 code units of text and a NUL. */
enum { FORMAT_LIST_BYTES = 1024, FORMAT_LIST_CHARS = FORMAT_LIST_BYTES / sizeof(WCHAR) };
enum { VALUE_BUFFER_BYTES = 1024, VALUE_BUFFER_CHARS = VALUE_BUFFER_BYTES / sizeof(WCHAR) };

/* The registry's categories and the properties that the listings read. */
inline constexpr WCHAR decoder_category[] = WSTR("CATEGORY_Decoder_Unicode");
inline constexpr WCHAR encoder_category[] = WSTR("CATEGORY_Encoder_Unicode");
inline constexpr WCHAR media_format_property[] = WSTR("Media Format");
inline constexpr WCHAR media_format_ex_property[] = WSTR("Media Format Ex");

/* The components of one category, in the registry's order.  Owned by the listing. */
struct ComponentList
{
    GUID *identifiers;
    UINT32 count;
};

/*
 * Fills *components, which the caller releases with ReleaseComponentList.
 * Returns PELLORVANE_OK, the registry's nonzero code, or
 * PELLORVANE_E_OUTOFMEMORY when the identifier array cannot be allocated;
 * on failure nothing remains allocated.
 */
LONG EnumerateCategory(LPCWSTR category, ComponentList *components);
void ReleaseComponentList(ComponentList *components);

/* True when value now holds a NUL-terminated text (at most VALUE_BUFFER_CHARS - 1 units). */
bool ReadTextProperty(const GUID &identifier, LPCWSTR property, WCHAR (&value)[VALUE_BUFFER_CHARS]);

/* An empty FORMAT_LIST_BYTES block from the COM task allocator, or NULL. */
LPWSTR AllocateFormatList(void);

/* Folds a comma-separated value into the list (FORMAT_LIST_CHARS units). */
void MergeFormatValue(LPWSTR list, LPCWSTR value);

/* Merges the text property of a component into the list, if it has one. */
void AppendPropertyFormats(const GUID &identifier, LPCWSTR property, LPWSTR list);

#endif
