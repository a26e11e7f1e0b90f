/*
 * Registration helpers for Windows test programs that run Pellorvane against
 * the stand-ins: components of the stand-in QXIntrfu.dll under a root key of
 * the test's own, and COM classes served by the stand-in filter DLL.
 *
 * Header-only; link advapi32 and ole32 (the CMake target
 * pellorvane_standin_registration does).  Every registration is undone by
 * the destructor of the object that made it, so a test leaves nothing behind.
 * Write calls return the registry's status (ERROR_SUCCESS on success).
 *
 * COM classes are registered machine-wide in the prefix (Wine 8 does not
 * see per-user in-process servers), so tests that register the fixed CLSIDs
 * of Pellorvane's encoder class table must hold the CTest RESOURCE_LOCK
 * "pellorvane_encoder_class_table"; fresh CLSIDs need no lock.
 */
#ifndef PELLORVANE_STANDIN_REGISTRATION_H
#define PELLORVANE_STANDIN_REGISTRATION_H

#include <windows.h>
#include <objbase.h>

#include <initializer_list>
#include <string>

#include "qxintrfu_standin.h"
#include "standin_filters.h"

namespace standin
{

/* The registry categories that Pellorvane reads. */
inline constexpr wchar_t decoder_category[] = L"CATEGORY_Decoder_Unicode";
inline constexpr wchar_t encoder_category[] = L"CATEGORY_Encoder_Unicode";

inline std::wstring GuidText(const GUID &guid)
{
    WCHAR text[40];
    return StringFromGUID2(guid, text, 40) ? std::wstring(text) : std::wstring();
}

inline GUID NewGuid()
{
    GUID guid = {};
    CoCreateGuid(&guid);
    return guid;
}

inline LONG WriteValue(HKEY hive, const std::wstring &subkey, const wchar_t *name, DWORD kind, const void *data,
                       DWORD size)
{
    HKEY key = NULL;
    LONG status = RegCreateKeyExW(hive, subkey.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExW(key, name, 0, kind, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
    return status;
}

inline LONG WriteText(HKEY hive, const std::wstring &subkey, const wchar_t *name, const std::wstring &text)
{
    return WriteValue(hive, subkey, name, REG_SZ, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline LONG WriteDword(HKEY hive, const std::wstring &subkey, const wchar_t *name, DWORD value)
{
    return WriteValue(hive, subkey, name, REG_DWORD, &value, sizeof(value));
}

inline LONG DeleteValue(HKEY hive, const std::wstring &subkey, const wchar_t *name)
{
    HKEY key = NULL;
    LONG status = RegOpenKeyExW(hive, subkey.c_str(), 0, KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegDeleteValueW(key, name);
    RegCloseKey(key);
    return status;
}

/* One text property of a component. */
struct Property
{
    const wchar_t *name;
    std::wstring text;
};

/*
 * A fresh root key for the stand-in registry, HKCU\Software\Pellorvane
 * Test <tag>-<process>-<serial>, made the process's current root through
 * QXINTRFU_STANDIN_ROOT.  Children started afterwards inherit it.  The
 * destructor deletes the tree and restores the variable.  Roots share no
 * parent of their own: deleting one while another test creates its keys
 * could take the parent from under that test's key creation.
 */
class RegistryRoot
{
public:
    explicit RegistryRoot(const wchar_t *tag)
    {
        static LONG serial;
        subkey_ = std::wstring(L"Software\\Pellorvane Test ") + tag + L"-" +
                  std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(InterlockedIncrement(&serial));
        path_ = L"HKCU\\" + subkey_;
        /* Wine hands out process ids again soon: a root that a test killed at
         * its timeout left under this name would add its components to ours. */
        RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, subkey_.c_str());
        WCHAR previous[512];
        DWORD length = GetEnvironmentVariableW(QXSTANDIN_ROOT_VARIABLE, previous, 512);
        had_previous_ = length > 0 && length < 512;
        if (had_previous_)
            previous_ = previous;
        SetEnvironmentVariableW(QXSTANDIN_ROOT_VARIABLE, path_.c_str());
    }

    ~RegistryRoot()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, subkey_.c_str());
        SetEnvironmentVariableW(QXSTANDIN_ROOT_VARIABLE, had_previous_ ? previous_.c_str() : NULL);
    }

    RegistryRoot(const RegistryRoot &) = delete;
    RegistryRoot &operator=(const RegistryRoot &) = delete;

    /* The value QXINTRFU_STANDIN_ROOT holds, for a child process's environment. */
    const std::wstring &path() const { return path_; }

    std::wstring CategoryKey(const wchar_t *category) const { return subkey_ + L"\\" + category; }
    std::wstring ComponentKey(const wchar_t *category, const GUID &component) const
    {
        return CategoryKey(category) + L"\\" + GuidText(component);
    }

    /* Registers a component with its place in the order and its text properties. */
    LONG AddComponent(const wchar_t *category, const GUID &component, DWORD order,
                      std::initializer_list<Property> properties = {}) const
    {
        LONG status = SetOrder(category, component, order);
        for (const Property &property : properties)
            if (status == ERROR_SUCCESS)
                status = SetText(category, component, property.name, property.text);
        return status;
    }

    LONG SetOrder(const wchar_t *category, const GUID &component, DWORD order) const
    {
        return WriteDword(HKEY_CURRENT_USER, ComponentKey(category, component), QXSTANDIN_ORDER_VALUE, order);
    }

    LONG SetText(const wchar_t *category, const GUID &component, const wchar_t *property,
                 const std::wstring &text) const
    {
        return WriteText(HKEY_CURRENT_USER, ComponentKey(category, component), property, text);
    }

    /* A property of any registry kind, for values that are not type 2. */
    LONG SetValue(const wchar_t *category, const GUID &component, const wchar_t *property, DWORD kind,
                  const void *data, DWORD size) const
    {
        return WriteValue(HKEY_CURRENT_USER, ComponentKey(category, component), property, kind, data, size);
    }

    LONG RemoveComponent(const wchar_t *category, const GUID &component) const
    {
        std::wstring key = ComponentKey(category, component);
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        return RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }

    /* Failure injection: nonzero makes the count call / the fill call return code. */
    LONG SetCountResult(const wchar_t *category, DWORD code) const
    {
        return WriteDword(HKEY_CURRENT_USER, CategoryKey(category), QXSTANDIN_COUNT_RESULT_VALUE, code);
    }
    LONG SetFillResult(const wchar_t *category, DWORD code) const
    {
        return WriteDword(HKEY_CURRENT_USER, CategoryKey(category), QXSTANDIN_FILL_RESULT_VALUE, code);
    }
    /* The fill call stores at most limit identifiers. */
    LONG SetFillLimit(const wchar_t *category, DWORD limit) const
    {
        return WriteDword(HKEY_CURRENT_USER, CategoryKey(category), QXSTANDIN_FILL_LIMIT_VALUE, limit);
    }
    LONG ClearFailures(const wchar_t *category) const
    {
        std::wstring key = CategoryKey(category);
        DeleteValue(HKEY_CURRENT_USER, key, QXSTANDIN_COUNT_RESULT_VALUE);
        DeleteValue(HKEY_CURRENT_USER, key, QXSTANDIN_FILL_RESULT_VALUE);
        DeleteValue(HKEY_CURRENT_USER, key, QXSTANDIN_FILL_LIMIT_VALUE);
        return ERROR_SUCCESS;
    }

    /* Unregisters every component of the category and its failure values. */
    LONG ClearCategory(const wchar_t *category) const
    {
        std::wstring key = CategoryKey(category);
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        return RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }

private:
    std::wstring subkey_;
    std::wstring path_;
    std::wstring previous_;
    bool had_previous_ = false;
};

/* The directory of the running program, with a trailing backslash. */
inline std::wstring ProgramDirectory()
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring directory(path, length < MAX_PATH ? length : 0);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

/* Where the test programs keep the stand-in filter DLL: beside themselves. */
inline std::wstring FiltersDllPath()
{
    return ProgramDirectory() + STANDIN_FILTERS_DLL;
}

enum class FilterKind
{
    filter,       /* creatable with IBaseFilter */
    unknown_only, /* created, but without IBaseFilter: E_NOINTERFACE */
    failing       /* creation fails with the given HRESULT */
};

/* True when the class is registered with some other server than the stand-in
 * filter DLL: a real filter, which a test must not overwrite. */
inline bool RegisteredElsewhere(const std::wstring &clsid_key)
{
    WCHAR server[MAX_PATH] = L"";
    DWORD size = sizeof(server) - sizeof(WCHAR);
    LONG status = RegGetValueW(HKEY_LOCAL_MACHINE, (clsid_key + L"\\InprocServer32").c_str(), NULL,
                               RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, NULL, server, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    const size_t name_length = wcslen(STANDIN_FILTERS_DLL);
    size_t length = wcslen(server);
    return status != ERROR_SUCCESS || length < name_length ||
           _wcsicmp(server + length - name_length, STANDIN_FILTERS_DLL) != 0;
}

/* Removes a stand-in registration of clsid left over by a crashed test;
 * a class registered with another server is left alone. */
inline void RemoveLeftoverFilterClass(const CLSID &clsid)
{
    std::wstring key = L"Software\\Classes\\CLSID\\" + GuidText(clsid);
    if (RegisteredElsewhere(key))
        return;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
}

/*
 * Registers clsid as a class of the stand-in filter DLL under
 * HKLM\Software\Classes\CLSID (InprocServer32, ThreadingModel "Both") and
 * removes the whole CLSID key again on destruction.  The DLL at dll_path
 * is what COM loads; read its counters through the same path.  A class
 * that another server is registered for is left alone: status() then
 * gives ERROR_ALREADY_EXISTS.  A stand-in registration left over by a
 * crashed test is replaced.
 */
class FilterClassRegistration
{
public:
    FilterClassRegistration(const CLSID &clsid, FilterKind kind = FilterKind::filter, HRESULT failure = E_FAIL,
                            const std::wstring &dll_path = FiltersDllPath())
        : key_(L"Software\\Classes\\CLSID\\" + GuidText(clsid))
    {
        static const wchar_t *const kind_names[] = {STANDIN_FILTER_KIND_FILTER, STANDIN_FILTER_KIND_UNKNOWN_ONLY,
                                                    STANDIN_FILTER_KIND_FAILING};
        if (RegisteredElsewhere(key_))
        {
            status_ = ERROR_ALREADY_EXISTS;
            return;
        }
        owned_ = true;
        Remove();
        status_ = WriteText(HKEY_LOCAL_MACHINE, key_, NULL, L"Pellorvane stand-in encoding filter");
        if (status_ == ERROR_SUCCESS)
            status_ = WriteText(HKEY_LOCAL_MACHINE, key_, STANDIN_FILTER_KIND_VALUE,
                                kind_names[static_cast<int>(kind)]);
        if (status_ == ERROR_SUCCESS && kind == FilterKind::failing)
            status_ = WriteDword(HKEY_LOCAL_MACHINE, key_, STANDIN_FILTER_RESULT_VALUE, static_cast<DWORD>(failure));
        if (status_ == ERROR_SUCCESS)
            status_ = WriteText(HKEY_LOCAL_MACHINE, key_ + L"\\InprocServer32", NULL, dll_path);
        if (status_ == ERROR_SUCCESS)
            status_ = WriteText(HKEY_LOCAL_MACHINE, key_ + L"\\InprocServer32", L"ThreadingModel", L"Both");
    }

    ~FilterClassRegistration()
    {
        if (owned_)
            Remove();
    }

    FilterClassRegistration(const FilterClassRegistration &) = delete;
    FilterClassRegistration &operator=(const FilterClassRegistration &) = delete;

    /* ERROR_SUCCESS when every value was written. */
    LONG status() const { return status_; }

private:
    void Remove() const
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
    }

    std::wstring key_;
    LONG status_ = ERROR_SUCCESS;
    bool owned_ = false;
};

/*
 * The stand-in filter DLL as COM loads it, for its object counters.  Loading
 * it here keeps it mapped while COM loads and unloads it, so the counters
 * live as long as this object.
 */
class FilterCounters
{
public:
    explicit FilterCounters(const std::wstring &dll_path = FiltersDllPath())
        : module_(LoadLibraryW(dll_path.c_str())),
          get_counts_(module_ ? reinterpret_cast<PFN_StandinFiltersGetCounts>(
                                    reinterpret_cast<void (*)()>(GetProcAddress(module_, STANDIN_FILTERS_GET_COUNTS)))
                              : NULL)
    {
    }
    ~FilterCounters()
    {
        if (module_)
            FreeLibrary(module_);
    }
    FilterCounters(const FilterCounters &) = delete;
    FilterCounters &operator=(const FilterCounters &) = delete;

    bool loaded() const { return get_counts_ != NULL; }
    /* Of one class, or of all when clsid is NULL; -1 when the DLL is missing. */
    LONG Live(const CLSID *clsid = NULL) const { return Count(clsid, true); }
    LONG Created(const CLSID *clsid = NULL) const { return Count(clsid, false); }

private:
    LONG Count(const CLSID *clsid, bool live) const
    {
        LONG live_count = -1, created_count = -1;
        if (get_counts_)
            get_counts_(clsid, &live_count, &created_count);
        return live ? live_count : created_count;
    }

    HMODULE module_;
    PFN_StandinFiltersGetCounts get_counts_;
};

} // namespace standin

#endif
