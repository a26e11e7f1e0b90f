/*
 * What both listings do around their visit of the components: the opening
 * (enumeration and the empty format list) and the hand-over.  Inline, so
 * each listing gets the code it would have written out itself.
 */
#ifndef PELLORVANE_LISTING_H
#define PELLORVANE_LISTING_H

#include "pellorvane_internal.h"

#include "pellorvane.h"

/*
 * What every listing does before visiting its components: enumerates the
 * category and allocates the empty list.  Returns PELLORVANE_OK with both
 * owned by the caller, or the enumeration's code, or PELLORVANE_E_OUTOFMEMORY
 * when the list cannot be allocated; on failure nothing remains allocated.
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

#endif
