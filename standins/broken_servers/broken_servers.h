/*
 * Stand-in COM servers that fail in the ways a host machine's filters fail:
 * one that crashes or hangs while creating, one without DllGetClassObject,
 * one that imports a DLL that is never shipped, and a 64-bit one.
 * README.md beside this file describes them.
 */
#ifndef PELLORVANE_BROKEN_SERVERS_H
#define PELLORVANE_BROKEN_SERVERS_H

/* File names of the servers, built beside the programs that register them. */
#define BROKEN_SERVER_DLL L"BrokenServer.dll"               /* i386: behaviour chosen per class */
#define NO_CLASS_OBJECT_DLL L"NoClassObject.dll"            /* i386: exports no DllGetClassObject */
#define MISSING_IMPORT_DLL L"MissingImport.dll"             /* i386: imports ABSENT_IMPORT_DLL */
#define SERVER_64_DLL L"Server64.dll"                       /* x64: never loadable by a 32-bit program */
#define ABSENT_IMPORT_DLL "PellorvaneAbsent.dll"            /* exists nowhere */

/* REG_SZ on HKCR\CLSID\{clsid}: what BrokenServer.dll does for the class. */
#define BROKEN_SERVER_KIND_VALUE L"Broken Kind"
#define BROKEN_SERVER_KIND_CRASH L"crash"                   /* CreateInstance writes through a null pointer */
#define BROKEN_SERVER_KIND_HANG L"hang"                     /* CreateInstance starts a helper and never returns */
#define BROKEN_SERVER_KIND_NO_CLASS L"no-class"             /* DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE */
#define BROKEN_SERVER_KIND_CRASH_AFTER L"crash-after-filters" /* CreateInstance crashes when an earlier
                                                               creation in the process loaded
                                                               BROKEN_SERVER_CRASH_AFTER_DLL, else E_FAIL */
#define BROKEN_SERVER_CRASH_AFTER_DLL L"StandinFilters.dll"
#define BROKEN_SERVER_KIND_LYING L"lying"                   /* CreateInstance: S_OK for any interface, with an
                                                               object that answers IUnknown only */
#define BROKEN_SERVER_KIND_LYING_NULL L"lying-null"         /* as lying, and the object answers S_OK with a null
                                                               pointer for any other interface */
#define BROKEN_SERVER_KIND_CLOSE_HANDLES L"close-handles"   /* CreateInstance closes every handle value from 4 to
                                                               4096, none of them its own, and fails */
#define BROKEN_SERVER_KIND_EXIT_THREAD L"exit-thread"       /* CreateInstance: ExitThread(BROKEN_SERVER_THREAD_EXIT) */
#define BROKEN_SERVER_KIND_TERMINATE L"terminate"           /* CreateInstance: TerminateProcess of its own process
                                                               with BROKEN_SERVER_TERMINATE_EXIT */
#define BROKEN_SERVER_THREAD_EXIT 5
#define BROKEN_SERVER_TERMINATE_EXIT 42

/* SleepingDllMain.dll: a server whose DllMain sleeps this long before it refuses to load. */
#define SLEEPING_DLLMAIN_DLL L"SleepingDllMain.dll"
#define SLEEPING_DLLMAIN_MS 30000

/* ForgingServer.dll attacks the probe's worker child from inside, as the class's "Forge Kind" says; in any
 * other process it is a class factory that fails with E_FAIL. */
#define FORGING_SERVER_DLL L"ForgingServer.dll"
#define FORGING_SERVER_KIND_VALUE L"Forge Kind"
#define FORGING_SERVER_KIND_MAGIC L"magic"       /* answers the request with every field right but the magic */
#define FORGING_SERVER_KIND_SEQUENCE L"sequence" /* answers with the sequence of the request before */
#define FORGING_SERVER_KIND_CRASH_NEXT_READ L"crash-next-read" /* the registry library's next property read
                                                               faults; the class is FORGING_SERVER_CLASS_DLL's */
#define FORGING_SERVER_KIND_CRASH_IN_LISTING L"crash-in-listing" /* crashes when created by a listing call of
                                                               the child, else served as
                                                               FORGING_SERVER_CLASS_DLL serves it */
#define FORGING_SERVER_CLASS_DLL L"StandinFilters.dll"
#define FORGING_SERVER_COUNT_VALUE L"Forged Answers" /* REG_DWORD on the class key: how often it forged */
#define FORGING_SERVER_KIND_SCRIBBLE L"scribble" /* overwrites the whole channel with 0xA5 and fails */

/* SlowRegistry.dll: a QXIntrfu.dll with no components whose DllMain takes this long, and writes this to the
 * standard error handle. */
#define SLOW_REGISTRY_DLL L"SlowRegistry.dll"
#define SLOW_REGISTRY_DLLMAIN_MS 3000
#define SLOW_REGISTRY_DLLMAIN_TEXT "slow registry library loading\n"

/* OverrunningRegistry.dll: the stand-in QXIntrfu.dll with two faults more.  A DWORD on a category key: its
 * count call gives that many components fewer than there are, and its fill call writes them all, past the array
 * it was given.  A DWORD on a component key, followed by a space and the property's name ("Stand-in Overwrite Media
 * Format"): a read of that property writes that many bytes of OVERRUNNING_OVERWRITE_BYTE past the buffer and adds
 * them to *written. */
#define OVERRUNNING_REGISTRY_DLL L"OverrunningRegistry.dll"
#define OVERRUNNING_FILL_PAST_VALUE L"Stand-in Fill Past"
#define OVERRUNNING_OVERWRITE_VALUE L"Stand-in Overwrite"
#define OVERRUNNING_OVERWRITE_BYTE 'X'
/* HangingRegistry.dll: the stand-in QXIntrfu.dll (standins/qxintrfu/) whose calls in the encoder category
 * block for ever where the environment variable says: "count" (the call with a null array), "fill", or "read"
 * (reading a component that has the property HANGING_REGISTRY_MARK). */
#define HANGING_REGISTRY_DLL L"HangingRegistry.dll"
#define HANGING_REGISTRY_VARIABLE L"PELLORVANE_HANGING_REGISTRY"
#define HANGING_REGISTRY_MARK L"Registry Hangs Here"

/* DWORDs that a "hang" class writes on its class key once it blocks: the
 * process that hangs, and the helper process it started (rundll32 running
 * BROKEN_SERVER_HANG_ENTRY with the class in registry form, which blocks too). */
#define BROKEN_SERVER_HUNG_PROCESS_VALUE L"Hung Process"
#define BROKEN_SERVER_HUNG_HELPER_VALUE L"Hung Helper"
#define BROKEN_SERVER_HANG_ENTRY "BrokenServerHang"

/*
 * Named objects of a "hang" class, PREFIX + {clsid} + suffix.  Each blocked
 * process holds its mutex for as long as it lives, so a test sees whether it
 * still runs without trusting a process id that may be reused; both wait for
 * the release event, which a test sets to let them end.
 */
#define BROKEN_SERVER_OBJECT_PREFIX L"Local\\Pellorvane broken server "
#define BROKEN_SERVER_PROCESS_MUTEX_SUFFIX L" process"
#define BROKEN_SERVER_HELPER_MUTEX_SUFFIX L" helper"
#define BROKEN_SERVER_RELEASE_SUFFIX L" release"

#endif
