/*
 * Parses just enough of a PE image held in memory to tell which machine it is for and to name the
 * DLLs it imports. Header fields are fetched through two bounds-checked little-endian readers, so
 * a truncated or forged file ends in false. PeHeader finds the signature, ImportTable goes on from
 * there to the import directory, and FileOffsetOf turns loaded addresses into file offsets through
 * the section table. NextImportedDll repeats that whole path on each call, so the caller's cursor
 * is the only state kept between calls.
 */
#include "probe_pe.h"

#include <stdint.h>

enum
{
    DOS_NEW_HEADER_OFFSET = 0x3c,
    FILE_HEADER_BYTES = 20,
    SECTION_HEADER_BYTES = 40,
    IMPORT_DESCRIPTOR_BYTES = 20,
    IMPORT_DIRECTORY = 1,
    OPTIONAL_MAGIC_PE32 = 0x10b,
    OPTIONAL_MAGIC_PE32_PLUS = 0x20b,
    MAX_IMPORTED_DLLS = 4096,
};

static bool Read16(const unsigned char *bytes, size_t size, size_t at, unsigned *value)
{
    // The first test must come first: it keeps size - at from wrapping. With size 10, at 9 leaves
    // one byte and fails, while at 8 passes.
    if (at > size || size - at < 2)
        return false;
    *value = static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8);
    return true;
}

static bool Read32(const unsigned char *bytes, size_t size, size_t at, uint32_t *value)
{
    if (at > size || size - at < 4)
        return false;
    *value = static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
             static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    return true;
}

/* Offset of the "PE\0\0" signature, or false. */
static bool PeHeader(const unsigned char *bytes, size_t size, size_t *header)
{
    uint32_t offset = 0;
    if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z' || !Read32(bytes, size, DOS_NEW_HEADER_OFFSET, &offset))
        return false;
    uint32_t signature = 0;
    // The bytes 50 45 00 00 read as a little-endian number give 0x00004550. The successful read
    // also proves that header + 4 lies within the bytes, which callers build on.
    if (!Read32(bytes, size, offset, &signature) || signature != 0x00004550)
        return false;
    *header = offset;
    return true;
}

bool ReadPeMachine(const unsigned char *bytes, size_t size, unsigned *machine)
{
    size_t header = 0;
    return PeHeader(bytes, size, &header) && Read16(bytes, size, header + 4, machine);
}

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

/* Where the image's sections put a relative virtual address in the file. */
static bool FileOffsetOf(const unsigned char *bytes, size_t size, size_t sections, unsigned count, uint32_t rva,
                         size_t *offset)
{
    for (unsigned i = 0; i < count; ++i)
    {
        size_t section = sections + static_cast<size_t>(i) * SECTION_HEADER_BYTES;
        uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0, raw_offset = 0;
        if (!Read32(bytes, size, section + 8, &virtual_size) || !Read32(bytes, size, section + 12, &virtual_address) ||
            !Read32(bytes, size, section + 16, &raw_size) || !Read32(bytes, size, section + 20, &raw_offset))
            return false;
        // Either size may be the larger one, so the larger bounds the section. With
        // virtual_address 0x1000, raw_offset 0x400 and an extent of 0x200, rva 0x1010 maps to
        // 0x410 and rva 0x1200 belongs to a later section or none.
        uint32_t extent = virtual_size > raw_size ? virtual_size : raw_size;
        if (rva >= virtual_address && rva - virtual_address < extent)
        {
            *offset = static_cast<size_t>(raw_offset) + (rva - virtual_address);
            // The first section that covers the address decides; an offset past the end of the
            // file fails at once.
            return *offset < size;
        }
    }
    return false;
}

/* The file offsets of the section table and the import directory. */
static bool ImportTable(const unsigned char *bytes, size_t size, size_t *sections, unsigned *section_count,
                        size_t *imports)
{
    size_t header = 0;
    unsigned optional_size = 0, magic = 0;
    if (!PeHeader(bytes, size, &header) || !Read16(bytes, size, header + 6, section_count) ||
        !Read16(bytes, size, header + 20, &optional_size))
        return false;
    size_t optional = header + 4 + FILE_HEADER_BYTES;
    if (!Read16(bytes, size, optional, &magic))
        return false;
    // The directory count sits further on in PE32+, whose optional header has wider fields. Zero
    // marks an unknown magic, which is refused below. For PE32 the count is at 92, the directories
    // start at 96 and the import entry is at 104.
    size_t directories_count_at = magic == OPTIONAL_MAGIC_PE32 ? 92 : magic == OPTIONAL_MAGIC_PE32_PLUS ? 108 : 0;
    uint32_t directory_count = 0, import_rva = 0;
    if (!directories_count_at || !Read32(bytes, size, optional + directories_count_at, &directory_count) ||
        directory_count <= IMPORT_DIRECTORY ||
        !Read32(bytes, size, optional + directories_count_at + 4 + IMPORT_DIRECTORY * 8, &import_rva) ||
        import_rva == 0)
        return false;
    *sections = optional + optional_size;
    return FileOffsetOf(bytes, size, *sections, *section_count, import_rva, imports);
}

bool NextImportedDll(const unsigned char *bytes, size_t size, size_t *cursor, char (&name)[PROBE_NAME_CHARS])
{
    size_t sections = 0, imports = 0;
    unsigned section_count = 0;
    // The cap ends the walk through a table that has no closing descriptor.
    if (*cursor >= MAX_IMPORTED_DLLS || !ImportTable(bytes, size, &sections, &section_count, &imports))
        return false;
    size_t descriptor = imports + *cursor * IMPORT_DESCRIPTOR_BYTES;
    uint32_t name_rva = 0;
    size_t name_at = 0;
    /* The table ends with a descriptor of zeros; its name is the field that matters. */
    if (!Read32(bytes, size, descriptor + 12, &name_rva) || name_rva == 0 ||
        !FileOffsetOf(bytes, size, sections, section_count, name_rva, &name_at))
        return false;
    size_t length = 0;
    // Stops at the end of the file, at the terminator or when only the terminator's place is left,
    // so name holds at most 259 characters.
    while (name_at + length < size && bytes[name_at + length] && length + 1 < PROBE_NAME_CHARS)
    {
        name[length] = static_cast<char>(bytes[name_at + length]);
        ++length;
    }
    name[length] = 0;
    // Earlier failures leave the cursor alone. An empty name advances it but still returns false,
    // which ends the caller's loop.
    ++*cursor;
    return length > 0;
}
