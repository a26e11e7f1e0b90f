/*
 * regsvr32 support: DllRegisterServer writes the classes below under
 * HKLM\Software\Classes\CLSID with this DLL's own path, in the registry view
 * of the process that runs it (a 32-bit regsvr32 on 64-bit Windows writes
 * the 32-bit view); DllUnregisterServer removes them again.  A class served
 * by a file of this DLL's name is the kit's own, from this or another copy,
 * and registering takes it over; any other server's class stops registering
 * the fixed set, so that a developer machine's real encoders survive a test
 * registration.  Only an imported scenario's classes are taken over from
 * other servers, and given back (scenario_registration.h).  Unregistering
 * removes only the classes that this very file serves.
 */
#include "scenario_registration.h"
#include "standin_filters.h"

#include <objbase.h>
#include <olectl.h>

#include <cwchar>

namespace
{

struct SelfRegisteredClass
{
    const wchar_t *clsid;
    const wchar_t *description;
    const wchar_t *kind;
};

/* README.md beside this file lists them with what a listing makes of each. */
const SelfRegisteredClass self_registered_classes[] = {
    {L"{8269AA62-4083-4039-A987-AAFC46F51132}", L"Pellorvane test filter: mp3 (created)", STANDIN_FILTER_KIND_FILTER},
    {L"{C3CA19EC-09CD-4E72-A5E3-46ED72AB434C}", L"Pellorvane test filter: wma (created)", STANDIN_FILTER_KIND_FILTER},
    {L"{10F42382-9799-449B-8D98-492087050256}", L"Pellorvane test filter: wav (created)", STANDIN_FILTER_KIND_FILTER},
    {STANDIN_TEST_CLASS_OWN_1, L"Pellorvane test filter: its own class (created)", STANDIN_FILTER_KIND_FILTER},
    {STANDIN_TEST_CLASS_OWN_2, L"Pellorvane test filter: its own class (created)", STANDIN_FILTER_KIND_FILTER},
    {STANDIN_TEST_CLASS_OWN_3, L"Pellorvane test filter: its own class (created)", STANDIN_FILTER_KIND_FILTER},
    {STANDIN_TEST_CLASS_FAILING, L"Pellorvane test filter: creation fails", STANDIN_FILTER_KIND_FAILING},
    {STANDIN_TEST_CLASS_NOT_A_FILTER, L"Pellorvane test filter: the object is not a filter",
     STANDIN_FILTER_KIND_UNKNOWN_ONLY},
    {STANDIN_TEST_CLASS_CRASH, L"Pellorvane test filter: creation crashes", STANDIN_FILTER_KIND_CRASH},
    {STANDIN_TEST_CLASS_HANG, L"Pellorvane test filter: creation hangs", STANDIN_FILTER_KIND_HANG},
};

HMODULE this_module;

enum { KEY_CHARS = 128 };

void ClassKeyName(const SelfRegisteredClass &entry, const wchar_t *subkey, WCHAR *name)
{
    wsprintfW(name, L"Software\\Classes\\CLSID\\%s%s", entry.clsid, subkey);
}

/* The message on standard error, when there is one (a console, or Wine). */
bool WriteToStandardError(const WCHAR *message)
{
    OutputDebugStringW(message);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    char text[1024];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, message, -1, text, sizeof text, NULL, NULL);
    DWORD written = 0;
    return error != NULL && error != INVALID_HANDLE_VALUE && bytes > 1 &&
           WriteFile(error, text, static_cast<DWORD>(bytes - 1), &written, NULL);
}

/* What was done that the machine's owner must know of: no message box, as registering succeeds. */
void Note(const WCHAR *message)
{
    WriteToStandardError(message);
}

/* Says why something was not registered: on standard error, else in a
 * message box unless regsvr32 runs silent (/s). */
void Report(const WCHAR *message)
{
    if (WriteToStandardError(message))
        return;
    const WCHAR *line = GetCommandLineW();
    if (!wcsstr(line, L" /s") && !wcsstr(line, L" /S") && !wcsstr(line, L" -s") && !wcsstr(line, L" -S"))
        MessageBoxW(NULL, message, STANDIN_TEST_FILTERS_DLL, MB_OK | MB_ICONERROR);
}

