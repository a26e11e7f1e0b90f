#include "machine/probe_machine.h"

#include <string.h>

#include "machine/probe_server_image.h"
#include "text/probe_text.h"

bool RunningUnderWow64(void)
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

void FormatSystemMessage(DWORD error, WCHAR *message, size_t capacity, LPCWSTR insert)
{
    static const WCHAR it[] = L"it";
    /* Inserts ignored: the message needs no arguments, and FillMessageInserts makes them readable. */
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                                  message, static_cast<DWORD>(capacity), NULL);
    while (length && (message[length - 1] == L'\n' || message[length - 1] == L'\r' || message[length - 1] == L' '))
        --length;
    message[length < capacity ? length : 0] = 0;
    FillMessageInserts(message, capacity, insert ? insert : it);
}

/*
 * A string value of key as the registry holds it, whatever its length:
 * REG_SZ, REG_EXPAND_SZ or the first string of a REG_MULTI_SZ, terminated,
 * in a block the caller frees with HeapFree.  NULL when absent, empty or of
 * another type.
 */
static WCHAR *ReadWholeString(HKEY key, LPCWSTR name, DWORD *type, size_t *length)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, name, NULL, type, NULL, &size) != ERROR_SUCCESS ||
        (*type != REG_SZ && *type != REG_EXPAND_SZ && *type != REG_MULTI_SZ))
        return NULL;
    /* Room for a terminator that the value may lack; the size may grow between the two calls. */
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        DWORD capacity = size + 2 * sizeof(WCHAR);
        WCHAR *text = static_cast<WCHAR *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity));
        if (!text)
            return NULL;
        size = capacity - 2 * sizeof(WCHAR);
        LONG status = RegQueryValueExW(key, name, NULL, type, reinterpret_cast<BYTE *>(text), &size);
        if (status == ERROR_SUCCESS)
        {
            text[size / sizeof(WCHAR)] = 0;
            *length = TextLength(text);
            if (*length)
                return text;
            HeapFree(GetProcessHeap(), 0, text);
            return NULL;
        }
        HeapFree(GetProcessHeap(), 0, text);
        if (status != ERROR_MORE_DATA)
            return NULL;
    }
    return NULL;
}

