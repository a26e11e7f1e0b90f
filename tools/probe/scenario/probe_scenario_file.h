/*
 * --scenario's two files on disk: FILE.reg and FILE.lists, each written
 * whole beside its place and moved there, or neither, with nothing
 * half-written left behind.
 */
#ifndef PELLORVANE_PROBE_SCENARIO_FILE_H
#define PELLORVANE_PROBE_SCENARIO_FILE_H

#include "records/probe_records.h"

/*
 * Before the walk: PROBE_EXIT_OK when both files can be made where they go
 * (a temporary made and removed beside each, neither place a folder or
 * read-only), else PROBE_EXIT_USAGE after a message on stderr naming the
 * file that cannot be written.  Nothing is left either way.
 */
int CheckScenarioFiles(LPCWSTR reg_path);

/* PROBE_EXIT_OK after a line on stdout naming both files, or PROBE_EXIT_USAGE after a message on stderr
 * naming the file that could not be written. */
int WriteScenarioFiles(LPCWSTR reg_path, const ProbeReport &report);

#endif