LONG WriteClass(const SelfRegisteredClass &entry, const WCHAR *dll_path)
{
    WCHAR name[KEY_CHARS];
    ClassKeyName(entry, L"", name);
    LONG status = WriteText(name, NULL, entry.description);
    if (status == ERROR_SUCCESS)
        status = WriteText(name, STANDIN_FILTER_KIND_VALUE, entry.kind);
    ClassKeyName(entry, L"\\InprocServer32", name);
    if (status == ERROR_SUCCESS)
        status = WriteText(name, NULL, dll_path);
    if (status == ERROR_SUCCESS)
        status = WriteText(name, L"ThreadingModel", L"Both");
    return status;
}

/* This DLL's own path, what InprocServer32 names (MAX_PATH units). */
bool ThisFilePath(WCHAR *path)
{
    DWORD length = GetModuleFileNameW(this_module, path, MAX_PATH);
    return length > 0 && length < MAX_PATH;
}

bool IsFixedClass(const WCHAR *clsid)
{
    for (const SelfRegisteredClass &entry : self_registered_classes)
        if (!_wcsicmp(entry.clsid, clsid))
            return true;
    return false;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        this_module = instance;
    return TRUE;
}

/* Registers every class or none: a class that is registered already with
 * another server than a copy of this DLL stops it before anything is written.
 * Classes of another copy are taken over, so the kit unpacked anew and
 * registered again is the one COM loads. */
extern "C" HRESULT WINAPI DllRegisterServer(void)
{
    WCHAR dll_path[MAX_PATH];
    if (!ThisFilePath(dll_path))
        return SELFREG_E_CLASS;
    /* An imported scenario names the classes instead of the fixed set. */
    const RegistrationVoice voice = {Report, Note};
    HRESULT scenario = RegisterScenarioClasses(dll_path, voice);
    if (scenario != S_FALSE)
        return scenario;
    for (const SelfRegisteredClass &entry : self_registered_classes)
    {
        WCHAR server[MAX_PATH];
        if (!ServerOf(entry.clsid, server) || ServedByCopy(server, dll_path))
            continue;
        WCHAR message[2 * MAX_PATH + 256];
        wsprintfW(message, L"%s: not registered: the class %s is registered already, served by %s\r\n",
                  dll_path, entry.clsid, server[0] ? server : L"(no in-process server)");
        Report(message);
        return SELFREG_E_CLASS;
    }
    for (const SelfRegisteredClass &entry : self_registered_classes)
        if (WriteClass(entry, dll_path) != ERROR_SUCCESS)
        {
            /* Every class was this file's or absent: all of them go. */
            for (const SelfRegisteredClass &written : self_registered_classes)
                RemoveClass(written.clsid);
            return SELFREG_E_CLASS;
        }
    /* A scenario's classes from before go. */
    RemoveClassesServedBy(dll_path, IsFixedClass);
    return S_OK;
}

/* Removes the classes this file serves; classes served by another are kept.
 * When this file serves none of them, nothing was unregistered: that fails
 * with SELFREG_E_CLASS and says so, naming another copy that serves them,
 * so that regsvr32 /u of the wrong copy does not report success. */
extern "C" HRESULT WINAPI DllUnregisterServer(void)
{
    WCHAR dll_path[MAX_PATH];
    if (!ThisFilePath(dll_path))
        return SELFREG_E_CLASS;
    int removed = 0;
    WCHAR other_copy[MAX_PATH] = L"";
    for (const SelfRegisteredClass &entry : self_registered_classes)
    {
        WCHAR server[MAX_PATH];
        if (!ServerOf(entry.clsid, server))
            continue;
        if (!_wcsicmp(server, dll_path))
        {
            RemoveClass(entry.clsid);
            ++removed;
        }
        else if (!other_copy[0] && ServedByCopy(server, dll_path))
            lstrcpynW(other_copy, server, MAX_PATH);
    }
    /* An imported scenario's classes, beyond the fixed set. */
    removed += RemoveClassesServedBy(dll_path, NULL);
    if (removed)
        return S_OK;
    WCHAR message[2 * MAX_PATH + 256];
    if (other_copy[0])
        wsprintfW(message, L"%s: removed nothing: this file serves none of its classes; %s does\r\n", dll_path,
                  other_copy);
    else
        wsprintfW(message, L"%s: removed nothing: none of its classes is registered\r\n", dll_path);
    Report(message);
    return SELFREG_E_CLASS;
}
