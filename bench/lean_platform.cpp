/*
 * Implements the enumeration, property, heap and COM entry points in memory over two component
 * tables, counting the calls as they come in. Populate has to fill a category first, giving each
 * component an identifier that encodes its category and index. QXEnumComponents hands these
 * identifiers out, and QXRetrieveComponentPropertyValue decodes them to pick a value without a
 * search. The tables and the counts are shared by all callers through registry() and counters().
 */
#include "lean_platform.h"

#include <cstdlib>
#include <cstring>

namespace lean {

namespace {

constexpr uint16_t kIdentifierMark = 0xbe7c;
constexpr UINT32 kDecoderTag = 1;
constexpr UINT32 kEncoderTag = 2;

// An opaque value: it is compared with the handles passed in and never dereferenced.
HANDLE const process_heap = reinterpret_cast<HANDLE>(0x4ea9);

// The loop stops at the first difference or at the end of a, so the last compare holds only if
// both strings end together. "Media Format" against "Media Format Ex" stops at terminator against
// space and gives false.
bool SameText(LPCWSTR a, LPCWSTR b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

/* The two category names are the only ones the library asks for. */
Category *FindCategory(LPCWSTR name)
{
    if (SameText(name, WSTR("CATEGORY_Decoder_Unicode")))
        return &registry().decoders;
    if (SameText(name, WSTR("CATEGORY_Encoder_Unicode")))
        return &registry().encoders;
    return nullptr;
}

/* Identifiers carry their category and index, so a lookup is two compares. */
Category *FindComponent(const GUID &identifier, UINT32 *index)
{
    if (identifier.Data3 != kIdentifierMark)
        return nullptr;
    Category *category = identifier.Data2 == kDecoderTag   ? &registry().decoders
                         : identifier.Data2 == kEncoderTag ? &registry().encoders
                                                           : nullptr;
    // Refuses an index beyond the present population: after repopulating with 10 components, an
    // older identifier with index 10 is unknown.
    if (!category || identifier.Data1 >= category->identifiers.size())
        return nullptr;
    *index = identifier.Data1;
    return category;
}

/* Creation always succeeds and costs the same: one shared, never-freed filter. */
struct LeanFilter final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Nothing is destroyed; the count exists to be matched against creations.
        ++counters().releases;
        return 1;
    }
};

LeanFilter shared_filter;

} // namespace

Registry &registry()
{
    static Registry instance;
    return instance;
}

// Built on first use, so the benchmark program's operator new can count even before main. The
// struct holds plain numbers, so building it allocates nothing and cannot recurse into that
// operator.
Counters &counters()
{
    static Counters instance;
    return instance;
}

void Populate(Category &category, UINT32 count, std::vector<std::u16string> formats,
              std::vector<std::u16string> formats_ex)
{
    // The category is recognised by its address, so it has to be one of the two members of
    // registry(), not a copy.
    const UINT32 tag = &category == &registry().decoders ? kDecoderTag : kEncoderTag;
    category.identifiers.clear();
    for (UINT32 i = 0; i < count; ++i)
        category.identifiers.push_back(
            GUID{i, static_cast<uint16_t>(tag), kIdentifierMark, {0x9a, 0x11, 0xbe, 0x4c, 0, 0, 0, 0}});
    category.formats = std::move(formats);
    category.formats_ex = std::move(formats_ex);
}

} // namespace lean

using namespace lean;

// On entry *count is the capacity, on return the number copied: 10 components and room for 4 give
// 4. An unknown category counts as empty and is no error.
extern "C" enum tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    ++counters().enumerations;
    const Category *found = FindCategory(category);
    const UINT32 size = found ? static_cast<UINT32>(found->identifiers.size()) : 0;
    if (!identifiers)
    {
        *count = size;
        return QXINTRFC_OK;
    }
    const UINT32 filled = size < *count ? size : *count;
    // Also guards the dereference: found is null only when filled is 0.
    if (filled)
        std::memcpy(identifiers, found->identifiers.data(), filled * sizeof(GUID));
    *count = filled;
    return QXINTRFC_OK;
}

extern "C" enum tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                           enum tagQXVALUETYPE *type, BYTE *buffer,
                                                                           UINT32 size, UINT32 *written)
{
    ++counters().reads;
    const tagQXINTRFCRESULT missing = static_cast<tagQXINTRFCRESULT>(0x5102);
    UINT32 index = 0;
    const Category *category = FindComponent(identifier, &index);
    if (!category)
        return static_cast<tagQXINTRFCRESULT>(0x5101);

    const std::vector<std::u16string> *table = SameText(property, WSTR("Media Format"))      ? &category->formats
                                               : SameText(property, WSTR("Media Format Ex")) ? &category->formats_ex
                                                                                              : nullptr;
    // The empty table has to be caught here, because its size is the divisor below.
    if (!table || table->empty())
        return missing;
    // Values repeat through the table: with 8 entries, component 10 gets entry 2.
    const std::u16string &value = (*table)[index % table->size()];
    const size_t bytes = (value.size() + 1) * sizeof(WCHAR);
    const UINT32 stored = static_cast<UINT32>(bytes < size ? bytes : size);
    std::memcpy(buffer, value.c_str(), stored);
    *type = QXVALUETYPE_TEXT;
    *written = stored;
    return QXINTRFC_OK;
}

extern "C" HANDLE WINAPI GetProcessHeap(void)
{
    return process_heap;
}

extern "C" LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (heap != process_heap)
        return nullptr;
    ++counters().heap_allocs;
    // At least one byte is requested, since malloc(0) may return null and look like a failure.
    return flags & HEAP_ZERO_MEMORY ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
}

extern "C" BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID block)
{
    if (heap != process_heap)
        return FALSE;
    ++counters().heap_frees;
    std::free(block);
    return TRUE;
}

extern "C" LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes)
{
    ++counters().task_allocs;
    return std::malloc(bytes ? bytes : 1);
}

extern "C" void WINAPI CoTaskMemFree(LPVOID block)
{
    // Freeing null is allowed and must not be counted, or frees would outnumber allocations.
    if (!block)
        return;
    ++counters().task_frees;
    std::free(block);
}

extern "C" HRESULT WINAPI CoInitialize(LPVOID)
{
    ++counters().inits;
    return S_OK;
}

extern "C" void WINAPI CoUninitialize(void)
{
    ++counters().uninits;
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *object)
{
    ++counters().creations;
    *object = static_cast<IUnknown *>(&shared_filter);
    return S_OK;
}
