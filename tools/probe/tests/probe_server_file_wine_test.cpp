/*
 * The server-file facts that the probe gathers, checked field by field under
 * Wine: a file that another process holds with share mode 0, a sparse file
 * beyond 1 GiB, a directory as the server path, and an import whose DLL is
 * found but lacks the function.  Each server is registered under a fresh
 * CLSID in the 32-bit view and read through GatherServerFacts.  The facts
 * that a run keeps: one read per server file and per imported DLL, a file
 * replaced under the same path read again, a full table's oldest entry
 * replaced, and a file kept apart from one alike in all but one part of the key.
 */
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "machine/probe_machine.h"
#include "standin_registration.h"
#include "wine_check.h"

namespace
{

/* A fresh class whose InprocServer32 is path, removed on destruction. */
class Registration
{
public:
    explicit Registration(const std::wstring &path)
        : clsid_(standin::NewGuid()), key_(L"Software\\Classes\\CLSID\\" + standin::GuidText(clsid_))
    {
        ok(standin::WriteText(HKEY_LOCAL_MACHINE, key_ + L"\\InprocServer32", NULL, path) == ERROR_SUCCESS,
           "registering %s", check::Text(path).c_str());
    }
    ~Registration()
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        FreeTextStore(&texts_);
    }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

    ServerFacts Gather(ServerFileCache *cache = NULL) const
    {
        ServerFacts facts = {};
        GatherServerFacts(clsid_, cache, &texts_, &facts);
        return facts;
    }

private:
    CLSID clsid_;
    std::wstring key_;
    mutable TextStore texts_ = {}; /* the facts' paths, while the registration lives */
};

std::string Name(const WCHAR *name)
{
    return check::Text(name);
}

/* This program is an x86 PE file whose imports are all there: the servers are copies of it. */
std::wstring CopyOfThisProgram(const wchar_t *name)
{
    WCHAR program[MAX_PATH];
    GetModuleFileNameW(NULL, program, MAX_PATH);
    std::wstring copy = standin::ProgramDirectory() + name;
    ok(CopyFileW(program, copy.c_str(), FALSE), "copying %s: error %lu", check::Text(copy).c_str(), GetLastError());
    return copy;
}

void ReadableX86(const ServerFacts &facts, const char *what)
{
    ok(facts.exists, "%s: exists", what);
    ok(!facts.is_directory, "%s: is no directory", what);
    ok(facts.open_error == 0, "%s: open_error %lu, expected 0", what, facts.open_error);
    ok(facts.machine == MACHINE_X86, "%s: machine %d, expected x86", what, facts.machine);
    ok(!facts.missing_import[0] && !facts.missing_function[0], "%s: missing %s!%s, expected nothing", what,
       Name(facts.missing_import).c_str(), Name(facts.missing_function).c_str());
}

void HeldWithShareModeZero()
{
    std::wstring path = CopyOfThisProgram(L"HeldOpen.dll");
    Registration server(path);
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    ok(held != INVALID_HANDLE_VALUE, "holding the file: error %lu", GetLastError());
    ServerFacts facts = server.Gather();
    ok(facts.exists, "held: exists");
    ok(facts.open_error == ERROR_SHARING_VIOLATION, "held: open_error %lu, expected %ld", facts.open_error,
       ERROR_SHARING_VIOLATION);
    ok(facts.machine == MACHINE_UNKNOWN, "held: machine %d, expected unknown, not a fact of a file never read",
       facts.machine);
    ok(!facts.missing_import[0], "held: missing_import %s", Name(facts.missing_import).c_str());
    CloseHandle(held);
    ReadableX86(server.Gather(), "the same file, let go");
    DeleteFileW(path.c_str());
}

void LargeSparseFile()
{
    std::wstring path = CopyOfThisProgram(L"Large.dll");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    DWORD returned = 0;
    /* Sparse where the file system can say so; the tail is never written either way. */
    DeviceIoControl(file, FSCTL_SET_SPARSE, NULL, 0, NULL, 0, &returned, NULL);
    LARGE_INTEGER size;
    size.QuadPart = 3ll << 30;
    ok(SetFilePointerEx(file, size, NULL, FILE_BEGIN) && SetEndOfFile(file), "3 GiB: error %lu", GetLastError());
    CloseHandle(file);
    Registration server(path);
    ReadableX86(server.Gather(), "a 3 GiB x86 DLL");
    DeleteFileW(path.c_str());
}

