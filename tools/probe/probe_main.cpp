/*
 * pellorvane-probe: what Pellorvane.dll reports on this machine, and why.
 *
 * Loads the DLL like a host does, calls both listings and prints them; with
 * --explain it also walks the registry itself, through the registry library
 * module that the DLL imported, and repeats the encoder creation test with
 * the library's own class table, so a missing format can be traced to its
 * component and an explanation that disagrees with the real list shows up.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "encoder_classes.h"
#include "pellorvane.h"
#include "probe_registry.h"
#include "probe_text.h"

#ifndef PELLORVANE_PROBE_VERSION
#define PELLORVANE_PROBE_VERSION "unknown"
#endif

enum { PATH_CHARS = 4096 };

static const WCHAR library_file[] = L"Pellorvane.dll";
static const WCHAR registry_file[] = L"QXIntrfu.dll";

struct ProbeLibrary
{
    HMODULE module;
    PFN_QXGetSupportedPlaybackFormat playback;
    PFN_QXGetSupportedMediaEncoderFormat encoder;
};

/* One call of an exported listing.  list is owned here until ReleaseListing. */
struct Listing
{
    const char *function;
    const char *key; /* "playback" or "encoder" */
    LONG result;
    LPWSTR list;
    size_t length;
    const char *fault; /* how the call broke the library's contract, or NULL */
    double milliseconds;
};

/* What walking one category gave, for the summary after its components. */
struct CategoryWalk
{
    LONG enumeration_result;
    UINT32 count;
    WCHAR recreated[FORMAT_LIST_CHARS];
};

