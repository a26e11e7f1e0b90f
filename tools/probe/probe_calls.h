/*
 * Everything that runs code which is not the probe's own: loading
 * Pellorvane.dll, its two listings, and the encoder creation test.  Each
 * call runs in the probe itself, or, isolated, in a child process of the
 * probe bounded by a time limit, so that a crash or a hang there is a
 * finding and not the probe's end.
 */
#ifndef PELLORVANE_PROBE_CALLS_H
#define PELLORVANE_PROBE_CALLS_H

#include "pellorvane.h"
#include "probe_options.h"
#include "probe_records.h"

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

struct Isolation
{
    bool isolate;
    unsigned timeout_seconds;
};

/*
 * Calls one listing and fills *listing.  False only when an isolated call
 * could not even start its child process (after a message).
 */
bool CallListing(const ProbeLibrary &library, ProbeListingKind kind, const Isolation &isolation,
                 ListingRecord *listing);

/*
 * The encoder creation test for trial->clsid: CoCreateInstance as the
 * library makes it and, when that gives no filter and server_file is not
 * NULL, the server's own road (load, DllGetClassObject, the factory,
 * IBaseFilter) step by step.  COM must be initialised on the calling thread
 * unless isolated.  False only when the child process could not be started.
 */
bool TryCreation(LPCWSTR server_file, const Isolation &isolation, CreationTrial *trial);

/* The probe run as its own child (PROBE_QUERY_CHILD_*): does the one call and sends back its record. */
int RunChildTask(const ProbeOptions &options);

#endif
