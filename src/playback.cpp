/* QXGetSupportedPlaybackFormat: the formats that the installed decoders declare. */
#include "listing.h"

void AppendPropertyFormats(const GUID &identifier, LPCWSTR property, LPWSTR list)
{
    WCHAR value[VALUE_BUFFER_CHARS];
    if (ReadTextProperty(identifier, property, value))
        MergeFormatValue(list, value);
}

extern "C" LONG __cdecl QXGetSupportedPlaybackFormat(LPWSTR *formats)
{
    ComponentList decoders = {};
    LPWSTR list = NULL;
    LONG result = OpenListing(WSTR("CATEGORY_Decoder_Unicode"), &decoders, &list);
    if (result != PELLORVANE_OK)
        return result;

    for (UINT32 i = 0; i < decoders.count; ++i)
    {
        AppendPropertyFormats(decoders.identifiers[i], WSTR("Media Format"), list);
        AppendPropertyFormats(decoders.identifiers[i], WSTR("Media Format Ex"), list);
    }

    return HandOverFormatList(&decoders, list, formats);
}