static const struct
{
    HRESULT code;
    const char *name;
} hresult_names[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_ABORT, "E_ABORT"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {E_HANDLE, "E_HANDLE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {CLASS_E_NOTLICENSED, "CLASS_E_NOTLICENSED"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB"},
    {REGDB_E_IIDNOTREG, "REGDB_E_IIDNOTREG"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
    {CO_E_APPNOTFOUND, "CO_E_APPNOTFOUND"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
    {CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE"},
    {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
    {HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED), "HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED)"},
};

static const char *HresultName(HRESULT code)
{
    for (const auto &entry : hresult_names)
        if (entry.code == code)
            return entry.name;
    return NULL;
}

static double Milliseconds(const LARGE_INTEGER &start, const LARGE_INTEGER &end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

/* ---- Loading ---- */

static void WriteSystemMessage(FILE *out, DWORD error)
{
    WCHAR message[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                                  message, sizeof message / sizeof message[0], NULL);
    while (length && (message[length - 1] == L'\n' || message[length - 1] == L'\r' || message[length - 1] == L' '))
        --length;
    fprintf(out, "error %lu", static_cast<unsigned long>(error));
    if (length)
    {
        fputs(": ", out);
        WriteUtf8(out, message, length);
    }
}

/* path = directory of file (with its separator) + name; false if it does not fit. */
static bool BesideFile(LPCWSTR file, LPCWSTR name, WCHAR (&path)[PATH_CHARS])
{
    size_t directory = 0;
    for (size_t i = 0; file[i]; ++i)
        if (file[i] == L'\\' || file[i] == L'/')
            directory = i + 1;
    size_t name_length = TextLength(name);
    if (directory + name_length >= PATH_CHARS)
        return false;
    for (size_t i = 0; i < directory; ++i)
        path[i] = file[i];
    for (size_t i = 0; i <= name_length; ++i)
        path[directory + i] = name[i];
    return true;
}

/* The library's full path: --dll PATH made absolute, or the DLL beside the probe. */
static bool LibraryPath(LPCWSTR requested, WCHAR (&path)[PATH_CHARS])
{
    if (requested)
    {
        DWORD length = GetFullPathNameW(requested, PATH_CHARS, path, NULL);
        return length && length < PATH_CHARS;
    }
    WCHAR probe[PATH_CHARS];
    DWORD length = GetModuleFileNameW(NULL, probe, PATH_CHARS);
    return length && length < PATH_CHARS && BesideFile(probe, library_file, path);
}

/*
 * Whether the registry library loads the way the DLL's import would find it:
 * beside the DLL first, then on the usual search path.  On failure *error
 * holds the loader's error.
 */
static bool RegistryLibraryLoads(LPCWSTR library_path, DWORD *error)
{
    WCHAR beside[PATH_CHARS];
    HMODULE registry = NULL;
    if (BesideFile(library_path, registry_file, beside) && GetFileAttributesW(beside) != INVALID_FILE_ATTRIBUTES)
        registry = LoadLibraryExW(beside, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!registry)
        registry = LoadLibraryW(registry_file);
    if (!registry)
    {
        *error = GetLastError();
        return false;
    }
    FreeLibrary(registry);
    return true;
}

static int LoadLibraryFailure(LPCWSTR path, DWORD error)
{
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
    {
        fputs("pellorvane-probe: cannot find ", stderr);
        WriteUtf8(stderr, path, TextLength(path));
        fputs("\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    DWORD registry_error = 0;
    if (error == ERROR_MOD_NOT_FOUND && !RegistryLibraryLoads(path, &registry_error))
    {
        fputs("pellorvane-probe: Pellorvane.dll needs the component registry library QXIntrfu.dll, "
              "which cannot be loaded (",
              stderr);
        WriteSystemMessage(stderr, registry_error);
        fputs(")\n", stderr);
        return PROBE_EXIT_NO_REGISTRY;
    }
    fputs("pellorvane-probe: cannot load ", stderr);
    WriteUtf8(stderr, path, TextLength(path));
    fputs(" (", stderr);
    WriteSystemMessage(stderr, error);
    fputs(")\n", stderr);
    return PROBE_EXIT_NO_LIBRARY;
}

static FARPROC LibraryFunction(HMODULE module, const char *name)
{
    FARPROC function = GetProcAddress(module, name);
    if (!function)
        fprintf(stderr, "pellorvane-probe: the loaded Pellorvane.dll does not export %s\n", name);
    return function;
}

/* Returns PROBE_EXIT_OK with the library loaded, or the exit code after a message. */
static int LoadPellorvane(LPCWSTR requested_path, ProbeLibrary *library)
{
    WCHAR path[PATH_CHARS];
    if (!LibraryPath(requested_path, path))
    {
        fputs("pellorvane-probe: the path of Pellorvane.dll is too long\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    /* Altered search order: its import QXIntrfu.dll is looked for beside it first. */
    HMODULE module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return LoadLibraryFailure(path, GetLastError());

    FARPROC playback = LibraryFunction(module, "QXGetSupportedPlaybackFormat");
    FARPROC encoder = LibraryFunction(module, "QXGetSupportedMediaEncoderFormat");
    if (!playback || !encoder)
    {
        FreeLibrary(module);
        return PROBE_EXIT_NO_LIBRARY;
    }
    library->module = module;
    library->playback = reinterpret_cast<PFN_QXGetSupportedPlaybackFormat>(reinterpret_cast<void (*)(void)>(playback));
    library->encoder =
        reinterpret_cast<PFN_QXGetSupportedMediaEncoderFormat>(reinterpret_cast<void (*)(void)>(encoder));
    return PROBE_EXIT_OK;
}

/* Binds the probe's registry access to the QXIntrfu.dll that the DLL imported. */
static int BindRegistry(void)
{
    HMODULE registry = GetModuleHandleW(registry_file);
    if (!registry)
    {
        fputs("pellorvane-probe: the loaded Pellorvane.dll did not load QXIntrfu.dll\n", stderr);
        return PROBE_EXIT_NO_REGISTRY;
    }
    const char *missing = NULL;
    if (!BindRegistryLibrary(registry, &missing))
    {
        fprintf(stderr, "pellorvane-probe: the loaded QXIntrfu.dll does not export %s\n", missing);
        return PROBE_EXIT_NO_REGISTRY;
    }
    return PROBE_EXIT_OK;
}

/* ---- Listings ---- */

static void RunListing(LONG(__cdecl *function)(LPWSTR *), Listing *listing)
{
    LPWSTR list = NULL;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    listing->result = function(&list);
    QueryPerformanceCounter(&end);
    listing->milliseconds = Milliseconds(start, end);
    listing->list = NULL;
    listing->length = 0;
    listing->fault = NULL;

    if (listing->result != PELLORVANE_OK)
    {
        /* Not ours to free: nobody knows what it points to. */
        if (list)
            listing->fault = "wrote its out-parameter although it failed";
        return;
    }
    if (!list)
    {
        listing->fault = "succeeded without storing a list";
        return;
    }
    bool terminated = false;
    listing->list = list;
    listing->length = BoundedListLength(list, FORMAT_LIST_CHARS, &terminated);
    if (!terminated)
        listing->fault = "returned a list without a terminator within 1024 bytes";
}

static void ReleaseListing(Listing *listing)
{
    CoTaskMemFree(listing->list);
    listing->list = NULL;
}

/* A failed or broken listing makes the probe fail, after saying why. */
static bool ReportListingProblem(const Listing &listing)
{
    if (listing.result != PELLORVANE_OK)
        fprintf(stderr, "pellorvane-probe: %s failed with result %ld (0x%08lX)\n", listing.function,
                static_cast<long>(listing.result), static_cast<unsigned long>(listing.result));
    if (listing.fault)
        fprintf(stderr, "pellorvane-probe: %s %s\n", listing.function, listing.fault);
    return listing.result != PELLORVANE_OK || listing.fault;
}

static bool ListsEqual(const Listing &listing, LPCWSTR recreated)
{
    size_t length = TextLength(recreated);
    if (!listing.list || length != listing.length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (listing.list[i] != recreated[i])
            return false;
    return true;
}

/* ---- Plain output ---- */

static void WriteListingLines(FILE *out, const char *title, const Listing &listing)
{
    fprintf(out, "%s:\n", title);
    if (listing.result != PELLORVANE_OK)
    {
        fprintf(out, "  (listing failed: result %ld)\n", static_cast<long>(listing.result));
        return;
    }
    size_t cursor = 0, entries = 0;
    FormatEntry entry;
    while (NextFormatEntry(listing.list, listing.length, &cursor, &entry))
    {
        fputs("  ", out);
        WriteUtf8(out, entry.start, entry.length);
        fputc('\n', out);
        ++entries;
    }
    if (!entries)
        fputs("  (none)\n", out);
}

static void WriteListingRaw(FILE *out, const Listing &listing)
{
    fprintf(out, "%s: ", listing.key);
    if (listing.result != PELLORVANE_OK)
        fprintf(out, "(listing failed: result %ld)", static_cast<long>(listing.result));
    else
        WriteUtf8(out, listing.list, listing.length);
    fputc('\n', out);
}

/* ---- JSON output ---- */

/* The members every listing object has: "result", "list" (on success) and "formats". */
static void WriteListingJson(FILE *out, const Listing &listing)
{
    fprintf(out, "    \"result\": %ld,\n", static_cast<long>(listing.result));
    if (listing.list)
    {
        fputs("    \"list\": ", out);
        WriteJsonString(out, listing.list, listing.length);
        fputs(",\n", out);
    }
    fputs("    \"formats\": [", out);
    size_t cursor = 0;
    FormatEntry entry;
    const char *comma = "";
    while (listing.list && NextFormatEntry(listing.list, listing.length, &cursor, &entry))
    {
        fputs(comma, out);
        WriteJsonString(out, entry.start, entry.length);
        comma = ", ";
    }
    fputs("]", out);
}

static void WriteTextJson(FILE *out, LPCWSTR text)
{
    WriteJsonString(out, text, TextLength(text));
}

static void WritePropertyJson(FILE *out, const char *name, const PropertyReading &reading)
{
    fprintf(out, "        \"%s\": {\"result\": %ld, \"type\": %ld", name, static_cast<long>(reading.result),
            static_cast<long>(reading.type));
    if (reading.is_text)
    {
        fputs(", \"value\": ", out);
        WriteTextJson(out, reading.value);
    }
    fputs("}", out);
}

/* ---- Explanation ---- */

static void WritePropertyText(FILE *out, const char *name, const PropertyReading &reading)
{
    fprintf(out, "    %-18s ", name);
    if (reading.is_text)
        WriteTextJson(out, reading.value);
    else if (reading.result != QXINTRFC_OK)
        fprintf(out, "not read: registry result %ld (0x%08lX)", static_cast<long>(reading.result),
                static_cast<unsigned long>(reading.result));
    else
        fprintf(out, "not a text: type %ld", static_cast<long>(reading.type));
    fputc('\n', out);
}

static void BeginCategory(FILE *out, ProbeOutput output, const char *title, LPCWSTR category,
                          const CategoryWalk &walk)
{
    if (output == PROBE_OUTPUT_JSON)
    {
        fprintf(out, ",\n    \"components_result\": %ld,\n    \"components\": [",
                static_cast<long>(walk.enumeration_result));
        return;
    }
    fprintf(out, "\n%s (", title);
    WriteUtf8(out, category, TextLength(category));
    if (walk.enumeration_result != 0)
        fprintf(out, "): enumeration failed with result %ld\n", static_cast<long>(walk.enumeration_result));
    else
        fprintf(out, "): %lu component%s\n", static_cast<unsigned long>(walk.count), walk.count == 1 ? "" : "s");
}

static void BeginComponent(FILE *out, ProbeOutput output, const GUID &identifier, UINT32 index)
{
    char guid[GUID_TEXT_CHARS];
    FormatGuid(identifier, guid);
    if (output == PROBE_OUTPUT_JSON)
        fprintf(out, "%s\n      {\n        \"identifier\": \"%s\",\n", index ? "," : "", guid);
    else
        fprintf(out, "  %s\n", guid);
}

/*
 * Closes the category: its recreated list next to the real one.  Returns
 * false when the two differ although both were made.
 */
static bool EndCategory(FILE *out, ProbeOutput output, const CategoryWalk &walk, const Listing &listing)
{
    bool comparable = walk.enumeration_result == 0 && listing.list && !listing.fault;
    bool agrees = comparable && ListsEqual(listing, walk.recreated);

    if (output == PROBE_OUTPUT_JSON)
    {
        fputs(walk.count && walk.enumeration_result == 0 ? "\n    ],\n" : "],\n", out);
        fprintf(out, "    \"milliseconds\": %.3f,\n", listing.milliseconds);
        if (walk.enumeration_result == 0)
        {
            fputs("    \"recreated_list\": ", out);
            WriteTextJson(out, walk.recreated);
            fputs(",\n", out);
        }
        fprintf(out, "    \"agrees\": %s", comparable ? (agrees ? "true" : "false") : "null");
    }
    else
    {
        if (walk.enumeration_result == 0)
        {
            fputs("  recreated list       ", out);
            WriteTextJson(out, walk.recreated);
            if (!comparable)
                fputs(" (nothing to compare with)\n", out);
            else if (agrees)
                fprintf(out, ", the same as the %s list\n", listing.key);
            else
            {
                fprintf(out, ", but the %s list is ", listing.key);
                WriteJsonString(out, listing.list, listing.length);
                fputc('\n', out);
            }
        }
        fprintf(out, "  listing took         %.3f ms\n", listing.milliseconds);
    }
    if (comparable && !agrees)
        fprintf(stderr, "pellorvane-probe: the explanation of the %s list disagrees with %s\n", listing.key,
                listing.function);
    return !comparable || agrees;
}

/* Enumerates a category as the listing does and opens its part of the output. */
static void BeginWalk(FILE *out, ProbeOutput output, const char *title, LPCWSTR category, CategoryWalk *walk,
                      ComponentList *components)
{
    walk->enumeration_result = EnumerateCategory(category, components);
    walk->count = components->count;
    BeginCategory(out, output, title, category, *walk);
}

static bool EndWalk(FILE *out, ProbeOutput output, const CategoryWalk &walk, ComponentList *components,
                    const Listing &listing)
{
    if (walk.enumeration_result == 0)
        ReleaseComponentList(components);
    return EndCategory(out, output, walk, listing);
}

/* Walks the decoders as the playback listing does; true unless its recreation disagrees. */
static bool ExplainDecoders(FILE *out, ProbeOutput output, const Listing &listing)
{
    CategoryWalk walk = {};
    ComponentList decoders = {};
    BeginWalk(out, output, "Decoders", L"CATEGORY_Decoder_Unicode", &walk, &decoders);

    for (UINT32 i = 0; walk.enumeration_result == 0 && i < decoders.count; ++i)
    {
        const GUID &identifier = decoders.identifiers[i];
        PropertyReading media_format, media_format_ex;
        ReadComponentProperty(identifier, L"Media Format", &media_format);
        ReadComponentProperty(identifier, L"Media Format Ex", &media_format_ex);
        /* Recreated with the library's own read and merge. */
        AppendPropertyFormats(identifier, L"Media Format", walk.recreated);
        AppendPropertyFormats(identifier, L"Media Format Ex", walk.recreated);

        BeginComponent(out, output, identifier, i);
        if (output == PROBE_OUTPUT_JSON)
        {
            WritePropertyJson(out, "Media Format", media_format);
            fputs(",\n", out);
            WritePropertyJson(out, "Media Format Ex", media_format_ex);
            fputs("\n      }", out);
        }
        else
        {
            WritePropertyText(out, "Media Format", media_format);
            WritePropertyText(out, "Media Format Ex", media_format_ex);
        }
    }
    return EndWalk(out, output, walk, &decoders, listing);
}

/* The encoder creation test, repeated and measured. */
struct CreationTrial
{
    CLSID clsid;
    const WCHAR *table_row; /* the encoder class table's format, or NULL: the component's own class */
    HRESULT status;
    bool created;
    double milliseconds;
};

static void TryEncoderClass(const GUID &identifier, LPCWSTR value, CreationTrial *trial)
{
    trial->clsid = identifier;
    trial->table_row = NULL;
    if (FindEncoderClass(value, &trial->clsid))
        for (const EncoderClass &row : encoder_classes)
            if (IsEqualGUID(row.clsid, trial->clsid))
                trial->table_row = row.format;

    IUnknown *filter = NULL;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    trial->status = CoCreateInstance(trial->clsid, NULL, CLSCTX_INPROC_SERVER, encoding_filter_iid,
                                     reinterpret_cast<void **>(&filter));
    QueryPerformanceCounter(&end);
    trial->milliseconds = Milliseconds(start, end);
    /* The library judges by the instance, not the status. */
    trial->created = filter != NULL;
    if (filter)
        filter->Release();
}

static void WriteCreationJson(FILE *out, const CreationTrial *trial)
{
    fputs("        \"creation\": ", out);
    if (!trial)
    {
        fputs("null", out);
        return;
    }
    char clsid[GUID_TEXT_CHARS];
    FormatGuid(trial->clsid, clsid);
    const char *name = HresultName(trial->status);
    fprintf(out,
            "{\"class\": \"%s\", \"class_from\": \"%s\", \"created\": %s, \"hresult\": \"0x%08lX\", "
            "\"hresult_name\": ",
            clsid, trial->table_row ? "table" : "component", trial->created ? "true" : "false",
            static_cast<unsigned long>(trial->status));
    if (name)
        fprintf(out, "\"%s\"", name);
    else
        fputs("null", out);
    fprintf(out, ", \"milliseconds\": %.3f}", trial->milliseconds);
}

static void WriteCreationText(FILE *out, const CreationTrial *trial)
{
    if (!trial)
    {
        fputs("    creation           not tried without a text \"Media Format\"\n", out);
        return;
    }
    char clsid[GUID_TEXT_CHARS];
    FormatGuid(trial->clsid, clsid);
    fprintf(out, "    filter class       %s", clsid);
    if (trial->table_row)
    {
        fputs(" from the encoder class table (", out);
        WriteTextJson(out, trial->table_row);
        fputs(")\n", out);
    }
    else
        fputs(", the component's own identifier\n", out);

    const char *name = HresultName(trial->status);
    fprintf(out, "    creation           %s, %s%s0x%08lX%s, %.3f ms\n", trial->created ? "created" : "not created",
            name ? name : "", name ? " (" : "", static_cast<unsigned long>(trial->status), name ? ")" : "",
            trial->milliseconds);
}

/* Walks the encoders as the encoder listing does; true unless its recreation disagrees. */
static bool ExplainEncoders(FILE *out, ProbeOutput output, const Listing &listing)
{
    /* Created in the same kind of apartment as the listing creates them in. */
    HRESULT init = CoInitialize(NULL);

    CategoryWalk walk = {};
    ComponentList encoders = {};
    BeginWalk(out, output, "Encoders", L"CATEGORY_Encoder_Unicode", &walk, &encoders);

    for (UINT32 i = 0; walk.enumeration_result == 0 && i < encoders.count; ++i)
    {
        const GUID &identifier = encoders.identifiers[i];
        PropertyReading media_format;
        ReadComponentProperty(identifier, L"Media Format", &media_format);

        WCHAR value[VALUE_BUFFER_CHARS];
        CreationTrial trial;
        bool tried = ReadTextProperty(identifier, L"Media Format", value);
        if (tried)
        {
            TryEncoderClass(identifier, value, &trial);
            if (trial.created)
                MergeFormatValue(walk.recreated, value);
        }

        BeginComponent(out, output, identifier, i);
        if (output == PROBE_OUTPUT_JSON)
        {
            WritePropertyJson(out, "Media Format", media_format);
            fputs(",\n", out);
            WriteCreationJson(out, tried ? &trial : NULL);
            fputs("\n      }", out);
        }
        else
        {
            WritePropertyText(out, "Media Format", media_format);
            WriteCreationText(out, tried ? &trial : NULL);
        }
    }
    bool agrees = EndWalk(out, output, walk, &encoders, listing);
    if (SUCCEEDED(init))
        CoUninitialize();
    return agrees;
}

/* ---- Main ---- */

static int Probe(const ProbeOptions &options)
{
    ProbeLibrary library;
    int exit_code = LoadPellorvane(options.library_path, &library);
    if (exit_code != PROBE_EXIT_OK)
        return exit_code;
    if (options.explain)
    {
        exit_code = BindRegistry();
        if (exit_code != PROBE_EXIT_OK)
        {
            FreeLibrary(library.module);
            return exit_code;
        }
    }

    Listing playback = {"QXGetSupportedPlaybackFormat", "playback", 0, NULL, 0, NULL, 0.0};
    Listing encoder = {"QXGetSupportedMediaEncoderFormat", "encoder", 0, NULL, 0, NULL, 0.0};
    bool wants_playback = options.query != PROBE_QUERY_CAN_ENCODE;
    bool wants_encoder = options.query != PROBE_QUERY_CAN_PLAY;
    bool failed = false;
    if (wants_playback)
    {
        RunListing(library.playback, &playback);
        failed |= ReportListingProblem(playback);
    }
    if (wants_encoder)
    {
        RunListing(library.encoder, &encoder);
        failed |= ReportListingProblem(encoder);
    }

    bool agrees = true;
    if (options.query == PROBE_QUERY_CAN_PLAY || options.query == PROBE_QUERY_CAN_ENCODE)
    {
        const Listing &listing = options.query == PROBE_QUERY_CAN_PLAY ? playback : encoder;
        exit_code = !listing.list || failed ? PROBE_EXIT_LISTING_FAILED
                    : ListHasEntry(listing.list, listing.length, options.format_name) ? PROBE_EXIT_OK
                                                                                       : PROBE_EXIT_NOT_LISTED;
    }
    else if (options.output == PROBE_OUTPUT_JSON)
    {
        fputs("{\n  \"playback\": {\n", stdout);
        WriteListingJson(stdout, playback);
        if (options.explain)
            agrees &= ExplainDecoders(stdout, options.output, playback);
        fputs("\n  },\n  \"encoder\": {\n", stdout);
        WriteListingJson(stdout, encoder);
        if (options.explain)
            agrees &= ExplainEncoders(stdout, options.output, encoder);
        fputs("\n  }\n}\n", stdout);
    }
    else
    {
        if (options.output == PROBE_OUTPUT_RAW)
        {
            WriteListingRaw(stdout, playback);
            WriteListingRaw(stdout, encoder);
        }
        else
        {
            WriteListingLines(stdout, "Playback formats", playback);
            WriteListingLines(stdout, "Encoder formats", encoder);
        }
        if (options.explain)
        {
            agrees &= ExplainDecoders(stdout, options.output, playback);
            agrees &= ExplainEncoders(stdout, options.output, encoder);
        }
    }

    if (options.query == PROBE_QUERY_LISTS)
        exit_code = failed ? PROBE_EXIT_LISTING_FAILED : agrees ? PROBE_EXIT_OK : PROBE_EXIT_DISAGREES;
    ReleaseListing(&playback);
    ReleaseListing(&encoder);
    FreeLibrary(library.module);
    return exit_code;
}

int wmain(int argc, wchar_t **argv)
{
    /* Bytes go out as written: UTF-8, "\n" line ends. */
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    UINT console_code_page = 0;
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
    {
        console_code_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }

    ProbeOptions options;
    ProbeArgumentError error;
    int exit_code;
    if (!ParseProbeArguments(argc, argv, &options, &error))
    {
        WriteArgumentError(stderr, argv, error);
        exit_code = PROBE_EXIT_USAGE;
    }
    else if (options.query == PROBE_QUERY_HELP)
    {
        fputs(probe_usage, stdout);
        exit_code = PROBE_EXIT_OK;
    }
    else if (options.query == PROBE_QUERY_VERSION)
    {
        fputs("pellorvane-probe " PELLORVANE_PROBE_VERSION "\n", stdout);
        exit_code = PROBE_EXIT_OK;
    }
    else
        exit_code = Probe(options);

    fflush(stdout);
    fflush(stderr);
    if (console_code_page)
        SetConsoleOutputCP(console_code_page);
    return exit_code;
}
