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

#include "check.h"
#include "machine/probe_server_image.h"

namespace {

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
    if (lookup->has_table)
        ok(PeExportTableHas(lookup->table, function) == found, "the copied export table says %s, the image %s",
           found ? "absent" : "present", found ? "present" : "absent");
    return found;
}

void ReadTables(PeImage *image)
{
    ok(image->directory_count <= PE_DIRECTORIES, "%u directories, more than the format's %u", image->directory_count,
       static_cast<unsigned>(PE_DIRECTORIES));
    for (unsigned i = 0; i < image->section_count && i < 256; ++i)
    {
        char name[PE_NAME_CHARS];
        PeSectionName(image, image->sections[i], name);
        ok(std::memchr(name, 0, sizeof name) != nullptr, "section %u's name without its terminator", i);
    }
    unsigned char code[32];
    ReadPeBytes(image, image->entry_rva, code, sizeof code);
    PeExports exports = {};
    if (ReadPeExports(image, &exports))
        for (uint32_t i = 0; i < exports.name_count && i < 256; ++i)
        {
            char name[PE_NAME_CHARS];
            unsigned ordinal = 0;
            if (PeExportAt(image, exports, i, name, &ordinal))
                ok(std::memchr(name, 0, sizeof name) != nullptr, "export %u's name (ordinal %u) without its terminator",
                   static_cast<unsigned>(i), ordinal);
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
        ok(!lookup.has_table || lookup.has_exports, "an export table copied where the image has none");
    }

    ServerFacts *facts = static_cast<ServerFacts *>(std::calloc(1, sizeof(ServerFacts)));
    if (facts)
    {
        ImportLookup imports = {&lookup, FindDll, Exports};
        ReadServerImage(source, imports, facts);
        unsigned machine = 0;
        const bool machine_read = ReadPeMachine(source, &machine);
        ok((facts->machine == MACHINE_NOT_PE) != machine_read, "machine %d, but the machine field %s (0x%04x)",
           static_cast<int>(facts->machine), machine_read ? "reads" : "does not read", machine);
        ok(Terminated(facts->missing_import, PROBE_NAME_CHARS), "the missing DLL's name without its terminator");
        ok(Terminated(facts->missing_function, PROBE_NAME_CHARS), "the missing function's name without its terminator");
        ok(!facts->missing_function[0] || facts->missing_import[0], "a missing function without its DLL");
        ok(!facts->missing_import[0] || facts->machine == MACHINE_X86, "imports walked for a server of machine %d",
           static_cast<int>(facts->machine));
        std::free(facts);
    }
    if (lookup.has_table)
        FreePeExportTable(&lookup.table);
    ClosePeImage(image);
    std::free(image);
    return 0;
}
