/*
 * --scenario: a walked report written as a scenario of the test kit, so
 * that the kit's stand-in registry library and test filters answer as this
 * machine did.  FILE.reg holds the components, each property read as the
 * library made it (result, type, bytes), and each encoder class with the
 * outcome of its creation; FILE.lists holds what the two listings returned.
 * Only the records are read, never the machine, and nothing that names a
 * file, a user or the machine is written.  Builds natively for its tests.
 */
#ifndef PELLORVANE_PROBE_SCENARIO_H
#define PELLORVANE_PROBE_SCENARIO_H

#include <stdio.h>

#include "records/probe_records.h"

/* The registry file, ASCII with CRLF line ends, for `reg import FILE.reg /reg:32`. */
void WriteScenarioRegistry(FILE *out, const ProbeReport &report);

/*
 * "playback: LIST" and "encoder: LIST" in UTF-8, "\n" line ends, as a host
 * prints them.  A listing that gave no list is written "playback failed:
 * HOW" instead, a line that no host's list line can be.
 */
void WriteScenarioLists(FILE *out, const ProbeReport &report);

#endif
