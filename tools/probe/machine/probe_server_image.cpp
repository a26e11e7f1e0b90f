/*
 * Reads the machine field of a PE file and, for an x86 image, walks its imports until the first
 * one that the lookup cannot satisfy. Each DLL is put to find_dll before its functions go to
 * exports, because exports answers for the DLL that find_dll was last asked about. The result goes
 * into the caller's ServerFacts, where an empty missing_import means that no import was found
 * wanting.
 */
#include "machine/probe_server_image.h"

ServerMachine ServerMachineOf(unsigned machine)
{
    switch (machine)
    {
    case PE_MACHINE_I386:
        return MACHINE_X86;
    case PE_MACHINE_AMD64:
        return MACHINE_X64;
    case PE_MACHINE_ARM64:
        return MACHINE_ARM64;
    case PE_MACHINE_ARM:
    case PE_MACHINE_ARMV7:
        return MACHINE_ARM;
    default:
        return MACHINE_OTHER;
    }
}

static void CopyName(const char *name, WCHAR (&copy)[PROBE_NAME_CHARS])
{
    size_t i = 0;
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 where char is signed,
    // instead of 0xFFE9. A longer name is cut to leave room for the terminator.
    for (; name[i] && i + 1 < PROBE_NAME_CHARS; ++i)
        copy[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]));
    copy[i] = 0;
}

/* "#7" for a function imported by ordinal, else its name. */
static void CopyFunction(const PeImportedFunction &function, WCHAR (&copy)[PROBE_NAME_CHARS])
{
    if (!function.by_ordinal)
    {
        CopyName(function.name, copy);
        return;
    }
    char text[8] = "#";
    unsigned ordinal = function.ordinal, digits = 1;
    for (unsigned rest = ordinal; rest >= 10; rest /= 10)
        ++digits;
    // Digits are filled in from the right: 407 has three, so text[3], text[2] and text[1] become
    // 7, 0 and 4, giving "#407".
    for (unsigned i = digits; i; --i, ordinal /= 10)
        text[i] = static_cast<char>('0' + ordinal % 10);
    text[digits + 1] = 0;
    CopyName(text, copy);
}

void ReadServerImage(const PeSource &file, const ImportLookup &lookup, ServerFacts *facts)
{
    facts->machine = MACHINE_NOT_PE;
    facts->missing_import[0] = 0;
    facts->missing_function[0] = 0;
    unsigned machine = 0;
    if (!ReadPeMachine(file, &machine))
        return;
    facts->machine = ServerMachineOf(machine);
    facts->machine_code = machine;
    /* Only an x86 server is ours to load, so only its imports matter. */
    PeImage image;
    if (facts->machine != MACHINE_X86 || !OpenPeImage(file, &image))
        return;
    /* Descriptors, lookup tables and names in one read, not one per field. */
    HoldPeDirectorySection(&image, PE_DIRECTORY_IMPORT);
    PeImportCursor cursor = {};
    char dll[PE_NAME_CHARS];
    // The inner break leaves only the function loop; the missing_import it has set is what stops
    // this one.
    while (!facts->missing_import[0] && NextImportedDll(&image, &cursor, dll))
    {
        if (!lookup.find_dll(lookup.context, dll))
        {
            CopyName(dll, facts->missing_import);
            break;
        }
        PeImportedFunction function = {};
        while (NextImportedFunction(&image, &cursor, &function))
            if (!lookup.exports(lookup.context, function))
            {
                CopyName(dll, facts->missing_import);
                CopyFunction(function, facts->missing_function);
                break;
            }
    }
    ClosePeImage(&image);
}