/* Reads a string value into text (capacity units); *truncated when it did not fit.  False when there is none. */
static bool ReadStringValue(HKEY key, LPCWSTR name, WCHAR *text, size_t capacity, bool *truncated)
{
    DWORD type = 0;
    size_t length = 0;
    WCHAR *whole = ReadWholeString(key, name, &type, &length);
    text[0] = 0;
    *truncated = false;
    if (!whole)
        return false;
    CopyText(whole, text, capacity);
    *truncated = length >= capacity;
    HeapFree(GetProcessHeap(), 0, whole);
    return true;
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

/* A path in quotes, as COM takes it: what lies between them.  The text is changed in place. */
static LPCWSTR Unquoted(WCHAR *path)
{
    if (path[0] != L'"')
        return path;
    WCHAR *end = path + 1;
    while (*end && *end != L'"')
        ++end;
    *end = 0;
    return path + 1;
}

/* Where a class's server paths are worked out, before the record keeps them. */
struct ServerPaths
{
    WCHAR registered[PROBE_PATH_CHARS];
    WCHAR expanded[PROBE_PATH_CHARS];
};

/*
 * The server path as COM reads it: unquoted, expanded for REG_EXPAND_SZ,
 * of any length; then the file the loader would take, a bare name searched
 * for.  The record keeps PROBE_PATH_CHARS units of each path.
 */
static void ResolveServerFile(HKEY server_key, ServerPaths *paths, ServerFacts *facts)
{
    size_t length = 0;
    WCHAR *registered = ReadWholeString(server_key, NULL, &facts->path_type, &length);
    if (!registered)
        return;
    facts->has_path = true;
    CopyText(registered, paths->registered, PROBE_PATH_CHARS);
    LPCWSTR path = Unquoted(registered);
    WCHAR *expanded = NULL;
    if (facts->path_type == REG_EXPAND_SZ)
    {
        DWORD needed = ExpandEnvironmentStringsW(path, NULL, 0);
        expanded = needed ? static_cast<WCHAR *>(HeapAlloc(GetProcessHeap(), 0, needed * sizeof(WCHAR))) : NULL;
        DWORD written = expanded ? ExpandEnvironmentStringsW(path, expanded, needed) : 0;
        if (written && written <= needed)
            path = expanded;
    }
    facts->path_length = static_cast<UINT32>(TextLength(path));
    facts->path_too_long = facts->path_length >= PROBE_COM_PATH_CHARS;
    CopyText(path, paths->expanded, PROBE_PATH_CHARS);
    bool whole = facts->path_length < PROBE_PATH_CHARS;
    if (expanded)
        HeapFree(GetProcessHeap(), 0, expanded);
    HeapFree(GetProcessHeap(), 0, registered);

    /* Searched for as the loader searches, by the path that COM hands it: the expanded one. */
    if (IsBarePath(paths->expanded))
    {
        WCHAR found[PROBE_PATH_CHARS];
        DWORD found_length = SearchPathW(NULL, paths->expanded, L".dll", PROBE_PATH_CHARS, found, NULL);
        facts->exists = found_length && found_length < PROBE_PATH_CHARS && FileExists(found);
        if (facts->exists)
            CopyText(found, paths->expanded, PROBE_PATH_CHARS);
        return;
    }
    DWORD attributes = whole ? GetFileAttributesW(paths->expanded) : INVALID_FILE_ATTRIBUTES;
    facts->is_directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    facts->exists = attributes != INVALID_FILE_ATTRIBUTES && !facts->is_directory;
}

/*
 * A server file, or a DLL it imports, read at offsets; error keeps why a read
 * failed.  Its first bytes are read on opening: the headers, which the PE
 * reader asks for field by field, then come from memory.
 */
enum
{
    FILE_HEAD_BYTES = 1024,
};
struct FileSource
{
    HANDLE file;
    DWORD error;
    FileIdentity identity;
    DWORD head_length;
    unsigned char head[FILE_HEAD_BYTES];
};

static bool ReadFileAt(void *context, uint64_t offset, void *buffer, size_t length)
{
    FileSource *source = static_cast<FileSource *>(context);
    if (offset <= source->head_length && source->head_length - offset >= length)
    {
        memcpy(buffer, source->head + offset, length);
        return true;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (length > 0xffffffffu || !ReadFile(source->file, buffer, static_cast<DWORD>(length), &got, &at))
    {
        if (!source->error)
            source->error = length > 0xffffffffu ? ERROR_INVALID_PARAMETER : GetLastError();
        return false;
    }
    return got == length;
}

/*
 * Opens path to read with others free to do anything with it, as the loader
 * does, and reads its identity and first bytes; false with *error.
 */
static bool OpenFileSource(LPCWSTR path, FileSource *source, PeSource *pe, DWORD *error)
{
    source->error = 0;
    source->head_length = 0;
    source->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    BY_HANDLE_FILE_INFORMATION information = {};
    if (source->file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(source->file, &information))
    {
        *error = GetLastError();
        if (source->file != INVALID_HANDLE_VALUE)
            CloseHandle(source->file);
        source->file = INVALID_HANDLE_VALUE;
        return false;
    }
    source->identity.size_high = information.nFileSizeHigh;
    source->identity.size_low = information.nFileSizeLow;
    source->identity.written = information.ftLastWriteTime;
    pe->context = source;
    pe->size = static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    pe->read = ReadFileAt;
    DWORD head = pe->size < FILE_HEAD_BYTES ? static_cast<DWORD>(pe->size) : DWORD(FILE_HEAD_BYTES);
    DWORD got = 0;
    OVERLAPPED at = {};
    if (ReadFile(source->file, source->head, head, &got, &at) && got == head)
        source->head_length = head;
    return true;
}

/* The identity of the file at path, without opening it: the one query a kept fact costs. */
static bool IdentifyFile(LPCWSTR path, FileIdentity *identity)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return false;
    identity->size_high = data.nFileSizeHigh;
    identity->size_low = data.nFileSizeLow;
    identity->written = data.ftLastWriteTime;
    return true;
}

static bool SameIdentity(const FileIdentity &a, const FileIdentity &b)
{
    return a.size_high == b.size_high && a.size_low == b.size_low &&
           a.written.dwLowDateTime == b.written.dwLowDateTime && a.written.dwHighDateTime == b.written.dwHighDateTime;
}

ServerFileCache *OpenServerFileCache(void)
{
    return static_cast<ServerFileCache *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ServerFileCache)));
}

