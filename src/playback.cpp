/* QXGetSupportedPlaybackFormat: the formats that the installed decoders declare. */
#include "listing.h"

// Folds two properties of each decoder into one list, in registry order; a property that cannot be
// read as text is skipped without failing the call.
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
    LONG result = OpenListing(decoder_category, &decoders, &list);
    if (result != PELLORVANE_OK)
        return result;

    for (UINT32 i = 0; i < decoders.count; ++i)
    {
        AppendPropertyFormats(decoders.identifiers[i], media_format_property, list);
        // With "mp3,wma" already listed, a value of "wma,wav" adds only "wav", because names
        // already found are skipped.
        AppendPropertyFormats(decoders.identifiers[i], media_format_ex_property, list);
    }

    return HandOverFormatList(&decoders, list, formats);
}
