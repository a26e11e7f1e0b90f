/*
 * Reading a server file as the loader would: whether it is a PE image, for
 * which machine, and which DLLs it imports.  Works on the file's bytes and
 * never reads outside them, so any file is safe; nothing here needs Windows.
 */
#ifndef PELLORVANE_PROBE_PE_H
#define PELLORVANE_PROBE_PE_H

#include <stddef.h>

#include "probe_records.h"

enum
{
    PE_MACHINE_I386 = 0x014c,
    PE_MACHINE_AMD64 = 0x8664,
    PE_MACHINE_ARM64 = 0xaa64,
    PE_MACHINE_ARM = 0x01c0,
    PE_MACHINE_ARMV7 = 0x01c4, /* ARM Thumb-2, what Windows on ARM's 32-bit DLLs are */
};

/* The machine field of a PE image, or false when the bytes are no PE image. */
bool ReadPeMachine(const unsigned char *bytes, size_t size, unsigned *machine);

/* The kind of server that a machine field stands for. */
ServerMachine ServerMachineOf(unsigned machine);

/*
 * Steps through the DLL names of the import table: start with *cursor = 0;
 * each call stores the next name (ASCII, cut at PROBE_NAME_CHARS - 1) and
 * returns true, or returns false at the end or at the first thing that does
 * not lie within the bytes.
 */
bool NextImportedDll(const unsigned char *bytes, size_t size, size_t *cursor, char (&name)[PROBE_NAME_CHARS]);

#endif
