/*
 * The name that --scenario takes, FILE.reg, and the FILE.lists written
 * beside it.  The option parser checks the one, the scenario's file writer
 * makes the other.
 */
#ifndef PELLORVANE_PROBE_SCENARIO_PATH_H
#define PELLORVANE_PROBE_SCENARIO_PATH_H

#include <stddef.h>

#include "platform.h"

/* reg_path ends in ".reg" (compared without case) and its FILE.lists fits in capacity units. */
bool IsScenarioPath(LPCWSTR reg_path, size_t capacity);

/* FILE.lists for FILE.reg (the ending compared without case): false when reg_path does not end in ".reg". */
bool ScenarioListsPath(LPCWSTR reg_path, WCHAR *lists_path, size_t capacity);

#endif
