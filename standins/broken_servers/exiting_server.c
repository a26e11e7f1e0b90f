/* ExitingServer.dll: its DllMain ends the process that loads it with ExitProcess(EXITING_SERVER_EXIT_CODE). */
#include <windows.h>

#include "misbehaving_servers.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        ExitProcess(EXITING_SERVER_EXIT_CODE);
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object)
{
    (void)clsid;
    (void)iid;
    *object = NULL;
    return CLASS_E_CLASSNOTAVAILABLE;
}
