// The guard after the buffers handed to the registry library: how far a write past the buffer reached, whatever
// it wrote and wherever it stopped, and the guard armed again for the next call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "worker/probe_guard.h"

namespace
{

// A guard of length bytes, armed, with the write of a library that ran `past` bytes beyond its buffer.
std::vector<BYTE> WrittenGuard(size_t length, size_t first, size_t past, BYTE byte)
{
    std::vector<BYTE> guard(length);
    ArmGuard(guard.data(), length);
    for (size_t at = first; at < past; ++at)
        guard[at] = byte;
    return guard;
}

TEST(Guard, AnUntouchedGuardWasNotWritten)
{
    for (size_t length : {size_t(0), size_t(1), size_t(16), size_t(17), size_t(PROBE_GUARD_BYTES)})
    {
        std::vector<BYTE> guard = WrittenGuard(length, 0, 0, 0);
        EXPECT_EQ(MeasureGuard(guard.data(), length), 0u) << length << " bytes";
    }
}

TEST(Guard, AWritePastTheBufferIsMeasuredToItsLastByte)
{
    struct Case
    {
        const char *what;
        size_t length, first, past;
        BYTE byte;
    };
    const Case cases[] = {
        {"one identifier of zeros", PROBE_GUARD_BYTES, 0, 16, 0x00},
        {"a single byte", PROBE_GUARD_BYTES, 0, 1, 'X'},
        {"an odd run that ends inside a block", PROBE_GUARD_BYTES, 0, 1027, 'X'},
        {"the whole guard", PROBE_GUARD_BYTES, 0, PROBE_GUARD_BYTES, 'X'},
        {"one byte far from the buffer, the rest untouched", PROBE_GUARD_BYTES, 40000, 40001, 0xFF},
        {"the last byte of a guard that ends inside a block", 1000, 999, 1000, 0x00},
        {"inside the last whole block of such a guard", 1000, 990, 991, 0x00},
    };
    for (const Case &c : cases)
    {
        std::vector<BYTE> guard = WrittenGuard(c.length, c.first, c.past, c.byte);
        EXPECT_EQ(MeasureGuard(guard.data(), c.length), c.past) << c.what;
        // Armed again: the next call starts from a clean guard.
        EXPECT_EQ(MeasureGuard(guard.data(), c.length), 0u) << c.what << ", measured again";
    }
}

} // namespace
