/*
 * A server whose DllMain refuses to load: built three times, as FaultingDllMain.dll
 * (DLLMAIN_FAULTS: it writes through a null pointer, so the loader fails
 * with error 998), as FailingDllMain.dll (it returns FALSE: error 1114) and
 * as SleepingDllMain.dll (DLLMAIN_SLEEPS: it sleeps SLEEPING_DLLMAIN_MS first).
 */
#include <windows.h>

#include "broken_servers.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
#ifdef DLLMAIN_FAULTS
    *(volatile int *)(UINT_PTR)0 = 0;
#endif
#ifdef DLLMAIN_SLEEPS
    Sleep(SLEEPING_DLLMAIN_MS);
#endif
    return FALSE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object)
{
    (void)clsid;
    (void)iid;
    *object = NULL;
    return CLASS_E_CLASSNOTAVAILABLE;
}
