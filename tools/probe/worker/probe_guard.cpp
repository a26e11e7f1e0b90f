#include "worker/probe_guard.h"

#include <string.h>

/* Sixteen bytes that no zeroing, fill or GUID is likely to repeat, compared a block at a time. */
static const BYTE guard_pattern[16] = {0xA5, 0x3C, 0xF0, 0x5A, 0x96, 0x0F, 0xC3, 0x69,
                                       0x5B, 0xE1, 0x2D, 0x87, 0x7E, 0xB4, 0x1D, 0xD2};

void ArmGuard(BYTE *guard, size_t length)
{
    for (size_t at = 0; at < length; ++at)
        guard[at] = guard_pattern[at % sizeof guard_pattern];
}

size_t MeasureGuard(BYTE *guard, size_t length)
{
    /* Whole blocks first, from the far end, so that the first difference found is the last one written. */
    size_t end = length - length % sizeof guard_pattern;
    size_t tail = length;
    while (tail > end && guard[tail - 1] == guard_pattern[(tail - 1) % sizeof guard_pattern])
        --tail;
    if (tail == end)
    {
        while (end && memcmp(guard + end - sizeof guard_pattern, guard_pattern, sizeof guard_pattern) == 0)
            end -= sizeof guard_pattern;
        tail = end;
        while (tail > end - (end ? sizeof guard_pattern : 0) &&
               guard[tail - 1] == guard_pattern[(tail - 1) % sizeof guard_pattern])
            --tail;
    }
    if (tail)
        ArmGuard(guard, tail);
    return tail;
}
