/*
 * What the stand-in QXIntrfu.dll adds to the registry library's ABI
 * (src/qxintrfu.h): where it keeps its registrations, the names of its
 * bookkeeping values, its own result codes and its value types.
 * README.md beside this file describes the storage format.
 */
#ifndef QXINTRFU_STANDIN_H
#define QXINTRFU_STANDIN_H

/* Registry path of the root key, "HKLM\..." or "HKCU\..." (the long hive
 * names work too).  Read on every call, so a test can move the stand-in
 * to a root of its own at any time. */
#define QXSTANDIN_ROOT_VARIABLE L"QXINTRFU_STANDIN_ROOT"
#define QXSTANDIN_DEFAULT_ROOT L"HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in"

/* DWORD on a component key: its place in the enumeration (ascending;
 * missing means after every numbered component). */
#define QXSTANDIN_ORDER_VALUE L"Stand-in Order"
/* DWORDs on a category key.  Nonzero: the count call (null array) or the
 * fill call returns this code and changes nothing. */
#define QXSTANDIN_COUNT_RESULT_VALUE L"Stand-in Count Result"
#define QXSTANDIN_FILL_RESULT_VALUE L"Stand-in Fill Result"
/* DWORD on a category key: the fill call stores at most this many
 * identifiers, as if the rest had been unregistered after the count call. */
#define QXSTANDIN_FILL_LIMIT_VALUE L"Stand-in Fill Limit"
/* Value names starting with this belong to the stand-in, never to a component. */
#define QXSTANDIN_VALUE_PREFIX L"Stand-in "
/* DWORDs on a component key, each followed by a space and the property's
 * name ("Stand-in Result Media Format"): how a read of that property ends.
 * Result, nonzero: the read returns this code and copies nothing.  Type and
 * Written: what the read reports in *type and *written, instead of the
 * value's kind and size (with an injected result: instead of leaving them). */
#define QXSTANDIN_PROPERTY_RESULT_VALUE L"Stand-in Result"
#define QXSTANDIN_PROPERTY_TYPE_VALUE L"Stand-in Type"
#define QXSTANDIN_PROPERTY_WRITTEN_VALUE L"Stand-in Written"

/* The stand-in's own failures ("QX" in the high word). */
enum
{
    QXSTANDIN_E_INVALID_ARGUMENT = 0x51580001, /* a required pointer is null */
    QXSTANDIN_E_BAD_ROOT = 0x51580002,         /* the root variable names no HKLM or HKCU path */
    QXSTANDIN_E_REGISTRY = 0x51580003,         /* a registry call failed other than by absence */
    QXSTANDIN_E_OUT_OF_MEMORY = 0x51580004,    /* no memory for the component table */
    QXSTANDIN_E_NO_COMPONENT = 0x51580005,     /* no category holds the identifier */
    QXSTANDIN_E_NO_PROPERTY = 0x51580006,      /* the component has no such property */
    QXSTANDIN_E_BUFFER_TOO_SMALL = 0x51580007  /* the value does not fit; nothing copied */
};

/* tagQXVALUETYPE values the stand-in reports, by registry value kind. */
enum
{
    QXSTANDIN_TYPE_OTHER = 0,           /* REG_NONE and any kind not listed here */
    QXSTANDIN_TYPE_NUMBER = 1,          /* REG_DWORD */
    QXSTANDIN_TYPE_TEXT = 2,            /* REG_SZ */
    QXSTANDIN_TYPE_BYTES = 3,           /* REG_BINARY */
    QXSTANDIN_TYPE_TEXT_LIST = 4,       /* REG_MULTI_SZ */
    QXSTANDIN_TYPE_EXPANDABLE_TEXT = 5, /* REG_EXPAND_SZ, not expanded */
    QXSTANDIN_TYPE_NUMBER64 = 6         /* REG_QWORD */
};

#endif
