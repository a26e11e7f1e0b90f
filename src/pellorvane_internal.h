/* The operations that the two listings are built from. */
#ifndef PELLORVANE_INTERNAL_H
#define PELLORVANE_INTERNAL_H

#include "platform.h"

#include "pellorvane.h"

/* The format list and a value buffer are both 1024 bytes: 511 code units of text and a NUL. */
enum { FORMAT_LIST_BYTES = 1024, FORMAT_LIST_CHARS = FORMAT_LIST_BYTES / sizeof(WCHAR) };
enum { VALUE_BUFFER_BYTES = 1024, VALUE_BUFFER_CHARS = VALUE_BUFFER_BYTES / sizeof(WCHAR) };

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

/*
 * What every listing does before visiting its components: enumerates the
 * category and allocates the empty list.  Returns PELLORVANE_OK with both
 * owned by the caller, or the enumeration's code, or PELLORVANE_E_OUTOFMEMORY
 * when the list cannot be allocated; on failure nothing remains allocated.
 * Inline, like the hand-over below: each listing gets the code it would
 * have written out itself.
 */
inline LONG OpenListing(LPCWSTR category, ComponentList *components, LPWSTR *list)
{
    LONG result = EnumerateCategory(category, components);
    if (result != PELLORVANE_OK)
        return result;

    *list = AllocateFormatList();
    if (!*list)
    {
        ReleaseComponentList(components);
        return PELLORVANE_E_OUTOFMEMORY;
    }
    return PELLORVANE_OK;
}

/* What every listing does last: releases the components and stores the list in *formats. */
inline LONG HandOverFormatList(ComponentList *components, LPWSTR list, LPWSTR *formats)
{
    ReleaseComponentList(components);
    *formats = list;
    return PELLORVANE_OK;
}

/* Folds a comma-separated value into the list (FORMAT_LIST_CHARS units). */
void MergeFormatValue(LPWSTR list, LPCWSTR value);

/* Merges the text property of a component into the list, if it has one. */
void AppendPropertyFormats(const GUID &identifier, LPCWSTR property, LPWSTR list);

#endif
