#include "scenario_registration.h"

#include "standin_filters.h"

#include <olectl.h>

#include <cwchar>

namespace
{

/* A registry key name is at most 255 units. */
enum { KEY_CHARS = 256, CLSID_CHARS = 39, MESSAGE_CHARS = 2 * MAX_PATH + 512 };

const WCHAR classes_key[] = L"Software\\Classes\\CLSID";

LONG WriteClass(const WCHAR *clsid, const WCHAR *dll_path)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    LONG status = WriteText(name, NULL, L"Pellorvane test filter: a scenario's class");
    wsprintfW(name, L"%s\\%s\\InprocServer32", classes_key, clsid);
    if (status == ERROR_SUCCESS)
        status = WriteText(name, NULL, dll_path);
    if (status == ERROR_SUCCESS)
        status = WriteText(name, L"ThreadingModel", L"Both");
    return status;
}

void DeleteKey(HKEY root, const WCHAR *name)
{
    RegDeleteTreeW(root, name);
    RegDeleteKeyW(root, name);
}

/* The whole key from_name of HKLM copied to to_name, which is made anew; the copy goes again when it fails. */
LONG CopyKey(const WCHAR *from_name, const WCHAR *to_name)
{
    HKEY from = NULL, to = NULL;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, from_name, 0, KEY_READ, &from);
    if (status != ERROR_SUCCESS)
        return status;
    DeleteKey(HKEY_LOCAL_MACHINE, to_name);
    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, to_name, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &to, NULL);
    if (status == ERROR_SUCCESS)
    {
        status = RegCopyTreeW(from, NULL, to);
        RegCloseKey(to);
        if (status != ERROR_SUCCESS)
            DeleteKey(HKEY_LOCAL_MACHINE, to_name);
    }
    RegCloseKey(from);
    return status;
}

void SavedName(const WCHAR *clsid, WCHAR *name)
{
    wsprintfW(name, L"%s\\%s", STANDIN_FILTER_SAVED_CLASSES_KEY, clsid);
}

bool IsSaved(const WCHAR *clsid)
{
    WCHAR name[KEY_CHARS];
    SavedName(clsid, name);
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

/* The class key, as another server registered it, kept until the class is given back. */
LONG SaveClass(const WCHAR *clsid)
{
    WCHAR name[KEY_CHARS], saved[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    SavedName(clsid, saved);
    return CopyKey(name, saved);
}

/* The saved registration back in place of the removed class; the saved copy goes only once it is back. */
void GiveBack(const WCHAR *clsid)
{
    WCHAR name[KEY_CHARS], saved[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    SavedName(clsid, saved);
    if (!IsSaved(clsid) || CopyKey(saved, name) != ERROR_SUCCESS)
        return;
    DeleteKey(HKEY_LOCAL_MACHINE, saved);
    /* Only an empty key can be deleted: the last class given back takes it along. */
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, STANDIN_FILTER_SAVED_CLASSES_KEY);
}

bool IsClassName(const WCHAR *name)
{
    CLSID clsid;
    return wcslen(name) == CLSID_CHARS - 1 && SUCCEEDED(CLSIDFromString(name, &clsid));
}

/* Windows's COM takes a server registered for the user before the machine's: HKLM's would not be the one
 * created. */
bool PerUserServerOf(const WCHAR *clsid, WCHAR *server)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s\\InprocServer32", classes_key, clsid);
    DWORD size = (MAX_PATH - 1) * sizeof(WCHAR);
    bool found = RegGetValueW(HKEY_CURRENT_USER, name, NULL, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, NULL,
                              server, &size) == ERROR_SUCCESS;
    server[MAX_PATH - 1] = 0;
    return found;
}

bool ScenarioListsClass(const WCHAR *clsid)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", STANDIN_FILTER_SCENARIO_CLASSES_KEY, clsid);
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

/* The file name in a server path: what follows its last folder separator. */
const WCHAR *FileName(const WCHAR *path)
{
    const WCHAR *name = path;
    for (const WCHAR *at = path; *at; ++at)
        if (*at == L'\\' || *at == L'/')
            name = at + 1;
    return name;
}

/*
 * One class the scenario lists, registered for dll_path: false when it is
 * not (voice.report said why).  Another server's class is saved first, and
 * the take-over said; an earlier take-over's copy is kept, as it holds the
 * machine's own registration.
 */
bool RegisterScenarioClass(const WCHAR *clsid, const WCHAR *dll_path, const RegistrationVoice &voice)
{
    WCHAR message[MESSAGE_CHARS];
    WCHAR server[MAX_PATH];
    if (PerUserServerOf(clsid, server))
    {
        wsprintfW(message,
                  L"%s: not replayed: the scenario's class %s is registered for this user, served by %s, and COM "
                  L"prefers that to the machine's registration\r\n",
                  dll_path, clsid, server);
        voice.report(message);
        return false;
    }
    if (ServerOf(clsid, server) && !ServedByCopy(server, dll_path))
    {
        LONG saved = SaveClass(clsid);
        if (saved != ERROR_SUCCESS)
        {
            wsprintfW(message, L"%s: not replayed: the scenario's class %s, served by %s, could not be saved (error %ld)\r\n",
                      dll_path, clsid, server[0] ? server : L"(no in-process server)", saved);
            voice.report(message);
            return false;
        }
        wsprintfW(message, L"%s: took over the scenario's class %s from %s for this replay; regsvr32 /u gives it back\r\n",
                  dll_path, clsid, server[0] ? server : L"(no in-process server)");
        voice.note(message);
    }
    /* Written anew, so that none of the values of the fixed set or of another server stay on it. */
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    DeleteKey(HKEY_LOCAL_MACHINE, name);
    LONG written = WriteClass(clsid, dll_path);
    if (written == ERROR_SUCCESS)
        return true;
    RemoveClass(clsid);
    wsprintfW(message, L"%s: not replayed: the scenario's class %s could not be written (error %ld)\r\n", dll_path,
              clsid, written);
    voice.report(message);
    return false;
}

} // namespace

