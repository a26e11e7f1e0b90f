/*
 * What a server file's PE headers say about loading it: its machine, and the
 * first import that the loader could not satisfy (a DLL found nowhere, or a
 * function that the DLL found does not export).  The machine answers where
 * DLLs are and what they export; nothing here needs Windows.
 */
#ifndef PELLORVANE_PROBE_SERVER_IMAGE_H
#define PELLORVANE_PROBE_SERVER_IMAGE_H

#include "machine/probe_pe.h"
#include "records/probe_records.h"

static_assert(static_cast<int>(PE_NAME_CHARS) == static_cast<int>(PROBE_NAME_CHARS),
              "import names fit the records' buffers as read");

/* The kind of server that a machine field stands for. */
ServerMachine ServerMachineOf(unsigned machine);

/* The loader's answers for one server's imports. */
struct ImportLookup
{
    void *context;
    /* Whether the loader would find dll for this server; it stays the current DLL until the next call. */
    bool (*find_dll)(void *context, const char *dll);
    /* Whether the current DLL exports function; true when that cannot be told. */
    bool (*exports)(void *context, const PeImportedFunction &function);
};

/*
 * Fills machine and machine_code (MACHINE_NOT_PE for anything but a PE
 * image), and for an x86 image missing_import and missing_function.
 */
void ReadServerImage(const PeSource &file, const ImportLookup &lookup, ServerFacts *facts);

#endif
