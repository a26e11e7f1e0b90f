/*
 * Stand-in of the component registry library QXIntrfu.dll for tests and the
 * demo.  Registrations live in the Windows registry (README.md):
 *   <root>\<category>\{component GUID}\<property> = value
 * The stand-in keeps no state of its own: every call reads the registry.
 */
#include "qxintrfu.h"
#include "qxintrfu_standin.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

// Answers component queries straight from the registry. QXEnumComponents opens the root and the
// category, collects and sorts the GUID-named subkeys and returns their number or their
// identifiers. QXRetrieveComponentPropertyValue looks through the categories for the component's
// key and copies out one value with its type and size. Both go through OpenRoot, and special
// values on the category or component key can replace results, types and sizes. Helpers return a
// LONG status, 0 for success, which Result turns into the public type at the exported functions.
enum { PATH_CHARS = 512, KEY_NAME_CHARS = 256, GUID_CHARS = 39 };

/* The registry path that the stand-in reads, split into hive and subkey. */
struct RootPath
{
    // One of the predefined hive handles, which are not opened here and need no closing.
    HKEY hive;
    WCHAR subkey[PATH_CHARS];
};

// Sorted by order and then by name; identifier is the parsed form of name and is what the caller
// receives.
struct ComponentEntry
{
    DWORD order;
    WCHAR name[GUID_CHARS];
    GUID identifier;
};

// The entries come from the process heap and belong to whoever called CollectComponents. The block
// may have more room than count says, as skipped subkeys leave slots unused.
struct ComponentTable
{
    ComponentEntry *entries;
    DWORD count;
};

static tagQXINTRFCRESULT Result(LONG code)
{
    return static_cast<tagQXINTRFCRESULT>(code);
}

// Moves *text past the prefix only on a match, so several prefixes can be tried in turn on the
// same text. Case is ignored.
static bool TakePrefix(LPCWSTR *text, LPCWSTR prefix)
{
    size_t length = wcslen(prefix);
    if (_wcsnicmp(*text, prefix, length) != 0)
        return false;
    *text += length;
    return true;
}

// The backslash belongs to the prefix: "HKCU\Software\X" gives HKEY_CURRENT_USER and "Software\X",
// while a bare "HKCU" is a bad root.
static LONG ParseRootPath(LPCWSTR text, RootPath *root)
{
    if (TakePrefix(&text, L"HKEY_LOCAL_MACHINE\\") || TakePrefix(&text, L"HKLM\\"))
        root->hive = HKEY_LOCAL_MACHINE;
    else if (TakePrefix(&text, L"HKEY_CURRENT_USER\\") || TakePrefix(&text, L"HKCU\\"))
        root->hive = HKEY_CURRENT_USER;
    else
        return QXSTANDIN_E_BAD_ROOT;
    size_t length = wcslen(text);
    if (length == 0 || length >= PATH_CHARS)
        return QXSTANDIN_E_BAD_ROOT;
    // The extra character is the terminator; the check above leaves room for it.
    wmemcpy(root->subkey, text, length + 1);
    return 0;
}

/* 0 with *key open, or 0 with *key NULL when the key does not exist. */
static LONG OpenExistingKey(HKEY parent, LPCWSTR subkey, HKEY *key)
{
    *key = NULL;
    LONG status = RegOpenKeyExW(parent, subkey, 0, KEY_READ, key);
    if (status == ERROR_FILE_NOT_FOUND)
    {
        *key = NULL;
        // A missing key is not an error, so callers must test both the status and the handle.
        return 0;
    }
    return status == ERROR_SUCCESS ? 0 : QXSTANDIN_E_REGISTRY;
}

/* The root named by the environment, or the default one; *root is NULL
 * when nothing has been registered there yet. */
