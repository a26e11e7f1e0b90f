/* QXGetSupportedMediaEncoderFormat: the formats of the encoders whose filter can be created. */
#include "encoder_classes.h"
#include "listing.h"

/* Creation is the whole test: the filter is released unused.  A component
 * without a row in the table is its own filter class. */
static void AppendCreatableEncoderFormats(const GUID &identifier, LPWSTR list)
{
    WCHAR value[VALUE_BUFFER_CHARS];
    if (!ReadTextProperty(identifier, media_format_property, value))
        return;

    const EncoderClass *row = FindEncoderClass(value);
    const CLSID clsid = EncoderFilterClass(identifier, row);

    IUnknown *filter = NULL;
    (void)CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, encoding_filter_iid,
                           reinterpret_cast<void **>(&filter));
    if (!filter)
        return;
    MergeFormatValue(list, value);
    filter->Release();
}

static LONG ListEncoderFormats(LPWSTR *formats)
{
    ComponentList encoders = {};
    LPWSTR list = NULL;
    LONG result = OpenListing(encoder_category, &encoders, &list);
    if (result != PELLORVANE_OK)
        return result;

    for (UINT32 i = 0; i < encoders.count; ++i)
        AppendCreatableEncoderFormats(encoders.identifiers[i], list);

    return HandOverFormatList(&encoders, list, formats);
}

extern "C" LONG __cdecl QXGetSupportedMediaEncoderFormat(LPWSTR *formats)
{
    /* S_OK and S_FALSE both take a reference on the thread's apartment; a
     * thread already in another apartment (RPC_E_CHANGED_MODE) is left as it is. */
    HRESULT init = CoInitialize(NULL);
    LONG result = ListEncoderFormats(formats);
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}
