/*
 * What a call wrote, as the worker reads it from the capture file: its first
 * PROBE_OUTPUT_BYTES bytes, said to be cut short exactly when more were
 * written, wherever the call's output starts in the file.
 */
#include <windows.h>

#include <string>

#include "worker/probe_worker_parts.h"
#include "wine_check.h"

namespace
{

void ReadsAtMostItsCapacity()
{
    static const struct
    {
        LONGLONG start; /* what earlier calls wrote */
        LONGLONG written;
        bool truncated;
    } cases[] = {
        {0, 1, false},
        {0, PROBE_OUTPUT_BYTES - 1, false},
        {0, PROBE_OUTPUT_BYTES, false},
        {0, PROBE_OUTPUT_BYTES + 1, true},
        {100, PROBE_OUTPUT_BYTES, false},
        {100, PROBE_OUTPUT_BYTES + 1, true},
        {100, 3 * PROBE_OUTPUT_BYTES, true},
    };
    WCHAR directory[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    GetTempFileNameW(directory, L"cap", 0, path);
    static Worker worker; /* its scratch buffers and the store of what it keeps */
    TextStore texts = {};
    worker.texts = &texts;
    static CallEnd end;
    for (const auto &c : cases)
    {
        HANDLE capture = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                     CREATE_ALWAYS, 0, NULL);
        ok(capture != INVALID_HANDLE_VALUE, "the capture file: error %lu", GetLastError());
        const std::string text(static_cast<size_t>(c.start + c.written), 'a');
        DWORD done = 0;
        ok(WriteFile(capture, text.data(), static_cast<DWORD>(text.size()), &done, NULL), "writing: error %lu",
           GetLastError());
        const LONGLONG ends = ReadCapturedOutput(&worker, capture, c.start, &end);
        const LONGLONG kept = c.written < PROBE_OUTPUT_BYTES ? c.written : PROBE_OUTPUT_BYTES;
        ok(ends == c.start + c.written, "%lld after %lld: ends at %lld", c.written, c.start, ends);
        ok(end.output_length == kept, "%lld after %lld: %u units kept, expected %lld", c.written, c.start,
           end.output_length, kept);
        ok(end.output_truncated == c.truncated, "%lld after %lld: truncated %d, expected %d", c.written, c.start,
           end.output_truncated, c.truncated);
        LARGE_INTEGER zero = {}, position = {};
        ok(SetFilePointerEx(capture, zero, &position, FILE_CURRENT) && position.QuadPart == ends,
           "%lld after %lld: the writer's position %lld, expected the end", c.written, c.start, position.QuadPart);
        CloseHandle(capture);
    }
    FreeTextStore(&texts);
    DeleteFileW(path);
}

} // namespace

int main()
{
    ReadsAtMostItsCapacity();
    return check::Finish("probe_capture_wine_test");
}
