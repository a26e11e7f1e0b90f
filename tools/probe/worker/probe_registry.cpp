#include "worker/probe_registry.h"

#include "pellorvane_internal.h"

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

extern "C" tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    return bound_enum_components(category, identifiers, count);
}

/* What the last property read gave besides its value: the library's own read keeps none of it. */
static tagQXINTRFCRESULT last_result;
static tagQXVALUETYPE last_type;
static UINT32 last_written;

extern "C" tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                      tagQXVALUETYPE *type, BYTE *buffer,
                                                                      UINT32 size, UINT32 *written)
{
    last_result = bound_retrieve_property(identifier, property, type, buffer, size, written);
    last_type = *type;
    last_written = *written;
    return last_result;
}

void ReadComponentProperty(const GUID &identifier, LPCWSTR property, PropertyReading *reading)
{
    for (WCHAR &unit : reading->value)
        unit = 0;
    last_result = tagQXINTRFCRESULT();
    last_type = tagQXVALUETYPE();
    last_written = 0;
    /* Once, through the library's own read, so that the walk takes the value exactly as the listing does. */
    reading->is_text = ReadTextProperty(identifier, property, reading->value);
    reading->result = last_result;
    reading->type = last_type;
    reading->written = last_written;
    /* A text that fills the buffer ends at the buffer, as the library reads it. */
    reading->value[VALUE_BUFFER_CHARS - 1] = 0;
}
