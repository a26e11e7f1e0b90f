/*
 * The server-file facts that the probe gathers, checked field by field under
 * Wine: a file that another process holds with share mode 0, a sparse file
 * beyond 1 GiB, a directory as the server path, and an import whose DLL is
 * found but lacks the function.  Each server is registered under a fresh
 * CLSID in the 32-bit view and read through GatherServerFacts.
 */
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "probe_machine.h"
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
    ~Registration() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str()); }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

    ServerFacts Gather() const
    {
        ServerFacts facts = {};
        GatherServerFacts(clsid_, &facts);
        return facts;
    }

private:
    CLSID clsid_;
    std::wstring key_;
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

} // namespace

int main()
{
    HeldWithShareModeZero();
    LargeSparseFile();
    DirectoryAsServer();
    MissingFunction();
    return check::Finish("probe_server_file_wine_test");
}
