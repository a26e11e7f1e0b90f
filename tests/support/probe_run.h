/*
 * Running the real pellorvane-probe.exe as a child process of a Wine test
 * program and capturing what it prints.
 */
#ifndef PELLORVANE_PROBE_RUN_H
#define PELLORVANE_PROBE_RUN_H

#include <windows.h>

#include <psapi.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "worker/probe_capture_file.h"
#include "json_reader.h"
#include "standin_registration.h"
#include "wine_check.h"

struct ProbeRun
{
    DWORD exit_code;
    std::string out;
    std::string err;
    bool finished; /* ended by itself within the limit */
    double seconds; /* wall time from start to end */
    DWORD process_id; /* of the probe, 0 when it did not start */
};

/* The probe process's own peak memory, sampled while it runs (Wine reads it from the system only for a live
 * process): a lower bound by at most what the last sampling interval missed. */
struct ProbeMemory
{
    SIZE_T peak_working_set; /* bytes */
    SIZE_T peak_private;     /* bytes; Wine 8 gives it as PagefileUsage, Windows as PrivateUsage too */
};

/* Waits for process up to limit_ms, sampling its peak memory into *memory every 10 ms. */
inline bool WaitSamplingMemory(HANDLE process, DWORD limit_ms, ProbeMemory *memory)
{
    ULONGLONG start = GetTickCount64();
    for (;;)
    {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (K32GetProcessMemoryInfo(process, &counters, sizeof counters))
        {
            SIZE_T private_bytes = counters.PeakPagefileUsage > counters.PagefileUsage ? counters.PeakPagefileUsage
                                                                                        : counters.PagefileUsage;
            if (counters.PeakWorkingSetSize > memory->peak_working_set)
                memory->peak_working_set = counters.PeakWorkingSetSize;
            if (private_bytes > memory->peak_private)
                memory->peak_private = private_bytes;
        }
        if (WaitForSingleObject(process, 10) == WAIT_OBJECT_0)
            return true;
        if (GetTickCount64() - start >= limit_ms)
            return false;
    }
}

/* Quoted so that the C runtime's argv parsing gives back the argument exactly. */
inline std::wstring QuoteArgument(const std::wstring &arg)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : arg)
    {
        if (unit == L'\\')
        {
            ++backslashes;
            continue;
        }
        quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += unit;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

inline std::string ReadCapture(HANDLE file)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    SetFilePointer(file, 0, NULL, FILE_BEGIN);
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got)
        text.append(buffer, got);
    return text;
}

/* Runs the probe at program (beside this test by default) with args; it inherits the registry root, and the
 * environment unless environment (a block as CreateProcessW takes it) is given.
 * Output goes to files, not pipes: a process that Wine starts on the child's behalf (services,
 * the desktop) can inherit its handles and would keep a pipe from ever reaching its end.
 * A probe still running after limit_ms is ended (finished false), so a test cannot hang.  With memory, its
 * peak memory is sampled while it runs.  It starts in its own directory unless working_directory is given. */
inline ProbeRun RunProbe(std::initializer_list<std::wstring> args,
                         const std::wstring &program = standin::ProgramDirectory() + L"pellorvane-probe.exe",
                         DWORD limit_ms = 120000, const wchar_t *environment = NULL, ProbeMemory *memory = NULL,
                         const std::wstring &working_directory = std::wstring())
{
    std::wstring command = QuoteArgument(program);
    for (const std::wstring &arg : args)
        command += L" " + QuoteArgument(arg);

    ProbeRun run = {~0u, "", "", false, 0.0, 0};
    HANDLE out = CreateCaptureFile();
    HANDLE err = CreateCaptureFile();
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
    {
        run.err = "cannot make capture files: " + std::to_string(GetLastError());
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        if (err != INVALID_HANDLE_VALUE)
            CloseHandle(err);
        return run;
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    /* Started in its own directory, so the loader finds nothing beside this test by accident. */
    std::wstring directory = working_directory.empty() ? program.substr(0, program.find_last_of(L"\\/") + 1)
                                                       : working_directory;
    ULONGLONG start = GetTickCount64();
    if (CreateProcessW(NULL, line.data(), NULL, NULL, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       const_cast<wchar_t *>(environment), directory.c_str(), &startup, &process))
    {
        run.process_id = process.dwProcessId;
        run.finished = memory ? WaitSamplingMemory(process.hProcess, limit_ms, memory)
                              : WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0;
        if (!run.finished)
        {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        run.seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
        GetExitCodeProcess(process.hProcess, &run.exit_code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        run.out = ReadCapture(out);
        run.err = ReadCapture(err);
    }
    else
        run.err = "CreateProcess failed: " + std::to_string(GetLastError());
    CloseHandle(out);
    CloseHandle(err);
    return run;
}

inline void ExpectRun(int line, const ProbeRun &run, DWORD exit_code, const std::string &out)
{
    ok_at(line, run.exit_code == exit_code, "exit code %lu, expected %lu; stderr: %s", run.exit_code, exit_code,
          run.err.c_str());
    ok_at(line, run.out == out, "printed\n%s\nexpected\n%s", run.out.c_str(), out.c_str());
}

inline void ExpectContains(int line, const std::string &text, const std::string &part)
{
    ok_at(line, text.find(part) != std::string::npos, "no \"%s\" in\n%s", part.c_str(), text.c_str());
}

/* ---- The JSON report, by its fields ---- */

inline std::string Utf8(const std::wstring &text)
{
    return json::Utf8(std::u16string(text.begin(), text.end()));
}

/* The probe's stdout as the one JSON document it must be; an empty object, after a failed check, if not. */
inline json::Value ParseReport(int line, const std::string &out)
{
    json::Value report;
    bool parsed = json::Parser(out).Document(&report) && report.kind == json::Value::object;
    ok_at(line, parsed, "not one JSON object:\n%s", out.c_str());
    return parsed ? report : json::Value();
}

/* The component of a listing ("playback" or "encoder") with this identifier, or NULL. */
inline const json::Value *ComponentOf(const json::Value &report, const char *listing, const GUID &identifier)
{
    const json::Value *components = report.At(std::string(listing) + ".components");
    std::string wanted = Utf8(standin::GuidText(identifier));
    for (size_t i = 0; components && i < components->items.size(); ++i)
        if (json::Show(components->items[i].Member("identifier")) == wanted)
            return &components->items[i];
    return nullptr;
}

/* The field at path below object holds expected: a string's text, or a literal (null, true, 7). */
inline void ExpectField(int line, const json::Value *object, const std::string &path, const std::string &expected,
                        const char *what = "")
{
    std::string held = object ? json::Show(object->At(path)) : "(no object)";
    ok_at(line, held == expected, "%s%s%s is %s, expected %s", what, *what ? ": " : "", path.c_str(), held.c_str(),
          expected.c_str());
}

#endif
