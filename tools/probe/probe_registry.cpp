/*
 * Defines the two registry functions under the names their callers link against, and passes each
 * call on to a pointer looked up at run time. BindRegistryLibrary must have returned true before
 * either one, or ReadComponentProperty, is called, because the forwarders do not test their
 * pointers.
 */
#include "probe_registry.h"

// Taking the types from the declarations keeps the pointers in step with the functions they stand
// for.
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
    // When both are absent only the first is named; on success *missing_function is left
    // untouched.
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

extern "C" tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                      tagQXVALUETYPE *type, BYTE *buffer,
                                                                      UINT32 size, UINT32 *written)
{
    return bound_retrieve_property(identifier, property, type, buffer, size, written);
}

void ReadComponentProperty(const GUID &identifier, LPCWSTR property, PropertyReading *reading)
{
    // The whole record is reset before the call, so a failed or partial read shows zeros and not
    // the remains of an earlier reading.
    for (WCHAR &unit : reading->value)
        unit = 0;
    reading->type = tagQXVALUETYPE();
    reading->written = 0;
    reading->result = QXRetrieveComponentPropertyValue(identifier, property, &reading->type,
                                                       reinterpret_cast<BYTE *>(reading->value),
                                                       VALUE_BUFFER_BYTES, &reading->written);
    // Both conditions are needed: a successful read of another type leaves bytes in value that are
    // no string.
    reading->is_text = reading->result == QXINTRFC_OK && reading->type == QXVALUETYPE_TEXT;
    /* A text that fills the buffer ends at the buffer, as the library reads it. */
    reading->value[VALUE_BUFFER_CHARS - 1] = 0;
}
