/* The format list's allocation; the listings' opening and hand-over around it are inline in listing.h. */
#include "pellorvane.h"
#include "pellorvane_internal.h"

LPWSTR AllocateFormatList(void)
{
    LPWSTR list = static_cast<LPWSTR>(CoTaskMemAlloc(FORMAT_LIST_BYTES));
    if (list)
        list[0] = 0;
    return list;
}