void CloseServerFileCache(ServerFileCache *cache)
{
    if (!cache)
        return;
    for (size_t i = 0; i < PROBE_CACHED_EXPORT_TABLES; ++i)
        if (cache->export_tables[i].last_use && cache->export_tables[i].has_table)
            FreePeExportTable(&cache->export_tables[i].table);
    HeapFree(GetProcessHeap(), 0, cache);
}

/* The slot for a new entry: a free one, or else the one used least recently. */
template <typename Entry, size_t count> static Entry *SlotToFill(Entry (&entries)[count])
{
    Entry *slot = &entries[0];
    for (size_t i = 0; i < count && slot->last_use; ++i)
        if (entries[i].last_use < slot->last_use)
            slot = &entries[i];
    return slot;
}

static UINT32 NextUse(ServerFileCache *cache)
{
    /* Never 0, which marks a free slot; after 2^32 uses the order is only approximate, which costs a read. */
    if (!++cache->clock)
        cache->clock = 1;
    return cache->clock;
}

/*
 * Where the loader would find a DLL that server_file imports: loaded already
 * (module set), beside the server, or on the search path (path set).  API
 * sets are resolved without a file of that name: found, with neither set.
 */
static bool ImportIsFound(const char *name, LPCWSTR server_file, HMODULE *module, WCHAR (&path)[PROBE_PATH_CHARS])
{
    *module = NULL;
    path[0] = 0;
    WCHAR wide[PROBE_NAME_CHARS];
    size_t length = 0;
    for (; name[length] && length + 1 < PROBE_NAME_CHARS; ++length)
        wide[length] = static_cast<WCHAR>(static_cast<unsigned char>(name[length]));
    wide[length] = 0;
    if (!_wcsnicmp(wide, L"api-ms-", 7) || !_wcsnicmp(wide, L"ext-ms-", 7))
        return true;
    if ((*module = GetModuleHandleW(wide)))
        return true;

    size_t directory = 0;
    for (size_t i = 0; server_file[i]; ++i)
        if (server_file[i] == L'\\' || server_file[i] == L'/')
            directory = i + 1;
    if (directory + length < PROBE_PATH_CHARS)
    {
        for (size_t i = 0; i < directory; ++i)
            path[i] = server_file[i];
        for (size_t i = 0; i <= length; ++i)
            path[directory + i] = wide[i];
        if (FileExists(path))
            return true;
    }
    DWORD found_length = SearchPathW(NULL, wide, NULL, PROBE_PATH_CHARS, path, NULL);
    if (found_length && found_length < PROBE_PATH_CHARS)
        return true;
    path[0] = 0;
    return false;
}

/* The current imported DLL, its export table read only once it is asked for. */
struct ImportedDll
{
    LPCWSTR server_file;
    bool reads_exports; /* false where the files seen are not those a 32-bit loader would see */
    ServerFileCache *cache;
    HMODULE module;
    WCHAR path[PROBE_PATH_CHARS];
    bool looked_up;
    const PeExportTable *table; /* NULL: what it exports cannot be told */
    bool owns_table;            /* the table is own, not the cache's */
    PeExportTable own;
    PeImage image; /* while the table is read */
};

static void CloseImportedDll(ImportedDll *dll)
{
    if (dll->owns_table)
        FreePeExportTable(&dll->own);
    dll->owns_table = false;
    dll->table = NULL;
    dll->looked_up = false;
}

static bool FindImportedDll(void *context, const char *name)
{
    ImportedDll *dll = static_cast<ImportedDll *>(context);
    CloseImportedDll(dll);
    return ImportIsFound(name, dll->server_file, &dll->module, dll->path);
}

/* The cache's export table of the file at path with that identity, or NULL. */
static CachedExportTable *CachedTableOf(ServerFileCache *cache, LPCWSTR path, const FileIdentity &identity)
{
    for (size_t i = 0; cache && i < PROBE_CACHED_EXPORT_TABLES; ++i)
    {
        CachedExportTable &entry = cache->export_tables[i];
        if (entry.last_use && SameIdentity(entry.identity, identity) && !_wcsicmp(entry.path, path))
        {
            entry.last_use = NextUse(cache);
            return &entry;
        }
    }
    return NULL;
}

