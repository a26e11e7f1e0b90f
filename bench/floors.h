/*
 * The floor of each listing: exactly the registry, allocation and creation
 * calls that the listing has to make, in its order, and nothing else.  The
 * same loops run natively against the lean platform and under Wine against
 * the stand-in registry library, COM and the real heaps.
 */
#ifndef PELLORVANE_BENCH_FLOORS_H
#define PELLORVANE_BENCH_FLOORS_H

#include "platform.h"

/* Both give the format list, which the caller frees with CoTaskMemFree. */
LPWSTR PlaybackFloor(void);
/* classes[i] is the class the listing creates for component i; NULL: the
 * component's own identifier (where every creation costs the same). */
LPWSTR EncoderFloor(const CLSID *classes);

#endif
