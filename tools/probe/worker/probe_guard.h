/*
 * The guard after each buffer that the probe hands the registry library: a
 * stretch of a known pattern, then (probe_registry.cpp) a page that nobody
 * may touch.  A library that writes past its buffer changes the pattern,
 * which the probe measures after the call, instead of the probe's own
 * memory, which would make a later filter crash in its place.  Nothing here
 * needs Windows, so the measuring builds natively for its unit tests.
 */
#ifndef PELLORVANE_PROBE_GUARD_H
#define PELLORVANE_PROBE_GUARD_H

#include <stddef.h>

#include "records/probe_records.h"

/* Fills the guard of length bytes with its pattern. */
void ArmGuard(BYTE *guard, size_t length);

/* How far into the guard something wrote: the offset after the last byte that no longer holds the pattern, or 0
 * when all of it does.  A guard that was written is armed again. */
size_t MeasureGuard(BYTE *guard, size_t length);

#endif