static LONG OpenRoot(HKEY *root)
{
    *root = NULL;
    WCHAR text[PATH_CHARS];
    DWORD length = GetEnvironmentVariableW(QXSTANDIN_ROOT_VARIABLE, text, PATH_CHARS);
    // When the text does not fit, the returned length is the size needed, terminator included, so
    // it is at least PATH_CHARS.
    if (length >= PATH_CHARS)
        return QXSTANDIN_E_BAD_ROOT;
    RootPath path;
    // A length of 0 means the variable is unset or empty; text must not be read then, as it may
    // not have been filled.
    LONG status = ParseRootPath(length ? text : QXSTANDIN_DEFAULT_ROOT, &path);
    if (status != 0)
        return status;
    return OpenExistingKey(path.hive, path.subkey, root);
}

// After false *value may already be overwritten: a REG_SZ "1" takes 4 bytes with its terminator,
// fits the DWORD and is rejected only by its type. Callers therefore use the value only after
// true.
static bool ReadDword(HKEY key, LPCWSTR name, DWORD *value)
{
    DWORD kind = 0;
    DWORD size = sizeof(*value);
    LONG status = RegQueryValueExW(key, name, NULL, &kind, reinterpret_cast<BYTE *>(value), &size);
    return status == ERROR_SUCCESS && kind == REG_DWORD && size == sizeof(*value);
}

// Needs exactly the given number of digits, at most 8 for 32 bits. A NUL is no digit, so a short
// text fails before the loop can run past its end. "1A" gives 1, then 1 * 16 + 10 = 26.
static bool ParseHex(LPCWSTR text, int digits, unsigned long *value)
{
    unsigned long result = 0;
    for (int i = 0; i < digits; ++i)
    {
        WCHAR unit = text[i];
        unsigned long digit;
        if (unit >= '0' && unit <= '9')
            digit = static_cast<unsigned long>(unit - '0');
        else if (unit >= 'a' && unit <= 'f')
            digit = static_cast<unsigned long>(unit - 'a' + 10);
        else if (unit >= 'A' && unit <= 'F')
            digit = static_cast<unsigned long>(unit - 'A' + 10);
        else
            return false;
        result = result << 4 | digit;
    }
    *value = result;
    return true;
}

/* Only the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". */
static bool ParseRegistryGuid(LPCWSTR text, GUID *guid)
{
    // The length is tested first, so the fixed positions that follow are within the text: 38
    // characters, the closing brace at index 37.
    if (wcslen(text) != GUID_CHARS - 1 || text[0] != '{' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-' || text[37] != '}')
        return false;
    // Where each byte of Data4 starts; the step from 22 to 25 jumps the dash at 24.
    static const int byte_offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    unsigned long data1, data2, data3, octet;
    if (!ParseHex(text + 1, 8, &data1) || !ParseHex(text + 10, 4, &data2) || !ParseHex(text + 15, 4, &data3))
        return false;
    guid->Data1 = data1;
    guid->Data2 = static_cast<unsigned short>(data2);
    guid->Data3 = static_cast<unsigned short>(data3);
    for (int i = 0; i < 8; ++i)
    {
        if (!ParseHex(text + byte_offsets[i], 2, &octet))
            return false;
        guid->Data4[i] = static_cast<unsigned char>(octet);
    }
    return true;
}