void DirectoryAsServer()
{
    std::wstring path = standin::ProgramDirectory() + L"Directory.dll";
    CreateDirectoryW(path.c_str(), NULL);
    Registration server(path);
    ServerFacts facts = server.Gather();
    ok(facts.has_path, "directory: has its path");
    ok(facts.is_directory, "directory: is_directory");
    ok(!facts.exists, "directory: no server file exists");
    ok(facts.machine == MACHINE_UNKNOWN, "directory: machine %d, expected unknown", facts.machine);
    RemoveDirectoryW(path.c_str());
    ok(!server.Gather().is_directory, "a path that is nothing: no directory");
}

void MissingFunction()
{
    Registration server(standin::ProgramDirectory() + L"MissingFunction.dll");
    ServerFacts facts = server.Gather();
    ok(facts.exists && facts.machine == MACHINE_X86 && facts.open_error == 0,
       "missing function: exists %d, machine %d, open_error %lu", facts.exists, facts.machine, facts.open_error);
    ok(!_wcsicmp(facts.missing_import, L"kernel32.dll"), "missing function: missing_import %s, expected kernel32.dll",
       Name(facts.missing_import).c_str());
    ok(!wcscmp(facts.missing_function, L"PellorvaneNoSuchFunction"),
       "missing function: missing_function %s, expected PellorvaneNoSuchFunction",
       Name(facts.missing_function).c_str());
}

/* The cache's servers at path, and its export tables of kernel32.dll. */
unsigned ServersAt(const ServerFileCache &cache, const std::wstring &path)
{
    unsigned count = 0;
    for (const CachedServer &entry : cache.servers)
        count += entry.last_use && !_wcsicmp(entry.path, path.c_str());
    return count;
}

unsigned Kernel32Tables(const ServerFileCache &cache)
{
    unsigned count = 0;
    for (const CachedExportTable &entry : cache.export_tables)
    {
        size_t length = wcslen(entry.path);
        count += entry.last_use && length >= 12 && !_wcsicmp(entry.path + length - 12, L"kernel32.dll");
    }
    return count;
}

bool LacksTheFunction(const ServerFacts &facts)
{
    return !_wcsicmp(facts.missing_import, L"kernel32.dll") && !wcscmp(facts.missing_function, L"PellorvaneNoSuchFunction");
}

void KeptFactsFollowTheFile()
{
    std::wstring path = standin::ProgramDirectory() + L"Kept.dll";
    ok(CopyFileW((standin::ProgramDirectory() + L"MissingFunction.dll").c_str(), path.c_str(), FALSE),
       "copying MissingFunction.dll: error %lu", GetLastError());
    Registration first(path), second(path);
    ServerFileCache *cache = OpenServerFileCache();
    ok(cache != NULL, "a cache");
    if (!cache)
        return;
    ServerFacts facts = first.Gather(cache);
    ok(LacksTheFunction(facts), "kept, first class: missing %s!%s", Name(facts.missing_import).c_str(),
       Name(facts.missing_function).c_str());
    facts = second.Gather(cache);
    ok(LacksTheFunction(facts), "kept, second class: missing %s!%s", Name(facts.missing_import).c_str(),
       Name(facts.missing_function).c_str());
    ok(ServersAt(*cache, path) == 1, "two classes of one file: %u entries, expected 1", ServersAt(*cache, path));
    ok(Kernel32Tables(*cache) == 1, "kernel32.dll's exports: %u tables, expected 1", Kernel32Tables(*cache));

    /* Another file under the same path: its own facts, not the kept ones. */
    CopyOfThisProgram(L"Kept.dll");
    ReadableX86(first.Gather(cache), "kept, the file replaced");
    ok(ServersAt(*cache, path) == 2, "the replaced file: %u entries, expected 2", ServersAt(*cache, path));
    ok(Kernel32Tables(*cache) == 1, "kernel32.dll's exports, for a second server: %u tables, expected 1",
       Kernel32Tables(*cache));

    /* A full table: the entry used least recently makes room, whichever slot it is in. */
    for (size_t i = 0; i < PROBE_CACHED_SERVERS; ++i)
    {
        CachedServer &entry = cache->servers[i];
        entry = CachedServer();
        entry.last_use = static_cast<UINT32>(i == 7 ? 1 : 100 + i);
        wsprintfW(entry.path, L"C:\\nothing\\%u.dll", static_cast<unsigned>(i));
    }
    cache->clock = 100 + PROBE_CACHED_SERVERS;
    ReadableX86(second.Gather(cache), "kept, into a full table");
    ok(!_wcsicmp(cache->servers[7].path, path.c_str()), "the oldest slot replaced: %s",
       Name(cache->servers[7].path).c_str());
    ok(ServersAt(*cache, L"C:\\nothing\\8.dll") == 1, "the others kept");
    CloseServerFileCache(cache);
    DeleteFileW(path.c_str());
}

