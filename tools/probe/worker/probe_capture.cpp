/*
 * Reads back what was written to a capture file, one slice at a time. The caller keeps the offset
 * where the last slice ended; ReadCapturedOutput converts what lies beyond it from UTF-8 and
 * returns the new end. KeepOutputBetweenCalls takes the same road and adds the slice to a running
 * text.
 */
#include "worker/probe_worker_parts.h"

double MillisecondsSince(const LARGE_INTEGER &start)
{
    LARGE_INTEGER end, frequency;
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

static LONGLONG CaptureSize(HANDLE capture)
{
    // No file, or a size that cannot be read, counts as 0, which the reader takes as nothing new.
    LARGE_INTEGER size = {};
    return capture != INVALID_HANDLE_VALUE && GetFileSizeEx(capture, &size) ? size.QuadPart : 0;
}

void KeepOutputBetweenCalls(Worker *worker, HANDLE capture, LONGLONG *end_of_last_call)
{
    *end_of_last_call = ReadCapturedOutput(worker, capture, *end_of_last_call, &worker->between);
    AppendOutput(worker->texts, &worker->between_calls, worker->between);
}

LONGLONG ReadCapturedOutput(Worker *worker, HANDLE capture, LONGLONG start, CallEnd *end)
{
    end->output_length = 0;
    end->output_truncated = false;
    end->output = NULL;
    end->output_dropped = false;
    LONGLONG size = CaptureSize(capture);
    if (size <= start)
        return start;
    // From offset 40 to size 100, 60 bytes are wanted. Beyond PROBE_OUTPUT_BYTES the rest is
    // skipped for good, since the full size is returned.
    DWORD wanted = size - start > PROBE_OUTPUT_BYTES ? DWORD(PROBE_OUTPUT_BYTES) : static_cast<DWORD>(size - start);
    DWORD got = 0;
    LARGE_INTEGER at;
    at.QuadPart = start;
    int units = 0;
    /* The handle's position is the writer's too: put it back at the end. */
    if (SetFilePointerEx(capture, at, NULL, FILE_BEGIN) && ReadFile(capture, worker->output_bytes, wanted, &got, NULL) &&
        got)
        units = MultiByteToWideChar(CP_UTF8, 0, worker->output_bytes, static_cast<int>(got), worker->output_units,
                                    PROBE_OUTPUT_BYTES);
    // A failed read or conversion keeps an empty text, and the slice still counts as consumed.
    KeepOutput(worker->texts, worker->output_units, units > 0 ? static_cast<UINT32>(units) : 0,
               size - start > PROBE_OUTPUT_BYTES, end);
    at.QuadPart = size;
    SetFilePointerEx(capture, at, NULL, FILE_BEGIN);
    return size;
}
