/*
 * SlowRegistry.dll: a registry library without components whose DllMain
 * says so on stderr and takes SLOW_REGISTRY_DLLMAIN_MS, so that loading
 * Pellorvane.dll, which imports it, takes longer than a short --timeout.
 */
#include <windows.h>

#include "broken_servers.h"
#include "qxintrfu.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
    {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), SLOW_REGISTRY_DLLMAIN_TEXT, sizeof SLOW_REGISTRY_DLLMAIN_TEXT - 1,
                  &written, NULL);
        Sleep(SLOW_REGISTRY_DLLMAIN_MS);
    }
    return TRUE;
}

enum tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    (void)category;
    (void)identifiers;
    *count = 0;
    return QXINTRFC_OK;
}

enum tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                enum tagQXVALUETYPE *type, BYTE *buffer,
                                                                UINT32 size, UINT32 *written)
{
    (void)identifier;
    (void)property;
    (void)type;
    (void)buffer;
    (void)size;
    *written = 0;
    return (enum tagQXINTRFCRESULT)1;
}