/* This program with its PE header's machine set to 0x1234 and extra bytes after its end, at path. */
void WriteOtherMachine(const std::wstring &path, DWORD extra_bytes)
{
    WCHAR program[MAX_PATH];
    GetModuleFileNameW(NULL, program, MAX_PATH);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(GetModuleHandleW(NULL));
    const LONG machine_at = dos->e_lfanew + 4;
    ok(CopyFileW(program, path.c_str(), FALSE), "copying %s: error %lu", check::Text(path).c_str(), GetLastError());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    const WORD machine = 0x1234;
    DWORD written = 0;
    ok(SetFilePointer(file, machine_at, NULL, FILE_BEGIN) == static_cast<DWORD>(machine_at) &&
           WriteFile(file, &machine, sizeof machine, &written, NULL),
       "patching the machine: error %lu", GetLastError());
    static const char zeros[512] = {};
    ok(SetFilePointer(file, 0, NULL, FILE_END) != INVALID_SET_FILE_POINTER &&
           WriteFile(file, zeros, extra_bytes, &written, NULL),
       "lengthening: error %lu", GetLastError());
    CloseHandle(file);
}

void SetWritten(const std::wstring &path, FILETIME written)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ok(SetFileTime(file, NULL, NULL, &written), "setting the write time of %s: error %lu",
       check::Text(path).c_str(), GetLastError());
    CloseHandle(file);
}

/*
 * Kept facts are of one file only: a file of another machine that differs
 * from a kept one in one part of the key alone (its path, its size, either
 * half of its write time) is read, not taken for the kept one.
 */
void KeyOfKeptFacts()
{
    static const FILETIME kept_written = {0x6A7B8C9D, 0x01D9A000};
    static const struct
    {
        const char *what;
        const wchar_t *other_name; /* NULL: the kept file is replaced */
        DWORD extra_bytes;
        FILETIME written;
    } cases[] = {
        {"another path, alike in size and time", L"KeyOther.dll", 0, kept_written},
        {"another size, the same time", NULL, 512, kept_written},
        {"a write time other in its low half", NULL, 0, {kept_written.dwLowDateTime + 1, kept_written.dwHighDateTime}},
        {"a write time other in its high half", NULL, 0, {kept_written.dwLowDateTime, kept_written.dwHighDateTime + 1}},
    };
    const std::wstring kept_path = standin::ProgramDirectory() + L"KeyKept.dll";
    for (const auto &c : cases)
    {
        ServerFileCache *cache = OpenServerFileCache();
        ok(cache != NULL, "%s: a cache", c.what);
        if (!cache)
            return;
        CopyOfThisProgram(L"KeyKept.dll");
        SetWritten(kept_path, kept_written);
        Registration kept(kept_path);
        ReadableX86(kept.Gather(cache), c.what);
        const std::wstring other_path = c.other_name ? standin::ProgramDirectory() + c.other_name : kept_path;
        WriteOtherMachine(other_path, c.extra_bytes);
        SetWritten(other_path, c.written);
        Registration other(other_path);
        ServerFacts facts = other.Gather(cache);
        ok(facts.machine == MACHINE_OTHER && facts.machine_code == 0x1234, "%s: machine %d (0x%x), expected 0x1234",
           c.what, facts.machine, facts.machine_code);
        CloseServerFileCache(cache);
        DeleteFileW(other_path.c_str());
        DeleteFileW(kept_path.c_str());
    }
}

} // namespace

int main()
{
    HeldWithShareModeZero();
    LargeSparseFile();
    DirectoryAsServer();
    MissingFunction();
    KeptFactsFollowTheFile();
    KeyOfKeptFacts();
    return check::Finish("probe_server_file_wine_test");
}
