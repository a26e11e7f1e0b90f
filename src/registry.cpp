/* The library's only use of the component registry: enumerating a category and reading a text property. */
#include "pellorvane.h"
#include "pellorvane_internal.h"
#include "qxintrfu.h"

/* The identifier array's byte size has to fit in 32 bits on every build. */
static const UINT32 max_identifiers = 0xffffffffu / sizeof(GUID);

LONG EnumerateCategory(LPCWSTR category, ComponentList *components)
{
    UINT32 count = 0;
    tagQXINTRFCRESULT result = QXEnumComponents(category, NULL, &count);
    if (result != QXINTRFC_OK)
        return result;

    if (count > max_identifiers)
        return PELLORVANE_E_OUTOFMEMORY;
    /* HeapAlloc gives a real block even for zero bytes, so an empty category
     * still passes an array: a NULL one would ask for the count again.
     * Cleared, so entries that a fill call claims but did not write are
     * GUID_NULL rather than whatever the heap held. */
    const UINT32 capacity = count;
    GUID *identifiers =
        static_cast<GUID *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity * sizeof(GUID)));
    if (!identifiers)
        return PELLORVANE_E_OUTOFMEMORY;

    result = QXEnumComponents(category, identifiers, &count);
    if (result != QXINTRFC_OK)
    {
        HeapFree(GetProcessHeap(), 0, identifiers);
        return result;
    }

    components->identifiers = identifiers;
    components->count = count < capacity ? count : capacity;
    return PELLORVANE_OK;
}

void ReleaseComponentList(ComponentList *components)
{
    HeapFree(GetProcessHeap(), 0, components->identifiers);
    components->identifiers = NULL;
    components->count = 0;
}

bool ReadTextProperty(const GUID &identifier, LPCWSTR property, WCHAR (&value)[VALUE_BUFFER_CHARS])
{
    tagQXVALUETYPE type = tagQXVALUETYPE();
    UINT32 written = 0;

    /* Cleared first so that a registry that stores fewer bytes than it
     * claims leaves no indeterminate memory to read. */
    for (WCHAR &unit : value)
        unit = 0;
    tagQXINTRFCRESULT result = QXRetrieveComponentPropertyValue(
        identifier, property, &type, reinterpret_cast<BYTE *>(value), VALUE_BUFFER_BYTES, &written);
    if (result != QXINTRFC_OK || type != QXVALUETYPE_TEXT)
        return false;

    /* A text that fills the buffer without a terminator ends at the buffer. */
    value[VALUE_BUFFER_CHARS - 1] = 0;
    return true;
}
