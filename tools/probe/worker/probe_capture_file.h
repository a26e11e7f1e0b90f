/*
 * Where a child process's output goes: an inheritable temporary file,
 * deleted once the last handle closes.  A file and not a pipe, because a
 * process that Wine starts on the child's behalf can inherit its handles and
 * would keep a pipe from ever reaching its end.  Used by the probe for its
 * own children and by the tests that run the probe.
 */
#ifndef PELLORVANE_PROBE_CAPTURE_FILE_H
#define PELLORVANE_PROBE_CAPTURE_FILE_H

#include <windows.h>

inline HANDLE CreateCaptureFile(void)
{
    WCHAR directory[MAX_PATH], path[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, directory) || !GetTempFileNameW(directory, L"prb", 0, path))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
}

#endif
