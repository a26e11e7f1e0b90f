#include "scenario/probe_scenario_file.h"

#include <stdio.h>

#include "options/probe_options.h"
#include "options/probe_scenario_path.h"
#include "scenario/probe_scenario.h"
#include "text/probe_text.h"

/* The paths a scenario needs: too large for the stack, allocated once per write. */
struct ScenarioPaths
{
    WCHAR lists[PROBE_SCENARIO_PATH_CHARS];
    WCHAR directory[PROBE_SCENARIO_PATH_CHARS];
    WCHAR reg_temporary[MAX_PATH];
    WCHAR lists_temporary[MAX_PATH];
};

/* A new file in path's folder, written by write and closed; false with nothing left behind when any step fails. */
static bool WriteBeside(LPCWSTR path, ScenarioPaths *paths, WCHAR (&temporary)[MAX_PATH],
                        void (*write)(FILE *, const ProbeReport &), const ProbeReport &report)
{
    size_t length = TextLength(path), cut = 0;
    for (size_t i = 0; i < length; ++i)
        if (path[i] == L'\\' || path[i] == L'/')
            cut = i + 1;
    /* GetTempFileName takes a folder of at most MAX_PATH - 14 units. */
    if (cut >= MAX_PATH - 14)
    {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    CopyText(cut ? path : L".", paths->directory, cut ? cut + 1 : 2);
    if (!GetTempFileNameW(paths->directory, L"prb", 0, temporary))
        return false;
    FILE *out = _wfopen(temporary, L"wb");
    bool written = out != NULL;
    if (out)
    {
        write(out, report);
        written = !ferror(out);
        written = fclose(out) == 0 && written;
    }
    if (!written)
    {
        DWORD error = GetLastError();
        DeleteFileW(temporary);
        SetLastError(error);
    }
    return written;
}

/* Neither file is moved while either place is taken by what a file cannot replace. */
static bool PlacesTaken(LPCWSTR reg_path, const ScenarioPaths &paths)
{
    LPCWSTR places[] = {reg_path, paths.lists};
    for (LPCWSTR place : places)
    {
        DWORD attributes = GetFileAttributesW(place);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            return true;
    }
    return false;
}

/* Both files written beside their places and moved there: 0, or the error, with nothing left behind. */
static DWORD WriteBoth(LPCWSTR reg_path, ScenarioPaths *paths, const ProbeReport &report)
{
    if (!WriteBeside(reg_path, paths, paths->reg_temporary, WriteScenarioRegistry, report))
        return GetLastError();
    DWORD error = 0;
    if (!WriteBeside(paths->lists, paths, paths->lists_temporary, WriteScenarioLists, report))
    {
        error = GetLastError();
        DeleteFileW(paths->reg_temporary);
        return error;
    }
    if (PlacesTaken(reg_path, *paths))
        error = ERROR_ACCESS_DENIED;
    else if (!MoveFileExW(paths->lists_temporary, paths->lists, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error)
    {
        DeleteFileW(paths->lists_temporary);
        DeleteFileW(paths->reg_temporary);
        return error;
    }
    if (!MoveFileExW(paths->reg_temporary, reg_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        error = GetLastError();
        DeleteFileW(paths->reg_temporary);
    }
    return error;
}

static void ReportNotWritten(LPCWSTR reg_path, DWORD error)
{
    WCHAR message[PROBE_MESSAGE_CHARS];
    FormatSystemMessage(error, message, PROBE_MESSAGE_CHARS);
    fputs("pellorvane-probe: cannot write the scenario ", stderr);
    WriteUtf8(stderr, reg_path, TextLength(reg_path));
    fprintf(stderr, ": error %lu", static_cast<unsigned long>(error));
    if (message[0])
    {
        fputs(": ", stderr);
        WriteUtf8(stderr, message, TextLength(message));
    }
    fputc('\n', stderr);
}

int WriteScenarioFiles(LPCWSTR reg_path, const ProbeReport &report)
{
    ScenarioPaths *paths = static_cast<ScenarioPaths *>(HeapAlloc(GetProcessHeap(), 0, sizeof(ScenarioPaths)));
    DWORD error = paths ? 0 : ERROR_NOT_ENOUGH_MEMORY;
    /* The options took only a name that ends in .reg and whose .lists fits. */
    if (paths && !ScenarioListsPath(reg_path, paths->lists, PROBE_SCENARIO_PATH_CHARS))
        error = ERROR_INVALID_NAME;
    if (!error)
        error = WriteBoth(reg_path, paths, report);
    if (error)
        ReportNotWritten(reg_path, error);
    else
    {
        fputs("pellorvane-probe: wrote ", stdout);
        WriteUtf8(stdout, reg_path, TextLength(reg_path));
        fputs(" and ", stdout);
        WriteUtf8(stdout, paths->lists, TextLength(paths->lists));
        fputc('\n', stdout);
    }
    if (paths)
        HeapFree(GetProcessHeap(), 0, paths);
    return error ? PROBE_EXIT_USAGE : PROBE_EXIT_OK;
}
