/*
 * Makes the platform calls of a listing without using the fetched text, so that their cost can be
 * timed alone. Both public functions pass a visitor to FloorFrame, which fetches the identifiers,
 * calls the visitor for each in order and returns a list buffer that nobody has written to. The
 * playback visitor reads two properties; the encoder visitor reads one, then creates and releases
 * an object, all between CoInitialize and CoUninitialize.
 */
#include "floors.h"

#include "encoder_classes.h"
#include "pellorvane_internal.h"
#include "qxintrfu.h"

namespace {

/* The value is not looked at: the listing's reading of it is its own work. */
bool ReadProperty(const GUID &identifier, LPCWSTR property, WCHAR (&value)[VALUE_BUFFER_CHARS])
{
    tagQXVALUETYPE type = tagQXVALUETYPE();
    UINT32 written = 0;
    const tagQXINTRFCRESULT result = QXRetrieveComponentPropertyValue(
        identifier, property, &type, reinterpret_cast<BYTE *>(value), VALUE_BUFFER_BYTES, &written);
    return result == QXINTRFC_OK && type == QXVALUETYPE_TEXT;
}

/* The two enumeration calls, the identifier array, the format list and a
 * visit of every component. */
template <typename Visit>
LPWSTR FloorFrame(LPCWSTR category, Visit visit)
{
    UINT32 count = 0;
    // The null array asks for the total only. The second call takes count as capacity and
    // overwrites it with the number stored, which then bounds the loop.
    QXEnumComponents(category, NULL, &count);
    GUID *identifiers = static_cast<GUID *>(HeapAlloc(GetProcessHeap(), 0, (count ? count : 1) * sizeof(GUID)));
    QXEnumComponents(category, identifiers, &count);
    LPWSTR list = static_cast<LPWSTR>(CoTaskMemAlloc(FORMAT_LIST_BYTES));
    for (UINT32 i = 0; i < count; ++i)
        visit(i, identifiers[i]);
    HeapFree(GetProcessHeap(), 0, identifiers);
    return list;
}

} // namespace

LPWSTR PlaybackFloor(void)
{
    return FloorFrame(WSTR("CATEGORY_Decoder_Unicode"), [](UINT32, const GUID &identifier) {
        WCHAR value[VALUE_BUFFER_CHARS];
        ReadProperty(identifier, WSTR("Media Format"), value);
        ReadProperty(identifier, WSTR("Media Format Ex"), value);
    });
}

LPWSTR EncoderFloor(const CLSID *classes)
{
    const HRESULT init = CoInitialize(NULL);
    LPWSTR list = FloorFrame(WSTR("CATEGORY_Encoder_Unicode"), [classes](UINT32 i, const GUID &identifier) {
        WCHAR value[VALUE_BUFFER_CHARS];
        if (!ReadProperty(identifier, WSTR("Media Format"), value))
            return;
        IUnknown *filter = NULL;
        (void)CoCreateInstance(classes ? classes[i] : identifier, NULL, CLSCTX_INPROC_SERVER, encoding_filter_iid,
                               reinterpret_cast<void **>(&filter));
        if (filter)
            filter->Release();
    });
    // Only a successful CoInitialize, S_FALSE included, may be balanced by CoUninitialize.
    if (SUCCEEDED(init))
        CoUninitialize();
    return list;
}
