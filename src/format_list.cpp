/* The format list's life: allocated and emptied, filled by a listing, handed to the caller. */
#include "pellorvane.h"
#include "pellorvane_internal.h"

LPWSTR AllocateFormatList(void)
{
    LPWSTR list = static_cast<LPWSTR>(CoTaskMemAlloc(FORMAT_LIST_BYTES));
    if (list)
        list[0] = 0;
    return list;
}

LONG OpenListing(LPCWSTR category, ComponentList *components, LPWSTR *list)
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

LONG HandOverFormatList(ComponentList *components, LPWSTR list, LPWSTR *formats)
{
    ReleaseComponentList(components);
    *formats = list;
    return PELLORVANE_OK;
}
