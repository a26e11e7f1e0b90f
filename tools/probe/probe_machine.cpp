#include "probe_machine.h"

#include "probe_pe.h"
#include "probe_text.h"

bool RunningUnderWow64(void)
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

void FormatSystemMessage(DWORD error, WCHAR *message, size_t capacity)
{
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                                  message, static_cast<DWORD>(capacity), NULL);
    while (length && (message[length - 1] == L'\n' || message[length - 1] == L'\r' || message[length - 1] == L' '))
        --length;
    message[length < capacity ? length : 0] = 0;
}

/* A string value of key (REG_SZ or REG_EXPAND_SZ), terminated; false when absent, empty or of another type. */
static bool ReadStringValue(HKEY key, LPCWSTR name, WCHAR *text, size_t capacity, DWORD *type)
{
    DWORD size = static_cast<DWORD>((capacity - 1) * sizeof(WCHAR));
    if (RegQueryValueExW(key, name, NULL, type, reinterpret_cast<BYTE *>(text), &size) != ERROR_SUCCESS ||
        (*type != REG_SZ && *type != REG_EXPAND_SZ))
    {
        text[0] = 0;
        return false;
    }
    text[size / sizeof(WCHAR)] = 0;
    return text[0] != 0;
}

/* Opens HKCR\CLSID\{clsid} in the 32-bit view, or else in the 64-bit view; *view says which. */
static HKEY OpenClassKey(const CLSID &clsid, RegistryView *view)
{
    char guid[GUID_TEXT_CHARS];
    FormatGuid(clsid, guid);
    WCHAR name[64] = L"CLSID\\";
    for (size_t i = 0; guid[i]; ++i)
        name[6 + i] = static_cast<WCHAR>(guid[i]);
    name[6 + GUID_TEXT_CHARS - 1] = 0;

    HKEY key = NULL;
    *view = VIEW_32_BIT;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &key) == ERROR_SUCCESS)
        return key;
    /* 32-bit Windows has no other view; there KEY_WOW64_64KEY would only find the same key again. */
    *view = VIEW_64_BIT;
    if (RunningUnderWow64() && RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
        return key;
    *view = VIEW_NONE;
    return NULL;
}

static bool IsBarePath(LPCWSTR path)
{
    for (; *path; ++path)
        if (*path == L'\\' || *path == L'/' || *path == L':')
            return false;
    return true;
}

static bool FileExists(LPCWSTR path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* The server file as the loader would find it: expanded, and a bare name searched for. */
static void ResolveServerFile(DWORD type, ServerFacts *facts)
{
    if (type == REG_EXPAND_SZ)
    {
        DWORD length = ExpandEnvironmentStringsW(facts->registered, facts->expanded, PROBE_PATH_CHARS);
        if (!length || length > PROBE_PATH_CHARS)
            CopyText(facts->registered, facts->expanded, PROBE_PATH_CHARS);
    }
    else
        CopyText(facts->registered, facts->expanded, PROBE_PATH_CHARS);

    if (IsBarePath(facts->expanded))
    {
        WCHAR found[PROBE_PATH_CHARS];
        DWORD length = SearchPathW(NULL, facts->expanded, L".dll", PROBE_PATH_CHARS, found, NULL);
        facts->exists = length && length < PROBE_PATH_CHARS && FileExists(found);
        if (facts->exists)
            CopyText(found, facts->expanded, PROBE_PATH_CHARS);
        return;
    }
    facts->exists = FileExists(facts->expanded);
}

/* Whether the loader could find a DLL that server_file imports: loaded already, beside it, or on the search path. */
static bool ImportIsFound(const char *name, LPCWSTR server_file)
{
    WCHAR wide[PROBE_NAME_CHARS];
    size_t length = 0;
    for (; name[length] && length + 1 < PROBE_NAME_CHARS; ++length)
        wide[length] = static_cast<WCHAR>(static_cast<unsigned char>(name[length]));
    wide[length] = 0;
    /* API sets are resolved by the loader without a file of that name. */
    if (!_wcsnicmp(wide, L"api-ms-", 7) || !_wcsnicmp(wide, L"ext-ms-", 7))
        return true;
    if (GetModuleHandleW(wide))
        return true;

    WCHAR beside[PROBE_PATH_CHARS];
    size_t directory = 0;
    for (size_t i = 0; server_file[i]; ++i)
        if (server_file[i] == L'\\' || server_file[i] == L'/')
            directory = i + 1;
    if (directory + length < PROBE_PATH_CHARS)
    {
        for (size_t i = 0; i < directory; ++i)
            beside[i] = server_file[i];
        for (size_t i = 0; i <= length; ++i)
            beside[directory + i] = wide[i];
        if (FileExists(beside))
            return true;
    }
    WCHAR found[PROBE_PATH_CHARS];
    DWORD found_length = SearchPathW(NULL, wide, NULL, PROBE_PATH_CHARS, found, NULL);
    return found_length && found_length < PROBE_PATH_CHARS;
}

/* Machine and imports, from the file's bytes mapped read-only. */
static void InspectServerFile(ServerFacts *facts)
{
    HANDLE file = CreateFileW(facts->expanded, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER size = {};
    HANDLE mapping = NULL;
    const unsigned char *bytes = NULL;
    facts->machine = MACHINE_NOT_PE;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 0x40000000)
        mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapping)
        bytes = static_cast<const unsigned char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (bytes)
    {
        size_t length = static_cast<size_t>(size.QuadPart);
        unsigned machine = 0;
        if (ReadPeMachine(bytes, length, &machine))
        {
            facts->machine = ServerMachineOf(machine);
            facts->machine_code = machine;
        }
        size_t cursor = 0;
        char name[PROBE_NAME_CHARS];
        while (facts->machine == MACHINE_X86 && !facts->missing_import[0] &&
               NextImportedDll(bytes, length, &cursor, name))
            if (!ImportIsFound(name, facts->expanded))
                for (size_t i = 0; i < PROBE_NAME_CHARS; ++i)
                    if (!(facts->missing_import[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]))))
                        break;
        UnmapViewOfFile(bytes);
    }
    if (mapping)
        CloseHandle(mapping);
    CloseHandle(file);
}

void GatherServerFacts(const CLSID &clsid, ServerFacts *facts)
{
    ServerFacts gathered = {};
    HKEY class_key = OpenClassKey(clsid, &gathered.view);
    HKEY server_key = NULL;
    if (class_key && RegOpenKeyExW(class_key, L"InprocServer32", 0, KEY_QUERY_VALUE |
                                       (gathered.view == VIEW_64_BIT ? KEY_WOW64_64KEY : 0),
                                   &server_key) == ERROR_SUCCESS)
    {
        DWORD type = 0, threading_type = 0;
        gathered.has_path = ReadStringValue(server_key, NULL, gathered.registered, PROBE_PATH_CHARS, &type);
        gathered.has_threading_model = ReadStringValue(server_key, L"ThreadingModel", gathered.threading_model,
                                                       PROBE_THREADING_CHARS, &threading_type);
        RegCloseKey(server_key);
        if (gathered.has_path)
        {
            /* A 64-bit program's system directory is not ours: look at the files it would see. */
            PVOID redirection = NULL;
            bool unredirected = gathered.view == VIEW_64_BIT && Wow64DisableWow64FsRedirection(&redirection);
            ResolveServerFile(type, &gathered);
            if (gathered.exists)
                InspectServerFile(&gathered);
            if (unredirected)
                Wow64RevertWow64FsRedirection(redirection);
        }
    }
    if (class_key)
        RegCloseKey(class_key);
    *facts = gathered;
}
