/*
 * The DLL as a host's loader sees it: both listings by ordinal are the same
 * functions as by name, nothing else is exported by ordinal, and the
 * version resource says 1.0.0.0.  exports_test PROGRAM reads PROGRAM's
 * version resource instead, which names an application: the probe's.
 */
#include "pellorvane_test.h"

#include <vector>

// Checks each ordinal against the address found by name. A NULL name marks an ordinal that must
// not resolve, which ends that entry's checks.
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
        // MAKEINTRESOURCEA puts the ordinal in the low word of the pointer, which GetProcAddress
        // takes as a number and not as a string.
        FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(entry.ordinal));
        if (!entry.name)
        {
            ok(by_ordinal == NULL, "ordinal %u is exported", entry.ordinal);
            continue;
        }
        FARPROC by_name = GetProcAddress(module, entry.name);
        ok(by_name != NULL, "%s is not exported", entry.name);
        // Equal addresses prove that both ways lead to the same function; two swapped ordinals
        // would resolve but fail here.
        ok(by_ordinal == by_name, "ordinal %u is %p, %s is %p", entry.ordinal, reinterpret_cast<void *>(by_ordinal),
           entry.name, reinterpret_cast<void *>(by_name));
    }
}

// The parts of the version resource that differ between the DLL and the probe; the version numbers
// are the same for both and stand in TestVersionResource.
struct ExpectedVersion
{
    DWORD file_type;
    const wchar_t *original_name;
};

// Reads the resource from the file at path, then checks the fixed block and the strings. It stops
// early when a part that the later queries depend on is absent.
static void TestVersionResource(const std::wstring &path, const ExpectedVersion &expected)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ok(size > 0, "GetFileVersionInfoSizeW failed: %lu", GetLastError());
    if (!size)
        return;
    // Has to outlive fixed, translations and text: VerQueryValueW hands out pointers into this
    // block, which are not freed separately.
    std::vector<BYTE> data(size);
    ok(GetFileVersionInfoW(path.c_str(), 0, size, data.data()), "GetFileVersionInfoW failed: %lu", GetLastError());

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT fixed_size = 0;
    ok(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixed_size) && fixed,
       "no fixed version information");
    if (fixed)
    {
        ok(fixed->dwSignature == VS_FFI_SIGNATURE, "signature %#lx", fixed->dwSignature);
        // Each half holds two 16-bit parts: 0x00010000 is 1 and 0, and a low half of 0 is 0 and 0,
        // together 1.0.0.0.
        ok(fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0, "file version %#lx.%#lx",
           fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        ok(fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0, "product version %#lx.%#lx",
           fixed->dwProductVersionMS, fixed->dwProductVersionLS);
        ok(fixed->dwFileType == expected.file_type, "file type %lu, expected %lu", fixed->dwFileType,
           expected.file_type);
    }

    /* The strings a host's file properties show, under the first translation. */
    struct Translation
    {
        // The member order follows the resource's layout, language first and code page second,
        // since the table is read in place through this type.
        WORD language, code_page;
    } *translations = NULL;
    UINT translations_size = 0;
    ok(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                      &translations_size) &&
           translations_size >= sizeof(Translation),
       "no translation table (%u bytes)", translations_size);
    // The language and code page are part of every string's path, so without one whole entry there
    // is nothing to look up.
    if (!translations || translations_size < sizeof(Translation))
        return;
    const struct
    {
        const wchar_t *name, *text;
    } strings[] = {
        {L"FileVersion", L"1.0.0.0"},
        {L"ProductVersion", L"1.0.0.0"},
        {L"OriginalFilename", expected.original_name},
    };
    for (const auto &string : strings)
    {
        const wchar_t *name = string.name;
        // The longest query, for OriginalFilename, takes 16 + 8 + 1 + 16 = 41 characters and the
        // terminator.
        WCHAR query[64];
        // Four hexadecimal digits each, padded with zeros: language 0x0409 and code page 0x04b0
        // give \StringFileInfo\040904b0\FileVersion.
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language, translations->code_page,
                 name);
        wchar_t *text = NULL;
        UINT length = 0;
        ok(VerQueryValueW(data.data(), query, reinterpret_cast<void **>(&text), &length) && text,
           "%s missing", check::Text(query).c_str());
        if (text)
            ok(!wcscmp(text, string.text), "%s is %s, expected %s", check::Text(name).c_str(), check::Text(text).c_str(),
               check::Text(string.text).c_str());
    }
}

// With one argument only that program's resource is checked and the DLL is not loaded; otherwise
// the ordinals and the DLL's own resource are.
int main(int argc, char **argv)
{
    if (argc == 2)
    {
        WCHAR program[MAX_PATH];
        // A length of -1 converts up to and including the terminator, so the path needs room for
        // it within MAX_PATH.
        ok(MultiByteToWideChar(CP_ACP, 0, argv[1], -1, program, MAX_PATH) > 0, "the path %s is too long", argv[1]);
        TestVersionResource(program, {VFT_APP, L"pellorvane-probe.exe"});
        return check::Finish("exports_test (program)");
    }
    PellorvaneDll dll = LoadPellorvane();
    if (dll.module)
    {
        TestOrdinals(dll.module);
        TestVersionResource(standin::ProgramDirectory() + L"Pellorvane.dll", {VFT_DLL, L"Pellorvane.dll"});
    }
    return check::Finish("exports_test");
}
