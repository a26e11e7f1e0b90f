/*
 * ChattyServer.dll: a working filter that talks.  Its DllMain and its
 * DllGetClassObject write to the process's stdout and stderr, with a line
 * that looks like the probe's own and a terminal escape; the class itself
 * is StandinFilters.dll's, found beside this DLL, so the filter is created.
 */
#include <windows.h>

#include "served_class.h"

static HMODULE this_module;

static void Say(DWORD which, const char *text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text, (DWORD)lstrlenA(text), &written, NULL);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
    {
        this_module = instance;
        Say(STD_OUTPUT_HANDLE, CHATTY_SERVER_DLLMAIN_TEXT);
    }
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object)
{
    Say(STD_OUTPUT_HANDLE, CHATTY_SERVER_CREATE_TEXT);
    Say(STD_ERROR_HANDLE, CHATTY_SERVER_ERROR_TEXT);
    return ClassObjectBeside(this_module, clsid, iid, object);
}

HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_FALSE;
}
