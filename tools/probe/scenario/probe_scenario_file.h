/*
 * --scenario's two files on disk: FILE.reg and FILE.lists, each written
 * whole beside its place and moved there, or neither, with nothing
 * half-written left behind.
 */
#ifndef PELLORVANE_PROBE_SCENARIO_FILE_H
#define PELLORVANE_PROBE_SCENARIO_FILE_H

#include "records/probe_records.h"

/* PROBE_EXIT_OK after a line on stdout naming both files, or PROBE_EXIT_USAGE after a message on stderr. */
int WriteScenarioFiles(LPCWSTR reg_path, const ProbeReport &report);

#endif
