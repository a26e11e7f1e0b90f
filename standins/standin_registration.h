/*
 * Registration helpers for Windows test programs that run Pellorvane against
 * the stand-ins: components of the stand-in QXIntrfu.dll under a root key of
 * the test's own, and COM classes served by the stand-in filter DLL.
 *
 * Header-only; link advapi32 and ole32 (the CMake target
 * pellorvane_standin_registration does).  Every registration is undone by
 * the destructor of the object that made it, so a test leaves nothing behind.
 * Write calls return the registry's status (ERROR_SUCCESS on success).
 */
#ifndef PELLORVANE_STANDIN_REGISTRATION_H
#define PELLORVANE_STANDIN_REGISTRATION_H

#include <windows.h>
#include <objbase.h>

#include <initializer_list>
#include <string>

#include "qxintrfu_standin.h"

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
 * Tests\<tag>-<process>-<serial>, made the process's current root through
 * QXINTRFU_STANDIN_ROOT.  Children started afterwards inherit it.  The
 * destructor deletes the tree and restores the variable.
 */
class RegistryRoot
{
public:
    explicit RegistryRoot(const wchar_t *tag)
    {
        static LONG serial;
        subkey_ = std::wstring(L"Software\\Pellorvane Tests\\") + tag + L"-" +
                  std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(InterlockedIncrement(&serial));
        path_ = L"HKCU\\" + subkey_;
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
        /* Fails while another test still has a root there, as it should. */
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Pellorvane Tests");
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

} // namespace standin

#endif
