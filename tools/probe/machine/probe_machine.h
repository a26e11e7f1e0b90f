/*
 * Facts about the machine that the probe gathers without running anyone's
 * code: how a class is registered in each registry view, and what its server
 * file is.
 */
#ifndef PELLORVANE_PROBE_MACHINE_H
#define PELLORVANE_PROBE_MACHINE_H

#include "machine/probe_pe.h"
#include "records/probe_records.h"

/* True in a 32-bit process on 64-bit Windows, where a 64-bit registry view exists beside ours. */
bool RunningUnderWow64(void);

enum
{
    PROBE_CACHED_SERVERS = 256,      /* server files whose facts a run keeps */
    PROBE_CACHED_EXPORT_TABLES = 128, /* imported DLLs whose export tables a run keeps */
};

/*
 * Which file a path named when it was read: its size and when it was last
 * written, which one attribute query gives without opening it.  The same
 * path may name another file later in the run.
 */
struct FileIdentity
{
    DWORD size_high;
    DWORD size_low;
    FILETIME written;
};

/* A server file's facts as read from it, for every class that it serves. */
struct CachedServer
{
    UINT32 last_use; /* 0: the slot is free */
    bool reads_exports;
    FileIdentity identity;
    WCHAR path[PROBE_PATH_CHARS];
    DWORD open_error;
    ServerMachine machine;
    unsigned machine_code;
    WCHAR missing_import[PROBE_NAME_CHARS];
    WCHAR missing_function[PROBE_NAME_CHARS];
};

/* An imported DLL's export table, for every server that imports it. */
struct CachedExportTable
{
    UINT32 last_use; /* 0: the slot is free */
    FileIdentity identity;
    WCHAR path[PROBE_PATH_CHARS];
    bool has_table; /* false: what it exports cannot be told */
    PeExportTable table;
};

/*
 * What a run has read of server files and the DLLs they import, so that each
 * is read once however many classes it serves.  Fixed tables: when one is
 * full, the entry used least recently makes room.  OpenServerFileCache
 * allocates it; CloseServerFileCache frees it with the tables it holds.
 */
struct ServerFileCache
{
    UINT32 clock; /* counts uses, for last_use */
    CachedServer servers[PROBE_CACHED_SERVERS];
    CachedExportTable export_tables[PROBE_CACHED_EXPORT_TABLES];
};

/* An empty cache, or NULL when there is no memory for one (facts are then read for every class). */
ServerFileCache *OpenServerFileCache(void);
void CloseServerFileCache(ServerFileCache *cache);

/*
 * The class's registration as a 32-bit program sees it, or else as a 64-bit
 * one does, and its server file: path, whether it exists, its machine, and
 * the first DLL it imports that is nowhere to be found.  The file's facts
 * come from cache when it holds them for this file (cache may be NULL).
 * The paths are kept in texts.
 */
void GatherServerFacts(const CLSID &clsid, ServerFileCache *cache, TextStore *texts, ServerFacts *facts);

#endif
