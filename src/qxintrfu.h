/*
 * The two functions that Pellorvane imports from the component registry
 * library QXIntrfu.dll (cdecl, undecorated names).
 *
 * Both enumerations are 32 bits wide.  In C++ they have a fixed underlying
 * type, so any code the registry returns is a valid value of the type.
 */
#ifndef PELLORVANE_QXINTRFU_H
#define PELLORVANE_QXINTRFU_H

#include "platform.h"

#ifdef __cplusplus
enum tagQXINTRFCRESULT : LONG { QXINTRFC_OK = 0 };
enum tagQXVALUETYPE : LONG { QXVALUETYPE_TEXT = 2 };
extern "C" {
#else
typedef enum tagQXINTRFCRESULT { QXINTRFC_OK = 0, QXINTRFC_FORCE_32BIT = 0x7fffffff } tagQXINTRFCRESULT;
typedef enum tagQXVALUETYPE { QXVALUETYPE_TEXT = 2, QXVALUETYPE_FORCE_32BIT = 0x7fffffff } tagQXVALUETYPE;
#endif

/*
 * identifiers == NULL: stores the number of components of category in *count.
 * Otherwise fills at most *count identifiers and leaves in *count how many
 * are valid.
 */
enum tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count);

/* Reads one property of a component into buffer (size bytes). */
enum tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                enum tagQXVALUETYPE *type, BYTE *buffer,
                                                                UINT32 size, UINT32 *written);

#ifdef __cplusplus
}
#endif

#endif
