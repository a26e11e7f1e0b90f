/*
 * The probe's PE reader over arbitrary files: the headers, every section's
 * name, the entry code, the exports and the server's import walk, with the
 * input as the DLL that each import is looked up in.  The input lies in a
 * block of exactly its size, so any read past it is a finding; the facts
 * must hold together.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "probe_server_image.h"

namespace {

void Fail(const char *what)
{
    std::fprintf(stderr, "pe fuzzer: %s\n", what);
    std::abort();
}

bool Terminated(const WCHAR *text, size_t capacity)
{
    for (size_t i = 0; i < capacity; ++i)
        if (!text[i])
            return true;
    return false;
}

/* Found: every DLL whose name has an even length; each exports what the input's own export table holds. */
struct Lookup
{
    PeImage *image;
    bool has_exports;
    PeExports exports;
    bool has_table; /* the export table copied out of the image, which must answer as the image does */
    PeExportTable table;
};

bool FindDll(void *, const char *dll)
{
    return std::strlen(dll) % 2 == 0;
}

bool Exports(void *context, const PeImportedFunction &function)
{
    Lookup *lookup = static_cast<Lookup *>(context);
    bool found = !lookup->has_exports || PeExportsFunction(lookup->image, lookup->exports, function);
    if (lookup->has_table && PeExportTableHas(lookup->table, function) != found)
        Fail("the copied export table answers otherwise than the image");
    return found;
}

void ReadTables(PeImage *image)
{
    if (image->directory_count > PE_DIRECTORIES)
        Fail("more directories than the format has");
    for (unsigned i = 0; i < image->section_count && i < 256; ++i)
    {
        char name[PE_NAME_CHARS];
        PeSectionName(image, image->sections[i], name);
        if (!std::memchr(name, 0, sizeof name))
            Fail("section name without its terminator");
    }
    unsigned char code[32];
    ReadPeBytes(image, image->entry_rva, code, sizeof code);
    PeExports exports = {};
    if (ReadPeExports(image, &exports))
        for (uint32_t i = 0; i < exports.name_count && i < 256; ++i)
        {
            char name[PE_NAME_CHARS];
            unsigned ordinal = 0;
            if (PeExportAt(image, exports, i, name, &ordinal) && !std::memchr(name, 0, sizeof name))
                Fail("export name without its terminator");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PeMemory memory = {data, size};
    PeSource source = PeMemorySource(&memory);
    PeImage *image = static_cast<PeImage *>(std::malloc(sizeof(PeImage)));
    if (!image)
        return 0;
    Lookup lookup = {image, false, {}, false, {}};
    /* A failed open leaves nothing to close; ClosePeImage below is then harmless. */
    if (OpenPeImage(source, image))
    {
        ReadTables(image);
        lookup.has_exports = ReadPeExports(image, &lookup.exports);
        lookup.has_table = ReadPeExportTable(image, &lookup.table);
        if (lookup.has_table && !lookup.has_exports)
            Fail("an export table copied where the image has none");
    }

    ServerFacts *facts = static_cast<ServerFacts *>(std::calloc(1, sizeof(ServerFacts)));
    if (facts)
    {
        ImportLookup imports = {&lookup, FindDll, Exports};
        ReadServerImage(source, imports, facts);
        unsigned machine = 0;
        if ((facts->machine == MACHINE_NOT_PE) == ReadPeMachine(source, &machine))
            Fail("machine disagrees with the file's machine field");
        if (!Terminated(facts->missing_import, PROBE_NAME_CHARS) ||
            !Terminated(facts->missing_function, PROBE_NAME_CHARS))
            Fail("a missing name without its terminator");
        if (facts->missing_function[0] && !facts->missing_import[0])
            Fail("a missing function without its DLL");
        if (facts->missing_import[0] && facts->machine != MACHINE_X86)
            Fail("imports walked for a server that is not x86");
        std::free(facts);
    }
    if (lookup.has_table)
        FreePeExportTable(&lookup.table);
    ClosePeImage(image);
    std::free(image);
    return 0;
}
