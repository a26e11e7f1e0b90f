/*
 * The probe's access to the component registry library.
 *
 * The probe binds at run time to the very QXIntrfu.dll module that
 * Pellorvane.dll imported, so a missing registry library is a message and
 * not a loader failure.  It defines QXEnumComponents and
 * QXRetrieveComponentPropertyValue itself as forwarders to that module, which
 * lets it build the library's own registry and merge code
 * unchanged and recreate the lists exactly as the DLL does.
 */
#ifndef PELLORVANE_PROBE_REGISTRY_H
#define PELLORVANE_PROBE_REGISTRY_H

#include "records/probe_records.h"

/*
 * Looks both functions up in the loaded registry library.  When one is
 * missing returns false and names it in *missing_function; nothing may call
 * the registry then.
 */
bool BindRegistryLibrary(HMODULE registry, const char **missing_function);

/*
 * The library's own enumeration into *components (released with
 * ReleaseComponentList), and what its fill call did to the identifier array.
 * The registry library writes every buffer the probe hands it into a copy
 * with a guard after it (probe_guard.h), which goes back to the library's
 * code as the library's buffer would have come back, had nothing been
 * written past it.
 */
LONG EnumerateGuarded(LPCWSTR category, ComponentList *components, FillCheck *fill);

/* One property read as the library makes it, keeping whatever came back. */
void ReadComponentProperty(const GUID &identifier, LPCWSTR property, PropertyReading *reading);

/* Frees the guarded property buffer, which the reads keep from one to the next. */
void ReleaseRegistryGuard(void);

#endif