/* A copy of this DLL, here or in another folder, serves the class. */
bool ServedByCopy(const WCHAR *server, const WCHAR *dll_path)
{
    return server[0] && !_wcsicmp(FileName(server), FileName(dll_path));
}

void RemoveClass(const WCHAR *clsid)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    DeleteKey(HKEY_LOCAL_MACHINE, name);
    GiveBack(clsid);
}

LONG WriteText(const WCHAR *subkey, const WCHAR *name, const WCHAR *text)
{
    HKEY key = NULL;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                            static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return status;
}

/* The class's InprocServer32 in server (MAX_PATH units, "" when it has none); false without a class key. */
bool ServerOf(const WCHAR *clsid, WCHAR *server)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    server[0] = 0;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = (MAX_PATH - 1) * sizeof(WCHAR);
    if (RegGetValueW(key, L"InprocServer32", NULL, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, NULL, server,
                     &size) != ERROR_SUCCESS)
        server[0] = 0;
    server[MAX_PATH - 1] = 0;
    RegCloseKey(key);
    return true;
}

/*
 * The scenario's import is what makes a replay: only the classes it lists
 * are taken over, each class on its own, so that one that cannot be
 * replayed leaves the others registered.
 */
HRESULT RegisterScenarioClasses(const WCHAR *dll_path, const RegistrationVoice &voice)
{
    HKEY scenario = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, STANDIN_FILTER_SCENARIO_CLASSES_KEY, 0, KEY_READ, &scenario) !=
        ERROR_SUCCESS)
        return S_FALSE;
    bool all = true;
    for (DWORD index = 0;; ++index)
    {
        WCHAR key[KEY_CHARS];
        DWORD chars = KEY_CHARS;
        LONG status = RegEnumKeyExW(scenario, index, key, &chars, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        WCHAR message[MESSAGE_CHARS];
        if (status != ERROR_SUCCESS)
        {
            wsprintfW(message, L"%s: not replayed: the scenario's classes could not be read (error %ld)\r\n",
                      dll_path, status);
            voice.report(message);
            all = false;
            break;
        }
        if (!IsClassName(key))
        {
            wsprintfW(message, L"%s: not replayed: the scenario's key \"%s\" under Classes is not a class identifier\r\n",
                      dll_path, key);
            voice.report(message);
            all = false;
        }
        else if (!RegisterScenarioClass(key, dll_path, voice))
            all = false;
    }
    RegCloseKey(scenario);
    /* What an earlier scenario, or the fixed set, registered and this one does not list goes. */
    RemoveClassesServedBy(dll_path, ScenarioListsClass);
    return all ? S_OK : SELFREG_E_CLASS;
}

int RemoveClassesServedBy(const WCHAR *dll_path, KeepsClass keeps)
{
    HKEY classes = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classes_key, 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return 0;
    int removed = 0;
    DWORD count = 0;
    if (RegQueryInfoKeyW(classes, NULL, NULL, NULL, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL) !=
        ERROR_SUCCESS)
        count = 0;
    /* From the end, so that a removal moves no class still to be looked at. */
    for (DWORD index = count; index-- > 0;)
    {
        WCHAR clsid[KEY_CHARS];
        DWORD chars = KEY_CHARS;
        if (RegEnumKeyExW(classes, index, clsid, &chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS ||
            !IsClassName(clsid))
            continue;
        WCHAR server[MAX_PATH];
        if (ServerOf(clsid, server) && !_wcsicmp(server, dll_path) && !(keeps && keeps(clsid)))
        {
            RemoveClass(clsid);
            ++removed;
        }
    }
    RegCloseKey(classes);
    return removed;
}
