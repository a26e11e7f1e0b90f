/*
 * regsvr32 over an imported scenario: the classes it lists under
 * STANDIN_FILTER_SCENARIO_CLASSES_KEY are registered for this DLL, and the
 * classes this DLL served before and the scenario does not list are removed,
 * so that one scenario replaces the one before it.  A listed class that
 * another server has is taken over for the replay and given back when it
 * is removed (STANDIN_FILTER_SAVED_CLASSES_KEY).  Also the registry helpers
 * that the fixed classes' registration shares with it.
 */
#ifndef PELLORVANE_SCENARIO_REGISTRATION_H
#define PELLORVANE_SCENARIO_REGISTRATION_H

#include <windows.h>

/* Writes text as the REG_SZ value name (NULL: the default value) of HKLM\subkey, making the key. */
LONG WriteText(const WCHAR *subkey, const WCHAR *name, const WCHAR *text);

/* Which classes a registration keeps when it removes this DLL's others. */
typedef bool (*KeepsClass)(const WCHAR *clsid);

/* How registration speaks: report says why something was not done, note
 * what was done that the machine's owner must know of (a take-over). */
struct RegistrationVoice
{
    void (*report)(const WCHAR *message);
    void (*note)(const WCHAR *message);
};

/* S_FALSE when no scenario is imported (the caller registers its fixed
 * classes); else S_OK, or SELFREG_E_CLASS when some listed class could not
 * be registered (voice.report names each, and why), the others registered. */
HRESULT RegisterScenarioClasses(const WCHAR *dll_path, const RegistrationVoice &voice);

/* Removes every class whose InprocServer32 is dll_path and that keeps does not keep (NULL: all of them),
 * giving back each one a replay took over; returns how many it removed. */
int RemoveClassesServedBy(const WCHAR *dll_path, KeepsClass keeps);

/* Removes the class key, then puts back the registration a replay took it over from, if any. */
void RemoveClass(const WCHAR *clsid);

/* The class's InprocServer32 in server (MAX_PATH units, "" when the class key has none); false without a
 * class key. */
bool ServerOf(const WCHAR *clsid, WCHAR *server);

/* A copy of this DLL, at dll_path or in another folder (a file of the same name), serves a class whose
 * InprocServer32 is server: the kit's own class, which registering takes over. */
bool ServedByCopy(const WCHAR *server, const WCHAR *dll_path);

#endif
