/*
 * The calls into code which is not the probe's own: loading Pellorvane.dll,
 * its two listings, and the encoder creation test.  They run wherever the
 * worker (probe_worker.h) runs them: in the probe's child, or in-process.
 */
#ifndef PELLORVANE_PROBE_CALLS_H
#define PELLORVANE_PROBE_CALLS_H

#include <stdio.h>

#include "pellorvane.h"
#include "options/probe_options.h"
#include "records/probe_records.h"

enum { PATH_CHARS = 4096 };

struct ProbeLibrary
{
    HMODULE module;
    WCHAR path[PATH_CHARS]; /* the full path it was loaded from */
    PFN_QXGetSupportedPlaybackFormat playback;
    PFN_QXGetSupportedMediaEncoderFormat encoder;
};

/* Returns PROBE_EXIT_OK with the library loaded, or the exit code after a message. */
int LoadPellorvane(LPCWSTR requested_path, ProbeLibrary *library);

/* Binds the probe's registry access to the QXIntrfu.dll that the DLL imported. */
int BindRegistry(void);

/* "error N: message" for a Win32 error. */
void WriteSystemMessage(FILE *out, DWORD error);

/* The library's full path: requested (--dll PATH) made absolute, or the DLL beside the probe. */
bool LibraryPathOf(LPCWSTR requested, WCHAR (&path)[PATH_CHARS]);

/* One listing call, here, with a copy of the list it gave; the library's block is freed at once. */
void CallListingHere(LONG(__cdecl *function)(LPWSTR *), ListingResult *call);

/*
 * The encoder creation test for clsid: CoCreateInstance as the library makes
 * it and, when that gives no filter and server_file is not NULL, the server's
 * own road (load, DllGetClassObject, the factory, IBaseFilter) step by step.
 * COM must be initialised on the calling thread.
 */
void TryCreationHere(const CLSID &clsid, LPCWSTR server_file, TrialResult *call);

/* The server's own road to a filter, as COM would take it, stopping at the first step that fails: fills the
 * step members of *call. */
void TryServerSteps(LPCWSTR server_file, const CLSID &clsid, TrialResult *call);

#endif
