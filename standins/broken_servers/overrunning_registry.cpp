/*
 * OverrunningRegistry.dll: the stand-in QXIntrfu.dll, its very code, with
 * two faults more, each asked for by a DWORD among its registrations
 * (broken_servers.h): a fill call that writes past the identifier array it
 * was given, and a read that writes past the property buffer.  A test
 * copies it as QXIntrfu.dll beside a copy of Pellorvane.dll.
 */
#define QXEnumComponents StandinEnumComponents
#define QXRetrieveComponentPropertyValue StandinRetrieveComponentPropertyValue
#include "qxintrfu_standin.cpp"
#undef QXEnumComponents
#undef QXRetrieveComponentPropertyValue

#include "broken_servers.h"

extern "C" tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count);
extern "C" tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                      tagQXVALUETYPE *type, BYTE *buffer,
                                                                      UINT32 size, UINT32 *written);

/* The category's OVERRUNNING_FILL_PAST_VALUE, or 0. */
static DWORD FillPast(LPCWSTR category)
{
    HKEY root = NULL, category_key = NULL;
    DWORD past = 0;
    if (!category || OpenRoot(&root) != 0 || !root)
        return 0;
    if (OpenExistingKey(root, category, &category_key) == 0 && category_key)
    {
        if (!ReadDword(category_key, OVERRUNNING_FILL_PAST_VALUE, &past))
            past = 0;
        RegCloseKey(category_key);
    }
    RegCloseKey(root);
    return past;
}

extern "C" tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    DWORD past = FillPast(category);
    if (!past || !count)
        return StandinEnumComponents(category, identifiers, count);
    UINT32 all = 0;
    tagQXINTRFCRESULT result = StandinEnumComponents(category, NULL, &all);
    if (result != QXINTRFC_OK)
        return result;
    /* The count call gives past components fewer than there are ... */
    if (!identifiers)
    {
        *count = all > past ? all - past : 0;
        return result;
    }
    /* ... and the fill call writes every one, whatever count it was given. */
    GUID *whole = static_cast<GUID *>(HeapAlloc(GetProcessHeap(), 0, (all + 1) * sizeof(GUID)));
    if (!whole)
        return Result(QXSTANDIN_E_OUT_OF_MEMORY);
    result = StandinEnumComponents(category, whole, &all);
    if (result == QXINTRFC_OK)
    {
        memcpy(identifiers, whole, all * sizeof(GUID));
        *count = all;
    }
    HeapFree(GetProcessHeap(), 0, whole);
    return result;
}

extern "C" tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                      tagQXVALUETYPE *type, BYTE *buffer,
                                                                      UINT32 size, UINT32 *written)
{
    tagQXINTRFCRESULT result = StandinRetrieveComponentPropertyValue(identifier, property, type, buffer, size, written);
    HKEY component = NULL;
    DWORD past = 0;
    if (result != QXINTRFC_OK || !buffer || OpenComponent(identifier, &component) != 0 || !component)
        return result;
    if (ReadPropertyDword(component, OVERRUNNING_OVERWRITE_VALUE, property, &past) && past)
    {
        memset(buffer + size, OVERRUNNING_OVERWRITE_BYTE, past);
        *written = size + past;
    }
    RegCloseKey(component);
    return result;
}
