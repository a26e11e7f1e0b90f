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

/* GetTempFileName takes a folder of at most MAX_PATH - 14 units. */
enum { TEMPORARY_FOLDER_UNITS = MAX_PATH - 14 };

/* An empty temporary made in path's folder (its name in temporary), or false with the error set. */
static bool MakeTemporary(LPCWSTR path, ScenarioPaths *paths, WCHAR (&temporary)[MAX_PATH])
{
    size_t length = TextLength(path), cut = 0;
    for (size_t i = 0; i < length; ++i)
        if (path[i] == L'\\' || path[i] == L'/')
            cut = i + 1;
    if (cut > TEMPORARY_FOLDER_UNITS)
    {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    CopyText(cut ? path : L".", paths->directory, cut ? cut + 1 : 2);
    return GetTempFileNameW(paths->directory, L"prb", 0, temporary) != 0;
}

/* Deletes the temporaries that are still there, keeping the error. */
static void DiscardTemporaries(ScenarioPaths *paths)
{
    DWORD error = GetLastError();
    WCHAR *temporaries[] = {paths->reg_temporary, paths->lists_temporary};
    for (WCHAR *temporary : temporaries)
    {
        if (temporary[0])
            DeleteFileW(temporary);
        temporary[0] = 0;
    }
    SetLastError(error);
}

/* A place that a file cannot replace (a folder, a read-only file): the error, with *failed naming it. */
static DWORD PlaceTaken(LPCWSTR reg_path, const ScenarioPaths &paths, LPCWSTR *failed)
{
    LPCWSTR places[] = {reg_path, paths.lists};
    for (LPCWSTR place : places)
    {
        DWORD attributes = GetFileAttributesW(place);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        {
            *failed = place;
            return ERROR_ACCESS_DENIED;
        }
    }
    return 0;
}

/*
 * Both temporaries made beside their places, and neither place taken: 0,
 * or the error with *failed naming the file it concerns, and no temporary
 * left.  The check before the walk and the write after it are this same
 * step.
 */
static DWORD PrepareBoth(LPCWSTR reg_path, ScenarioPaths *paths, LPCWSTR *failed)
{
    paths->reg_temporary[0] = paths->lists_temporary[0] = 0;
    DWORD error = 0;
    if (!MakeTemporary(reg_path, paths, paths->reg_temporary))
    {
        error = GetLastError();
        *failed = reg_path;
    }
    else if (!MakeTemporary(paths->lists, paths, paths->lists_temporary))
    {
        error = GetLastError();
        *failed = paths->lists;
    }
    else
        error = PlaceTaken(reg_path, *paths, failed);
    if (error)
        DiscardTemporaries(paths);
    return error;
}

/* The temporary written whole by write and closed, or false with the error set. */
static bool WriteTemporary(LPCWSTR temporary, void (*write)(FILE *, const ProbeReport &), const ProbeReport &report)
{
    FILE *out = _wfopen(temporary, L"wb");
    if (!out)
        return false;
    write(out, report);
    bool written = !ferror(out);
    return fclose(out) == 0 && written;
}

/* The temporary moved to place; it is no longer there to discard once moved. */
static bool MoveTemporary(WCHAR (&temporary)[MAX_PATH], LPCWSTR place)
{
    if (!MoveFileExW(temporary, place, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    temporary[0] = 0;
    return true;
}

/* Both files written beside their places and moved there: 0, or the error with *failed naming the file, and
 * nothing left behind. */
static DWORD WriteBoth(LPCWSTR reg_path, ScenarioPaths *paths, const ProbeReport &report, LPCWSTR *failed)
{
    DWORD error = PrepareBoth(reg_path, paths, failed);
    if (error)
        return error;
    bool done = false;
    if (!WriteTemporary(paths->reg_temporary, WriteScenarioRegistry, report))
        *failed = reg_path;
    else if (!WriteTemporary(paths->lists_temporary, WriteScenarioLists, report))
        *failed = paths->lists;
    /* Taken while the machine was walked. */
    else if (PlaceTaken(reg_path, *paths, failed))
        SetLastError(ERROR_ACCESS_DENIED);
    else if (!MoveTemporary(paths->lists_temporary, paths->lists))
        *failed = paths->lists;
    else if (!MoveTemporary(paths->reg_temporary, reg_path))
        *failed = reg_path;
    else
        done = true;
    error = done ? 0 : GetLastError();
    DiscardTemporaries(paths);
    return done ? 0 : (error ? error : ERROR_WRITE_FAULT);
}

static void ReportNotWritten(LPCWSTR path, DWORD error)
{
    WCHAR message[PROBE_MESSAGE_CHARS];
    FormatSystemMessage(error, message, PROBE_MESSAGE_CHARS);
    fputs("pellorvane-probe: cannot write the scenario file ", stderr);
    WriteUtf8(stderr, path, TextLength(path));
    fprintf(stderr, ": error %lu", static_cast<unsigned long>(error));
    if (message[0])
    {
        fputs(": ", stderr);
        WriteUtf8(stderr, message, TextLength(message));
    }
    fputc('\n', stderr);
}

/* The paths of FILE.reg's scenario, or NULL with *error set; freed with HeapFree. */
static ScenarioPaths *AllocatePaths(LPCWSTR reg_path, DWORD *error)
{
    ScenarioPaths *paths = static_cast<ScenarioPaths *>(HeapAlloc(GetProcessHeap(), 0, sizeof(ScenarioPaths)));
    *error = paths ? 0 : ERROR_NOT_ENOUGH_MEMORY;
    /* The options took only a name that ends in .reg and whose .lists fits. */
    if (paths && !ScenarioListsPath(reg_path, paths->lists, PROBE_SCENARIO_PATH_CHARS))
    {
        HeapFree(GetProcessHeap(), 0, paths);
        paths = NULL;
        *error = ERROR_INVALID_NAME;
    }
    return paths;
}

int CheckScenarioFiles(LPCWSTR reg_path)
{
    DWORD error = 0;
    LPCWSTR failed = reg_path;
    ScenarioPaths *paths = AllocatePaths(reg_path, &error);
    if (paths)
    {
        error = PrepareBoth(reg_path, paths, &failed);
        DiscardTemporaries(paths);
    }
    if (error)
        ReportNotWritten(failed, error);
    if (paths)
        HeapFree(GetProcessHeap(), 0, paths);
    return error ? PROBE_EXIT_USAGE : PROBE_EXIT_OK;
}

int WriteScenarioFiles(LPCWSTR reg_path, const ProbeReport &report)
{
    DWORD error = 0;
    LPCWSTR failed = reg_path;
    ScenarioPaths *paths = AllocatePaths(reg_path, &error);
    if (paths)
        error = WriteBoth(reg_path, paths, report, &failed);
    if (error)
        ReportNotWritten(failed, error);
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
