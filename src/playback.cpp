/* QXGetSupportedPlaybackFormat: the formats that the installed decoders declare. */
#include "pellorvane.h"
#include "pellorvane_internal.h"

extern "C" LONG __cdecl QXGetSupportedPlaybackFormat(LPWSTR *formats)
{
    ComponentList decoders = {};
    LONG result = EnumerateCategory(WSTR("CATEGORY_Decoder_Unicode"), &decoders);
    if (result != 0)
        return result;

    LPWSTR list = AllocateFormatList();
    if (!list)
    {
        ReleaseComponentList(&decoders);
        return PELLORVANE_E_OUTOFMEMORY;
    }

    for (UINT32 i = 0; i < decoders.count; ++i)
    {
        AppendPropertyFormats(decoders.identifiers[i], WSTR("Media Format"), list);
        AppendPropertyFormats(decoders.identifiers[i], WSTR("Media Format Ex"), list);
    }

    ReleaseComponentList(&decoders);
    *formats = list;
    return PELLORVANE_OK;
}
