/*
 * A registry library whose enumeration faults (an access violation), for
 * the MSVC-ABI host's test: the host must report the fault through its
 * registered exception handler, which the system calls only if the image's
 * table of safe handlers lists it.
 */
#include "qxintrfu.h"

enum tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    (void)category;
    (void)identifiers;
    (void)count;
    *(volatile UINT32 *)0 = 0;
    return QXINTRFC_OK;
}

enum tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                enum tagQXVALUETYPE *type, BYTE *buffer,
                                                                UINT32 size, UINT32 *written)
{
    (void)identifier;
    (void)property;
    (void)type;
    (void)buffer;
    (void)size;
    (void)written;
    *(volatile UINT32 *)0 = 0;
    return QXINTRFC_OK;
}
