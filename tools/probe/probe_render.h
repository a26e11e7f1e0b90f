/*
 * Rendering the probe's report.  Finding out is done by the walk; a
 * renderer only writes what the records hold, so text and JSON tell the
 * same.  Each output form implements ReportRenderer in a file of its own
 * (probe_render_text.cpp, probe_render_json.cpp); what both need is here.
 * Nothing here needs Windows, so it builds natively for its unit tests.
 */
#ifndef PELLORVANE_PROBE_RENDER_H
#define PELLORVANE_PROBE_RENDER_H

#include <stdio.h>

#include "probe_options.h"
#include "probe_records.h"
#include "probe_text.h"

struct RenderTarget
{
    FILE *out;
    ProbeOutput output;
    bool explain;
};

/* One output form: writes the whole report to target.out. */
struct ReportRenderer
{
    void (*render)(const RenderTarget &target, const ProbeReport &report);
};

/* The renderer of --json, or of the lines, --raw and the explanation text. */
const ReportRenderer &RendererFor(ProbeOutput output);

/* Loader errors whose meaning the detail spells out. */
enum
{
    LOAD_ERROR_DLLMAIN_FAULTED = 998,  /* ERROR_NOACCESS: DllMain raised an exception */
    LOAD_ERROR_DLLMAIN_FAILED = 1114,  /* ERROR_DLL_INIT_FAILED: DllMain returned FALSE */
};

/* The symbolic name of a common HRESULT, or NULL. */
const char *HresultName(HRESULT code);

/* "returned", "crashed", "exited" or "timed-out". */
const char *OutcomeCode(CallOutcome outcome);

/* "crashed (exception 0xC0000005)", "exited (exit code 7)", "did not return within 10 s and was ended". */
void WriteCallEnd(FILE *out, const CallEnd &end);

/* Writes to err what went wrong with a listing; true when it failed, broke its contract or did not return. */
bool ReportListingProblem(FILE *err, const ListingRecord &listing);

/* The plain-words reason behind an encoder's cause, as text and JSON show it. */
void BuildCauseDetail(const EncoderRecord &encoder, BuiltText *detail);

/* "x86", "x64", "arm64", "arm", "other", "not-pe", or NULL when no file was looked at. */
const char *MachineCode(const ServerFacts &server);

bool SameWide(LPCWSTR a, LPCWSTR b);

#endif
