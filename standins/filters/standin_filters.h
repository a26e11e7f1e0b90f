/*
 * Stand-in encoding filters: an in-process COM server whose classes are
 * whatever CLSIDs a test registers for it.  README.md beside this file
 * describes the registration.
 */
#ifndef PELLORVANE_STANDIN_FILTERS_H
#define PELLORVANE_STANDIN_FILTERS_H

#include <windows.h>

/* File name of the server DLL. */
#define STANDIN_FILTERS_DLL L"StandinFilters.dll"

/* REG_SZ on HKLM\Software\Classes\CLSID\{clsid}: how objects of the class
 * behave.  Read at every creation. */
#define STANDIN_FILTER_KIND_VALUE L"Stand-in Kind"
#define STANDIN_FILTER_KIND_FILTER L"filter"             /* IUnknown and IBaseFilter (the default) */
#define STANDIN_FILTER_KIND_UNKNOWN_ONLY L"unknown-only" /* IUnknown only: IBaseFilter gives E_NOINTERFACE */
#define STANDIN_FILTER_KIND_FAILING L"failing"           /* creation fails, no object is made */
/* DWORD: the HRESULT a "failing" class returns (E_FAIL when absent or not a failure). */
#define STANDIN_FILTER_RESULT_VALUE L"Stand-in Result"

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
