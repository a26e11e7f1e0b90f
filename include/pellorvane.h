/*
 * Pellorvane: which media formats this machine can play back and encode to.
 *
 * Both functions fill *formats with a NUL-terminated UTF-16 list of format
 * names separated by "," (for instance "mp3,wma,wav"; an empty list is "").
 *
 * Ownership: on PELLORVANE_OK the list belongs to the caller, who frees it with
 * CoTaskMemFree.  On any other result *formats is left as it was and nothing
 * remains allocated.  formats must point to writable storage.
 *
 * Result codes: PELLORVANE_OK, PELLORVANE_E_OUTOFMEMORY, or the nonzero code of
 * the component registry library (QXIntrfu.dll), passed through unchanged.
 *
 * The functions run on the calling thread.  The encoder listing initialises
 * COM (apartment-threaded) for the duration of the call and leaves the
 * thread's apartment as it found it.
 */
#ifndef PELLORVANE_H
#define PELLORVANE_H

#include <windows.h>
/* CoTaskMemFree, which windows.h leaves out under WIN32_LEAN_AND_MEAN. */
#include <objbase.h>

#define PELLORVANE_OK ((LONG)0)
#define PELLORVANE_E_OUTOFMEMORY ((LONG)-1)

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1: formats of the encoders whose encoding filter can be created. */
LONG __cdecl QXGetSupportedMediaEncoderFormat(LPWSTR *formats);

/* Ordinal 2: formats that the installed decoders declare. */
LONG __cdecl QXGetSupportedPlaybackFormat(LPWSTR *formats);

typedef LONG(__cdecl *PFN_QXGetSupportedMediaEncoderFormat)(LPWSTR *formats);
typedef LONG(__cdecl *PFN_QXGetSupportedPlaybackFormat)(LPWSTR *formats);

#ifdef __cplusplus
}
#endif

#endif
