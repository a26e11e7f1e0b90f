/*
 * HangingRegistry.dll: the stand-in registry library whose calls in the
 * encoder category block for ever where HANGING_REGISTRY_VARIABLE says
 * (broken_servers.h), as a registry library that waits on a lock of its own
 * would.  Everything else is the stand-in's own code, built in under other
 * names.
 */
#include "broken_servers.h"
#include "qxintrfu.h"

extern "C" tagQXINTRFCRESULT __cdecl StandinEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count);
extern "C" tagQXINTRFCRESULT __cdecl StandinRetrieveProperty(REFGUID identifier, LPCWSTR property,
                                                            tagQXVALUETYPE *type, BYTE *buffer, UINT32 size,
                                                            UINT32 *written);

namespace
{

bool HangsAt(LPCWSTR where)
{
    WCHAR text[16];
    DWORD length = GetEnvironmentVariableW(HANGING_REGISTRY_VARIABLE, text, 16);
    return length && length < 16 && !lstrcmpiW(text, where);
}

bool IsEncoderCategory(LPCWSTR category)
{
    return category && !lstrcmpW(category, L"CATEGORY_Encoder_Unicode");
}

/* The component's own registration asks for the hang. */
bool IsMarked(REFGUID identifier)
{
    tagQXVALUETYPE type = tagQXVALUETYPE();
    BYTE buffer[64];
    UINT32 written = 0;
    return StandinRetrieveProperty(identifier, HANGING_REGISTRY_MARK, &type, buffer, sizeof buffer, &written) ==
           QXINTRFC_OK;
}

} // namespace

extern "C" tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    if (IsEncoderCategory(category) && HangsAt(identifiers ? L"fill" : L"count"))
        Sleep(INFINITE);
    return StandinEnumComponents(category, identifiers, count);
}

extern "C" tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                      tagQXVALUETYPE *type, BYTE *buffer,
                                                                      UINT32 size, UINT32 *written)
{
    if (HangsAt(L"read") && IsMarked(identifier))
        Sleep(INFINITE);
    return StandinRetrieveProperty(identifier, property, type, buffer, size, written);
}
