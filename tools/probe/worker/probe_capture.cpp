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
    LARGE_INTEGER size = {};
    return capture != INVALID_HANDLE_VALUE && GetFileSizeEx(capture, &size) ? size.QuadPart : 0;
}

void KeepOutputBetweenCalls(Worker *worker, HANDLE capture, LONGLONG *end_of_last_call)
{
    *end_of_last_call = ReadCapturedOutput(capture, *end_of_last_call, worker->output_bytes, &worker->between);
    AppendOutput(&worker->between_calls, worker->between);
}

LONGLONG ReadCapturedOutput(HANDLE capture, LONGLONG start, char (&scratch)[PROBE_OUTPUT_BYTES], CallEnd *end)
{
    end->output_length = 0;
    end->output_truncated = false;
    end->output[0] = 0;
    LONGLONG size = CaptureSize(capture);
    if (size <= start)
        return start;
    DWORD wanted = size - start > PROBE_OUTPUT_BYTES ? DWORD(PROBE_OUTPUT_BYTES) : static_cast<DWORD>(size - start);
    DWORD got = 0;
    LARGE_INTEGER at;
    at.QuadPart = start;
    /* The handle's position is the writer's too: put it back at the end. */
    if (SetFilePointerEx(capture, at, NULL, FILE_BEGIN) && ReadFile(capture, scratch, wanted, &got, NULL) && got)
    {
        int units = MultiByteToWideChar(CP_UTF8, 0, scratch, static_cast<int>(got), end->output, PROBE_OUTPUT_BYTES);
        end->output_length = units > 0 ? static_cast<UINT32>(units) : 0;
        end->output[end->output_length] = 0;
    }
    end->output_truncated = size - start > PROBE_OUTPUT_BYTES;
    at.QuadPart = size;
    SetFilePointerEx(capture, at, NULL, FILE_BEGIN);
    return size;
}
