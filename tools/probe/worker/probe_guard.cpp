#include "worker/probe_guard.h"

#include <string.h>

/* Sixteen bytes that no zeroing, fill or GUID is likely to repeat, compared a block at a time. */
static const BYTE guard_pattern[16] = {0xA5, 0x3C, 0xF0, 0x5A, 0x96, 0x0F, 0xC3, 0x69,
                                       0x5B, 0xE1, 0x2D, 0x87, 0x7E, 0xB4, 0x1D, 0xD2};

/* Four words at a time: a call to the C runtime's memcmp for each block would cost more than the block. */
static UINT32 BlockDifference(const BYTE *block)
{
    UINT32 differs = 0;
    for (size_t at = 0; at < sizeof guard_pattern; at += sizeof(UINT32))
    {
        UINT32 held, expected;
        memcpy(&held, block + at, sizeof held);
        memcpy(&expected, guard_pattern + at, sizeof expected);
        differs |= held ^ expected;
    }
    return differs;
}

static bool HoldsPatternAt(const BYTE *guard, size_t at)
{
    return guard[at] == guard_pattern[at % sizeof guard_pattern];
}

void ArmGuard(BYTE *guard, size_t length)
{
    for (size_t at = 0; at < length; ++at)
        guard[at] = guard_pattern[at % sizeof guard_pattern];
}

size_t MeasureGuard(BYTE *guard, size_t length)
{
    size_t end = length - length % sizeof guard_pattern;
    size_t tail = length;
    while (tail > end && HoldsPatternAt(guard, tail - 1))
        --tail;
    if (tail == end)
    {
        /* The untouched guard, by far the most common, in one pass without a branch, which the compiler widens. */
        UINT32 differs = 0;
        for (size_t block = 0; block < end; block += sizeof guard_pattern)
            differs |= BlockDifference(guard + block);
        if (!differs)
            return 0;
        /* From the far end, so that the first difference found is the last byte written. */
        while (!BlockDifference(guard + end - sizeof guard_pattern))
            end -= sizeof guard_pattern;
        tail = end;
        while (HoldsPatternAt(guard, tail - 1))
            --tail;
    }
    ArmGuard(guard, tail);
    return tail;
}
