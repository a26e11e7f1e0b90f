/*
 * Stand-in encoding filters: an in-process COM server whose classes are
 * whatever CLSIDs a test registers for it.  README.md beside this file
 * describes the registration.
 */
#ifndef PELLORVANE_STANDIN_FILTERS_H
#define PELLORVANE_STANDIN_FILTERS_H

#include <windows.h>

/* File names of the server DLL: the one the tests register classes for, and
 * the same code as the test kit ships it, which registers its own classes. */
#define STANDIN_FILTERS_DLL L"StandinFilters.dll"
#define STANDIN_TEST_FILTERS_DLL L"PellorvaneTestFilters.dll"

/* REG_SZ on HKLM\Software\Classes\CLSID\{clsid}: how objects of the class
 * behave.  Read at every creation. */
#define STANDIN_FILTER_KIND_VALUE L"Stand-in Kind"
#define STANDIN_FILTER_KIND_FILTER L"filter"             /* IUnknown and IBaseFilter (the default) */
#define STANDIN_FILTER_KIND_UNKNOWN_ONLY L"unknown-only" /* IUnknown only: IBaseFilter gives E_NOINTERFACE */
#define STANDIN_FILTER_KIND_FAILING L"failing"           /* creation fails, no object is made */
#define STANDIN_FILTER_KIND_CRASH L"crash"               /* creation writes through a null pointer */
#define STANDIN_FILTER_KIND_HANG L"hang"                 /* creation blocks (BlockUntilReleased, standin_com.h) */
#define STANDIN_FILTER_KIND_EXIT L"exit"                 /* creation ends the process with its exit code */
/* creation answers S_OK with an object for whatever interface was asked, which then refuses IBaseFilter
 * (E_NOINTERFACE) when asked for it: a class that claims to be a filter and is something else */
#define STANDIN_FILTER_KIND_NOT_A_FILTER L"not-a-filter"
/* DWORD: the HRESULT a "failing" class returns, any code, without an object (E_FAIL when absent). */
#define STANDIN_FILTER_RESULT_VALUE L"Stand-in Result"
/* DWORD: the exception a "crash" class raises (a real access violation when absent or 0xC0000005). */
#define STANDIN_FILTER_EXCEPTION_VALUE L"Stand-in Exception"
/* DWORD: milliseconds a creation of any kind sleeps before it does what its kind says (none when absent). */
#define STANDIN_FILTER_DELAY_VALUE L"Stand-in Delay"
/* DWORD: the exit code of an "exit" class (required). */
#define STANDIN_FILTER_EXIT_CODE_VALUE L"Stand-in Exit Code"
/* What a creation returns when the class's values cannot be read: a kind
 * that is not one of the above or not REG_SZ, a code that is not a DWORD,
 * an "exit" class without its code.  FACILITY_ITF, "PF" in the low word. */
#define STANDIN_FILTER_E_BAD_BEHAVIOUR ((HRESULT)0x80045046L)

/*
 * A scenario's classes: HKLM\Software\Pellorvane Test Filters\Classes\{clsid},
 * each holding the values above.  While the Classes key exists,
 * DllRegisterServer registers exactly these classes and no fixed one, and
 * a creation takes the class's behaviour from here before the CLSID key.
 */
#define STANDIN_FILTER_SCENARIO_KEY L"Software\\Pellorvane Test Filters"
#define STANDIN_FILTER_SCENARIO_CLASSES_KEY L"Software\\Pellorvane Test Filters\\Classes"

/*
 * A class of another server that a scenario lists: registering takes it
 * over for the replay after copying its whole class key to
 * HKLM\Software\Pellorvane Test Filters Saved Classes\{clsid}, and
 * removing it (regsvr32 /u, or a scenario that no longer lists it) copies
 * the key back.  Outside STANDIN_FILTER_SCENARIO_KEY: the next scenario's
 * import deletes that key, and the saved classes must outlive it.
 */
#define STANDIN_FILTER_SAVED_CLASSES_KEY L"Software\\Pellorvane Test Filters Saved Classes"

/*
 * The classes that DllRegisterServer writes besides the three of Pellorvane's
 * encoder class table (mp3, wma, wav; all created): encoder components are
 * registered under these identifiers to get each outcome.
 */
#define STANDIN_TEST_CLASS_OWN_1 L"{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E501}"       /* created */
#define STANDIN_TEST_CLASS_OWN_2 L"{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E502}"       /* created */
#define STANDIN_TEST_CLASS_OWN_3 L"{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E503}"       /* created */
#define STANDIN_TEST_CLASS_FAILING L"{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E510}"     /* creation fails: E_FAIL */
#define STANDIN_TEST_CLASS_NOT_A_FILTER L"{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E511}" /* no IBaseFilter */
#define STANDIN_TEST_CLASS_CRASH L"{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E512}"       /* creation crashes */
#define STANDIN_TEST_CLASS_HANG L"{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E513}"        /* creation hangs */

/*
 * Objects of clsid (of every class when clsid is NULL) alive now and made
 * since the DLL was loaded.  Either out-pointer may be NULL.  The first
 * STANDIN_FILTER_TRACKED_CLASSES classes created are counted one by one;
 * later ones only in the totals (a query for them gives 0).
 */
enum { STANDIN_FILTER_TRACKED_CLASSES = 64 };
typedef void(__cdecl *PFN_StandinFiltersGetCounts)(const CLSID *clsid, LONG *live, LONG *created);
#define STANDIN_FILTERS_GET_COUNTS "StandinFiltersGetCounts"

#endif