/* The DLL's export table: kept from an earlier read of the same file, or read from it, into the cache when there is one. */
static void LookUpExportTable(ImportedDll *dll)
{
    dll->looked_up = true;
    /* A loaded DLL is read from its file too: asking the module could load what it forwards to. */
    if (dll->module && !GetModuleFileNameW(dll->module, dll->path, PROBE_PATH_CHARS))
        dll->path[0] = 0;
    FileIdentity identity = {};
    const CachedExportTable *cached =
        dll->path[0] && IdentifyFile(dll->path, &identity) ? CachedTableOf(dll->cache, dll->path, identity) : NULL;
    if (cached)
    {
        dll->table = cached->has_table ? &cached->table : NULL;
        return;
    }
    FileSource *file = static_cast<FileSource *>(HeapAlloc(GetProcessHeap(), 0, sizeof(FileSource)));
    PeSource source = {};
    DWORD error = 0;
    if (file && dll->path[0] && OpenFileSource(dll->path, file, &source, &error))
    {
        bool has_table = false;
        if (OpenPeImage(source, &dll->image))
        {
            has_table = ReadPeExportTable(&dll->image, &dll->own);
            ClosePeImage(&dll->image);
        }
        /* Kept only when read to the end; the identity is that of the file as opened. */
        if (file->error && has_table)
        {
            FreePeExportTable(&dll->own);
            has_table = false;
        }
        if (!dll->cache || file->error)
        {
            dll->owns_table = has_table;
            dll->table = has_table ? &dll->own : NULL;
        }
        else
        {
            CachedExportTable *slot = SlotToFill(dll->cache->export_tables);
            if (slot->last_use && slot->has_table)
                FreePeExportTable(&slot->table);
            slot->last_use = NextUse(dll->cache);
            slot->identity = file->identity;
            CopyText(dll->path, slot->path, PROBE_PATH_CHARS);
            slot->has_table = has_table;
            slot->table = has_table ? dll->own : PeExportTable();
            dll->own = PeExportTable();
            dll->table = has_table ? &slot->table : NULL;
        }
        CloseHandle(file->file);
    }
    if (file)
        HeapFree(GetProcessHeap(), 0, file);
}

static bool ImportedDllExports(void *context, const PeImportedFunction &function)
{
    ImportedDll *dll = static_cast<ImportedDll *>(context);
    if (!dll->looked_up && dll->reads_exports)
        LookUpExportTable(dll);
    return !dll->table || PeExportTableHas(*dll->table, function);
}

/* The cache's facts for the file at facts->expanded with that identity, or NULL. */
static const CachedServer *CachedServerOf(ServerFileCache *cache, const ServerFacts &facts, bool reads_exports,
                                          const FileIdentity &identity)
{
    for (size_t i = 0; cache && i < PROBE_CACHED_SERVERS; ++i)
    {
        CachedServer &entry = cache->servers[i];
        if (entry.last_use && entry.reads_exports == reads_exports && SameIdentity(entry.identity, identity) &&
            !_wcsicmp(entry.path, facts.expanded))
        {
            entry.last_use = NextUse(cache);
            return &entry;
        }
    }
    return NULL;
}

static void KeepServer(ServerFileCache *cache, const ServerFacts &facts, bool reads_exports, const FileIdentity &identity)
{
    if (!cache)
        return;
    CachedServer *slot = SlotToFill(cache->servers);
    slot->last_use = NextUse(cache);
    slot->reads_exports = reads_exports;
    slot->identity = identity;
    CopyText(facts.expanded, slot->path, PROBE_PATH_CHARS);
    slot->open_error = facts.open_error;
    slot->machine = facts.machine;
    slot->machine_code = facts.machine_code;
    CopyText(facts.missing_import, slot->missing_import, PROBE_NAME_CHARS);
    CopyText(facts.missing_function, slot->missing_function, PROBE_NAME_CHARS);
}

