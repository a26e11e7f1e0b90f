/*
 * The yardstick for loading Pellorvane.dll: a DLL that does nothing, linked
 * the same way and importing the same nine functions, so that what a load
 * and unload of it costs is what the loader, the imports and the mapping
 * cost, and nothing of Pellorvane's own.  Its entry point is the library's
 * own DllMain (pellorvane_entry).
 */
#include <windows.h>
#include <objbase.h>

#include "qxintrfu.h"

/* Never called: it only makes the linker import what Pellorvane.dll imports. */
extern "C" __declspec(dllexport) void __cdecl EmptyDllImports(void)
{
    HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 1));
    (void)CoInitialize(NULL);
    (void)CoCreateInstance(GUID_NULL, NULL, CLSCTX_INPROC_SERVER, GUID_NULL, NULL);
    (void)CoTaskMemAlloc(1);
    CoUninitialize();
    UINT32 count = 0;
    (void)QXEnumComponents(NULL, NULL, &count);
    (void)QXRetrieveComponentPropertyValue(GUID_NULL, NULL, NULL, NULL, 0, NULL);
}