// Writes the same 38-character form that ParseRegistryGuid accepts. The hex digits are upper case,
// but registry key names match in either case.
static void FormatRegistryGuid(const GUID &guid, WCHAR (&text)[GUID_CHARS])
{
    _snwprintf(text, GUID_CHARS, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
               guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
               guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    text[GUID_CHARS - 1] = 0;
}

// The name settles equal orders, so the sequence does not depend on how the registry enumerates
// the subkeys.
static bool ComesFirst(const ComponentEntry &a, const ComponentEntry &b)
{
    if (a.order != b.order)
        return a.order < b.order;
    return _wcsicmp(a.name, b.name) < 0;
}

/* The components of one category key in the stand-in's order.  Subkeys
 * whose name is not a GUID in registry form are not components. */
static LONG CollectComponents(HKEY category, ComponentTable *table)
{
    DWORD subkeys = 0;
    if (RegQueryInfoKeyW(category, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL) !=
        ERROR_SUCCESS)
        return QXSTANDIN_E_REGISTRY;
    table->entries = NULL;
    table->count = 0;
    if (subkeys == 0)
        return 0;
    table->entries = static_cast<ComponentEntry *>(HeapAlloc(GetProcessHeap(), 0, subkeys * sizeof(ComponentEntry)));
    if (!table->entries)
        return QXSTANDIN_E_OUT_OF_MEMORY;

    LONG result = 0;
    // The subkey count taken above bounds the loop as well as the array, so keys added meanwhile
    // cannot overrun the block.
    for (DWORD index = 0; index < subkeys && result == 0; ++index)
    {
        // Registry key names have at most 255 characters, so 256 hold any of them with the
        // terminator.
        WCHAR name[KEY_NAME_CHARS];
        DWORD name_chars = KEY_NAME_CHARS;
        LONG status = RegEnumKeyExW(category, index, name, &name_chars, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            break; /* unregistered meanwhile */
        if (status != ERROR_SUCCESS)
        {
            result = QXSTANDIN_E_REGISTRY;
            break;
        }
        // The next free slot is filled in place and claimed only by the increment at the end of
        // the loop; a skipped subkey leaves it to be overwritten.
        ComponentEntry &entry = table->entries[table->count];
        if (!ParseRegistryGuid(name, &entry.identifier))
            continue;
        wmemcpy(entry.name, name, GUID_CHARS);
        HKEY component = NULL;
        result = OpenExistingKey(category, name, &component);
        // On an error the loop condition ends the loop after this continue; a component deleted
        // since the enumeration is just skipped.
        if (result != 0 || !component)
            continue;
        // A component without a usable order value goes behind those with a lower number.
        if (!ReadDword(component, QXSTANDIN_ORDER_VALUE, &entry.order))
            entry.order = 0xffffffffu;
        RegCloseKey(component);
        ++table->count;
    }
    if (result != 0)
    {
        HeapFree(GetProcessHeap(), 0, table->entries);
        table->entries = NULL;
        table->count = 0;
        return result;
    }
    std::sort(table->entries, table->entries + table->count, ComesFirst);
    return 0;
}

// Without identifiers this is the counting call and reports all components; with them *count is
// the array's capacity on entry and the number stored on return.
static LONG EnumerateCategoryKey(HKEY category, GUID *identifiers, UINT32 *count)
{
    DWORD injected = 0;
    // The counting and the filling call have separate injected results, so either can be made to
    // fail alone. A stored 0 injects nothing, and *count stays unchanged when a code is returned.
    if (ReadDword(category, identifiers ? QXSTANDIN_FILL_RESULT_VALUE : QXSTANDIN_COUNT_RESULT_VALUE, &injected) &&
        injected != 0)
        return static_cast<LONG>(injected);

    ComponentTable table;
    LONG result = CollectComponents(category, &table);
    if (result != 0)
        return result;
    UINT32 stored = table.count;
    if (identifiers)
    {
        DWORD limit = 0;
        // The capacity must be read before *count is overwritten. With 5 components, a capacity of
        // 3 and a fill limit of 2, two identifiers are stored and *count becomes 2, still with a
        // result of 0.
        stored = std::min(stored, *count);
        if (ReadDword(category, QXSTANDIN_FILL_LIMIT_VALUE, &limit))
            stored = std::min(stored, static_cast<UINT32>(limit));
        for (UINT32 i = 0; i < stored; ++i)
            identifiers[i] = table.entries[i].identifier;
    }
    *count = stored;
    HeapFree(GetProcessHeap(), 0, table.entries);
    return 0;
}

// A missing root is treated like an unknown category. On the error paths *count is left as the
// caller set it.
extern "C" tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    if (!category || !count)
        return Result(QXSTANDIN_E_INVALID_ARGUMENT);
    HKEY root = NULL;
    LONG result = OpenRoot(&root);
    if (result != 0)
        return Result(result);
    HKEY category_key = NULL;
    if (root)
    {
        result = OpenExistingKey(root, category, &category_key);
        // Closed before the result is looked at, so that the error return does not leak the root.
        RegCloseKey(root);
        if (result != 0)
            return Result(result);
    }
    /* An unknown category has no components. */
    if (!category_key)
    {
        *count = 0;
        return QXINTRFC_OK;
    }
    result = EnumerateCategoryKey(category_key, identifiers, count);
    RegCloseKey(category_key);
    return Result(result);
}

/* The key of the component in the first category (in registry order) that has it. */
static LONG OpenComponent(const GUID &identifier, HKEY *component)
{
    *component = NULL;
    HKEY root = NULL;
    LONG result = OpenRoot(&root);
    // A missing root gives 0 with *component NULL, the same answer as a search that finds nothing.
    if (result != 0 || !root)
        return result;
    WCHAR guid_text[GUID_CHARS];
    FormatRegistryGuid(identifier, guid_text);
    // Ends at the first hit, at an error or after the last category. The key found is left open
    // for the caller to close.
    for (DWORD index = 0; result == 0 && !*component; ++index)
    {
        WCHAR category[KEY_NAME_CHARS];
        DWORD category_chars = KEY_NAME_CHARS;
        LONG status = RegEnumKeyExW(root, index, category, &category_chars, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
        {
            result = QXSTANDIN_E_REGISTRY;
            break;
        }
        HKEY category_key = NULL;
        result = OpenExistingKey(root, category, &category_key);
        // An error stops the loop through its condition, while a category that has vanished lets
        // the search go on.
        if (result != 0 || !category_key)
            continue;
        result = OpenExistingKey(category_key, guid_text, component);
        RegCloseKey(category_key);
    }
    RegCloseKey(root);
    return result;
}

// Kinds without a case, such as REG_NONE, come out as QXSTANDIN_TYPE_OTHER.
static tagQXVALUETYPE ValueType(DWORD kind)
{
    LONG type = QXSTANDIN_TYPE_OTHER;
    switch (kind)
    {
    case REG_DWORD: type = QXSTANDIN_TYPE_NUMBER; break;
    case REG_SZ: type = QXSTANDIN_TYPE_TEXT; break;
    case REG_BINARY: type = QXSTANDIN_TYPE_BYTES; break;
    case REG_MULTI_SZ: type = QXSTANDIN_TYPE_TEXT_LIST; break;
    case REG_EXPAND_SZ: type = QXSTANDIN_TYPE_EXPANDABLE_TEXT; break;
    case REG_QWORD: type = QXSTANDIN_TYPE_NUMBER64; break;
    }
    return static_cast<tagQXVALUETYPE>(type);
}

static bool IsTextKind(DWORD kind)
{
    return kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ;
}

/*
 * Copies the value into buffer only when it fits whole: a text is never
 * shortened.  Texts are handed out NUL-terminated even when the registry
 * holds them without a terminator.
 */
static LONG ReadProperty(HKEY component, LPCWSTR property, tagQXVALUETYPE *type, BYTE *buffer, UINT32 size,
                         UINT32 *written)
{
    BYTE *value = NULL;
    DWORD kind = REG_NONE;
    DWORD stored = 0;
    // Starts as ERROR_MORE_DATA only to let the loop begin. If the value still outgrows its block
    // on the fourth attempt, the read ends as QXSTANDIN_E_REGISTRY.
    LONG status = ERROR_MORE_DATA;
    /* A value that grows between the size query and the read is read again. */
    for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt)
    {
        HeapFree(GetProcessHeap(), 0, value);
        value = NULL;
        // Also sets stored back to the current size, which the allocation and the second query
        // rely on.
        status = RegQueryValueExW(component, property, NULL, &kind, NULL, &stored);
        if (status != ERROR_SUCCESS)
            break;
        /* Room for a terminator the registry may lack, and an odd byte's pad. */
        value = static_cast<BYTE *>(HeapAlloc(GetProcessHeap(), 0, stored + 3));
        if (!value)
            return QXSTANDIN_E_OUT_OF_MEMORY;
        status = RegQueryValueExW(component, property, NULL, &kind, value, &stored);
    }
    LONG result = 0;
    if (status == ERROR_FILE_NOT_FOUND)
        result = QXSTANDIN_E_NO_PROPERTY;
    else if (status != ERROR_SUCCESS)
        result = QXSTANDIN_E_REGISTRY;
    if (result != 0)
    {
        HeapFree(GetProcessHeap(), 0, value);
        return result;
    }

    if (IsTextKind(kind))
    {
        // The worst case uses all 3 spare bytes: 5 stored bytes are padded to 6, and if the last
        // unit is then not NUL the terminator makes 8.
        if (stored % sizeof(WCHAR))
            value[stored++] = 0;
        // Starts as nonzero so that a text of 0 bytes gets a terminator too and is handed out as 2
        // bytes.
        WCHAR last = 1;
        if (stored >= sizeof(WCHAR))
            memcpy(&last, value + stored - sizeof(WCHAR), sizeof(WCHAR));
        if (last != 0)
        {
            value[stored++] = 0;
            value[stored++] = 0;
        }
    }
    *type = ValueType(kind);
    *written = stored;
    // Type and size are already set at this point, so a caller whose buffer is too small learns
    // how much to provide.
    if (stored <= size)
        memcpy(buffer, value, stored);
    else
        result = QXSTANDIN_E_BUFFER_TOO_SMALL;
    HeapFree(GetProcessHeap(), 0, value);
    return result;
}

/* The DWORD "Stand-in <what> <property>" of the component; false when absent or the name is too long. */
static bool ReadPropertyDword(HKEY component, LPCWSTR what, LPCWSTR property, DWORD *value)
{
    WCHAR name[KEY_NAME_CHARS];
    int length = _snwprintf(name, KEY_NAME_CHARS, L"%ls %ls", what, property);
    // _snwprintf gives a negative number when the name is cut, and exactly KEY_NAME_CHARS when it
    // fits without room for the terminator; neither name can be used.
    if (length < 0 || length >= KEY_NAME_CHARS)
        return false;
    return ReadDword(component, name, value);
}

/* The read with the component's injected result, type and size for this property, if any. */
static LONG ReadPropertyAsRegistered(HKEY component, LPCWSTR property, tagQXVALUETYPE *type, BYTE *buffer,
                                     UINT32 size, UINT32 *written)
{
    DWORD injected = 0, reported_type = 0, reported_written = 0;
    bool has_type = ReadPropertyDword(component, QXSTANDIN_PROPERTY_TYPE_VALUE, property, &reported_type);
    bool has_written = ReadPropertyDword(component, QXSTANDIN_PROPERTY_WRITTEN_VALUE, property, &reported_written);
    LONG result = 0;
    // An injected result skips the real read: the buffer stays untouched, and type and size are
    // set only if values for them are registered.
    if (ReadPropertyDword(component, QXSTANDIN_PROPERTY_RESULT_VALUE, property, &injected) && injected != 0)
        result = static_cast<LONG>(injected);
    else
    {
        result = ReadProperty(component, property, type, buffer, size, written);
        /* Only a read that reported a type and a size has them replaced. */
        if (result != 0 && result != QXSTANDIN_E_BUFFER_TOO_SMALL)
            return result;
    }
    // Applies after an injected result, a successful read and a buffer that was too small alike;
    // the bytes already copied stay as they are.
    if (has_type)
        *type = static_cast<tagQXVALUETYPE>(reported_type);
    if (has_written)
        *written = reported_written;
    return result;
}

extern "C" tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                      tagQXVALUETYPE *type, BYTE *buffer,
                                                                      UINT32 size, UINT32 *written)
{
    // A NULL buffer is accepted with size 0, which lets a caller ask for the type and size alone.
    if (!property || !type || !written || (!buffer && size))
        return Result(QXSTANDIN_E_INVALID_ARGUMENT);
    /* The stand-in's bookkeeping values are no properties. */
    if (_wcsnicmp(property, QXSTANDIN_VALUE_PREFIX, wcslen(QXSTANDIN_VALUE_PREFIX)) == 0)
        return Result(QXSTANDIN_E_NO_PROPERTY);
    HKEY component = NULL;
    LONG result = OpenComponent(identifier, &component);
    if (result != 0)
        return Result(result);
    // The search itself went well here, so a component that no category holds needs its own code.
    if (!component)
        return Result(QXSTANDIN_E_NO_COMPONENT);
    result = ReadPropertyAsRegistered(component, property, type, buffer, size, written);
    RegCloseKey(component);
    return Result(result);
}
