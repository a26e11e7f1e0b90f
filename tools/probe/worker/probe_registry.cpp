#include "worker/probe_registry.h"

#include <string.h>

#include "pellorvane_internal.h"
#include "worker/probe_guard.h"

typedef decltype(&QXEnumComponents) EnumComponentsFunction;
typedef decltype(&QXRetrieveComponentPropertyValue) RetrievePropertyFunction;

/* Bound once at start-up, before the first registry call. */
static EnumComponentsFunction bound_enum_components;
static RetrievePropertyFunction bound_retrieve_property;

bool BindRegistryLibrary(HMODULE registry, const char **missing_function)
{
    /* GetProcAddress gives a generic FARPROC; both ABIs are fixed. */
    bound_enum_components = reinterpret_cast<EnumComponentsFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(registry, "QXEnumComponents")));
    bound_retrieve_property = reinterpret_cast<RetrievePropertyFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(registry, "QXRetrieveComponentPropertyValue")));
    if (!bound_enum_components)
        *missing_function = "QXEnumComponents";
    else if (!bound_retrieve_property)
        *missing_function = "QXRetrieveComponentPropertyValue";
    return bound_enum_components && bound_retrieve_property;
}

/*
 * Memory for a buffer of size bytes that ends where its guard begins, with a
 * page after the guard that faults: what gets past the guard ends the call
 * rather than spoiling the process.  buffer is NULL when there is no memory.
 */
struct GuardedRegion
{
    BYTE *base;
    BYTE *buffer;
    BYTE *guard;
    UINT32 size;
};

static void OpenGuardedRegion(UINT32 size, GuardedRegion *region)
{
    *region = GuardedRegion();
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    SIZE_T page = system.dwPageSize;
    SIZE_T used = static_cast<SIZE_T>(size) + PROBE_GUARD_BYTES;
    if (used < size || used > static_cast<SIZE_T>(-1) - 2 * page)
        return;
    SIZE_T body = (used + page - 1) / page * page;
    BYTE *base = static_cast<BYTE *>(VirtualAlloc(NULL, body + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base)
        return;
    DWORD previous = 0;
    if (!VirtualProtect(base + body, page, PAGE_NOACCESS, &previous))
    {
        VirtualFree(base, 0, MEM_RELEASE);
        return;
    }
    region->base = base;
    region->guard = base + body - PROBE_GUARD_BYTES;
    region->buffer = region->guard - size;
    region->size = size;
    ArmGuard(region->guard, PROBE_GUARD_BYTES);
}

static void CloseGuardedRegion(GuardedRegion *region)
{
    if (region->base)
        VirtualFree(region->base, 0, MEM_RELEASE);
    *region = GuardedRegion();
}

/* What the last fill call did beyond its array. */
static FillCheck last_fill;

extern "C" tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    if (!identifiers)
        return bound_enum_components(category, identifiers, count);
    /* The library's code sized the array by the count call, so its bytes fit in 32 bits. */
    last_fill = FillCheck();
    last_fill.capacity = *count;
    GuardedRegion region;
    OpenGuardedRegion(*count * static_cast<UINT32>(sizeof(GUID)), &region);
    if (!region.buffer)
        return bound_enum_components(category, identifiers, count);
    memcpy(region.buffer, identifiers, region.size);
    tagQXINTRFCRESULT result = bound_enum_components(category, reinterpret_cast<GUID *>(region.buffer), count);
    memcpy(identifiers, region.buffer, region.size);
    last_fill.filled = *count;
    last_fill.bytes_past = static_cast<UINT32>(MeasureGuard(region.guard, PROBE_GUARD_BYTES));
    CloseGuardedRegion(&region);
    return result;
}

LONG EnumerateGuarded(LPCWSTR category, ComponentList *components, FillCheck *fill)
{
    last_fill = FillCheck();
    LONG result = EnumerateCategory(category, components);
    *fill = last_fill;
    return result;
}

/* What the last property read gave besides its value: the library's own read keeps none of it. */
static tagQXINTRFCRESULT last_result;
static tagQXVALUETYPE last_type;
static UINT32 last_written;
static UINT32 last_bytes_past;

/* One region for every read, made at the first: a read costs two copies and a look at the guard. */
static GuardedRegion property_region;

extern "C" tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                      tagQXVALUETYPE *type, BYTE *buffer,
                                                                      UINT32 size, UINT32 *written)
{
    if (!property_region.base)
        OpenGuardedRegion(VALUE_BUFFER_BYTES, &property_region);
    if (!property_region.buffer || size > property_region.size)
        last_result = bound_retrieve_property(identifier, property, type, buffer, size, written);
    else
    {
        /* The buffer the library gets ends where the guard begins, whatever its size. */
        BYTE *guarded = property_region.guard - size;
        memcpy(guarded, buffer, size);
        last_result = bound_retrieve_property(identifier, property, type, guarded, size, written);
        memcpy(buffer, guarded, size);
        last_bytes_past = static_cast<UINT32>(MeasureGuard(property_region.guard, PROBE_GUARD_BYTES));
    }
    last_type = *type;
    last_written = *written;
    return last_result;
}

void ReleaseRegistryGuard(void)
{
    CloseGuardedRegion(&property_region);
}

void ReadComponentProperty(const GUID &identifier, LPCWSTR property, PropertyReading *reading)
{
    for (WCHAR &unit : reading->value)
        unit = 0;
    last_result = tagQXINTRFCRESULT();
    last_type = tagQXVALUETYPE();
    last_written = 0;
    last_bytes_past = 0;
    /* Once, through the library's own read, so that the walk takes the value exactly as the listing does. */
    reading->is_text = ReadTextProperty(identifier, property, reading->value);
    reading->result = last_result;
    reading->type = last_type;
    reading->written = last_written;
    reading->bytes_past = last_bytes_past;
    /* A text that fills the buffer ends at the buffer, as the library reads it. */
    reading->value[VALUE_BUFFER_CHARS - 1] = 0;
}
