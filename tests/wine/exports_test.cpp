/*
 * The DLL as a host's loader sees it: both listings by ordinal are the same
 * functions as by name, nothing else is exported by ordinal, and the
 * version resource says 1.0.0.0.
 */
#include "pellorvane_test.h"

#include <vector>

static void TestOrdinals(HMODULE module)
{
    static const struct
    {
        WORD ordinal;
        const char *name;
    } exports[] = {
        {1, "QXGetSupportedMediaEncoderFormat"},
        {2, "QXGetSupportedPlaybackFormat"},
        {3, NULL},
    };
    for (const auto &entry : exports)
    {
        FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(entry.ordinal));
        if (!entry.name)
        {
            ok(by_ordinal == NULL, "ordinal %u is exported", entry.ordinal);
            continue;
        }
        FARPROC by_name = GetProcAddress(module, entry.name);
        ok(by_name != NULL, "%s is not exported", entry.name);
        ok(by_ordinal == by_name, "ordinal %u is %p, %s is %p", entry.ordinal, reinterpret_cast<void *>(by_ordinal),
           entry.name, reinterpret_cast<void *>(by_name));
    }
}

static void TestVersionResource(const std::wstring &path)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ok(size > 0, "GetFileVersionInfoSizeW failed: %lu", GetLastError());
    if (!size)
        return;
    std::vector<BYTE> data(size);
    ok(GetFileVersionInfoW(path.c_str(), 0, size, data.data()), "GetFileVersionInfoW failed: %lu", GetLastError());

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT fixed_size = 0;
    ok(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixed_size) && fixed,
       "no fixed version information");
    if (fixed)
    {
        ok(fixed->dwSignature == VS_FFI_SIGNATURE, "signature %#lx", fixed->dwSignature);
        ok(fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0, "file version %#lx.%#lx",
           fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        ok(fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0, "product version %#lx.%#lx",
           fixed->dwProductVersionMS, fixed->dwProductVersionLS);
        ok(fixed->dwFileType == VFT_DLL, "file type %lu", fixed->dwFileType);
    }

    /* The strings a host's file properties show, under the first translation. */
    struct Translation
    {
        WORD language, code_page;
    } *translations = NULL;
    UINT translations_size = 0;
    ok(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                      &translations_size) &&
           translations_size >= sizeof(Translation),
       "no translation table (%u bytes)", translations_size);
    if (!translations || translations_size < sizeof(Translation))
        return;
    for (const wchar_t *name : {L"FileVersion", L"ProductVersion"})
    {
        WCHAR query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language, translations->code_page,
                 name);
        wchar_t *text = NULL;
        UINT length = 0;
        ok(VerQueryValueW(data.data(), query, reinterpret_cast<void **>(&text), &length) && text,
           "%s missing", check::Text(query).c_str());
        if (text)
            ok(!wcscmp(text, L"1.0.0.0"), "%s is %s", check::Text(name).c_str(), check::Text(text).c_str());
    }
}

int main()
{
    PellorvaneDll dll = LoadPellorvane();
    if (dll.module)
    {
        TestOrdinals(dll.module);
        TestVersionResource(standin::ProgramDirectory() + L"Pellorvane.dll");
    }
    return check::Finish("exports_test");
}
