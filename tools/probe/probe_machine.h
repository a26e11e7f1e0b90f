/*
 * Facts about the machine that the probe gathers without running anyone's
 * code: how a class is registered in each registry view, and what its server
 * file is.
 */
#ifndef PELLORVANE_PROBE_MACHINE_H
#define PELLORVANE_PROBE_MACHINE_H

#include "probe_records.h"

/* True in a 32-bit process on 64-bit Windows, where a 64-bit registry view exists beside ours. */
bool RunningUnderWow64(void);

/*
 * The class's registration as a 32-bit program sees it, or else as a 64-bit
 * one does, and its server file: path, whether it exists, its machine, and
 * the first DLL it imports that is nowhere to be found.
 */
void GatherServerFacts(const CLSID &clsid, ServerFacts *facts);

#endif