/* Machine and imports, read from the file's headers and tables. */
static void ReadServerFile(ServerFileCache *cache, bool reads_exports, ServerFacts *facts)
{
    /* Large for the stack of a thread that a host may have made small. */
    FileSource *file = static_cast<FileSource *>(HeapAlloc(GetProcessHeap(), 0, sizeof(FileSource)));
    ImportedDll *dll = static_cast<ImportedDll *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ImportedDll)));
    PeSource source = {};
    if (!file || !dll)
        facts->open_error = ERROR_NOT_ENOUGH_MEMORY;
    else if (OpenFileSource(facts->expanded, file, &source, &facts->open_error))
    {
        dll->server_file = facts->expanded;
        dll->reads_exports = reads_exports;
        dll->cache = cache;
        ImportLookup lookup = {dll, FindImportedDll, ImportedDllExports};
        ReadServerImage(source, lookup, facts);
        CloseImportedDll(dll);
        /* Facts from a file that could not be read to the end are no facts, and are not kept. */
        if (file->error)
            facts->open_error = file->error;
        else
            KeepServer(cache, *facts, reads_exports, file->identity);
        CloseHandle(file->file);
    }
    if (dll)
        HeapFree(GetProcessHeap(), 0, dll);
    if (file)
        HeapFree(GetProcessHeap(), 0, file);
}

/* Machine and imports, kept from an earlier read of the same file or else read from it. */
static void InspectServerFile(ServerFileCache *cache, ServerFacts *facts)
{
    /* The 64-bit view's files are read without redirection: not the DLLs a 32-bit server would get. */
    bool reads_exports = facts->view != VIEW_64_BIT;
    FileIdentity identity = {};
    const CachedServer *cached =
        cache && IdentifyFile(facts->expanded, &identity) ? CachedServerOf(cache, *facts, reads_exports, identity) : NULL;
    if (cached)
    {
        facts->open_error = cached->open_error;
        facts->machine = cached->machine;
        facts->machine_code = cached->machine_code;
        CopyText(cached->missing_import, facts->missing_import, PROBE_NAME_CHARS);
        CopyText(cached->missing_function, facts->missing_function, PROBE_NAME_CHARS);
    }
    else
        ReadServerFile(cache, reads_exports, facts);
    if (facts->open_error)
    {
        facts->machine = MACHINE_UNKNOWN;
        facts->machine_code = 0;
        facts->missing_import[0] = 0;
        facts->missing_function[0] = 0;
    }
}

/* A path kept for the report; without memory for it, an empty one. */
static LPCWSTR KeptPath(TextStore *texts, LPCWSTR path)
{
    LPCWSTR kept = KeepText(texts, path, TextLength(path));
    return kept ? kept : L"";
}

void GatherServerFacts(const CLSID &clsid, ServerFileCache *cache, TextStore *texts, ServerFacts *facts)
{
    static ServerFacts gathered;
    static ServerPaths paths;
    gathered = ServerFacts();
    paths.registered[0] = 0;
    paths.expanded[0] = 0;
    /* The file is looked at by its path in the scratch; the record keeps copies of both. */
    gathered.registered = paths.registered;
    gathered.expanded = paths.expanded;
    HKEY class_key = OpenClassKey(clsid, &gathered.view);
    HKEY server_key = NULL;
    if (class_key && RegOpenKeyExW(class_key, L"InprocServer32", 0, KEY_QUERY_VALUE |
                                       (gathered.view == VIEW_64_BIT ? KEY_WOW64_64KEY : 0),
                                   &server_key) == ERROR_SUCCESS)
    {
        gathered.has_threading_model = ReadStringValue(server_key, L"ThreadingModel", gathered.threading_model,
                                                       PROBE_THREADING_CHARS, &gathered.threading_model_truncated);
        /* A 64-bit program's system directory is not ours: look at the files it would see. */
        PVOID redirection = NULL;
        bool unredirected = gathered.view == VIEW_64_BIT && Wow64DisableWow64FsRedirection(&redirection);
        ResolveServerFile(server_key, &paths, &gathered);
        if (gathered.exists && !gathered.path_too_long)
            InspectServerFile(cache, &gathered);
        if (unredirected)
            Wow64RevertWow64FsRedirection(redirection);
        RegCloseKey(server_key);
    }
    if (class_key)
        RegCloseKey(class_key);
    gathered.registered = gathered.has_path ? KeptPath(texts, paths.registered) : L"";
    /* Mostly the same path: kept once. */
    gathered.expanded = SameWide(paths.registered, paths.expanded) ? gathered.registered : KeptPath(texts, paths.expanded);
    *facts = gathered;
}
