/*
 * LingeringServer.dll: a working filter (its class is StandinFilters.dll's,
 * beside it) that writes by every route a filter has: through the C
 * runtime's stdout (left in its buffer) and stderr, through WriteFile on the
 * standard error handle, and from a thread that outlives the call.  That
 * thread writes when the next call of this server begins, and that call
 * waits for it, so its text falls into a later call at a known place.
 */
#include <stdio.h>
#include <windows.h>

#include "served_class.h"

static HMODULE this_module;
static HANDLE next_call; /* auto-reset: wakes the one thread that waits */
static HANDLE thread_wrote;
static LONG calls;

static void Say(const char *text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)lstrlenA(text), &written, NULL);
}

static DWORD WINAPI WriteAtTheNextCall(LPVOID unused)
{
    (void)unused;
    WaitForSingleObject(next_call, INFINITE);
    Say(LINGERING_SERVER_THREAD_TEXT);
    SetEvent(thread_wrote);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
    {
        this_module = instance;
        next_call = CreateEventW(NULL, FALSE, FALSE, NULL);
        thread_wrote = CreateEventW(NULL, FALSE, FALSE, NULL);
    }
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object)
{
    *object = NULL;
    fputs(LINGERING_SERVER_STDOUT_TEXT, stdout);
    fputs(LINGERING_SERVER_STDERR_TEXT, stderr);
    Say(LINGERING_SERVER_WRITEFILE_TEXT);
    if (InterlockedIncrement(&calls) > 1)
    {
        SetEvent(next_call);
        WaitForSingleObject(thread_wrote, 10000);
    }
    HANDLE thread = CreateThread(NULL, 0, WriteAtTheNextCall, NULL, 0, NULL);
    if (thread)
        CloseHandle(thread);

    return ClassObjectBeside(this_module, clsid, iid, object);
}

HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_FALSE;
}
