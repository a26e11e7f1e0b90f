#include "machine/probe_pe.h"

#include <stdlib.h>
#include <string.h>

enum
{
    DOS_NEW_HEADER_OFFSET = 0x3c,
    FILE_HEADER_BYTES = 20,
    SECTION_HEADER_BYTES = 40,
    SYMBOL_BYTES = 18,
    IMPORT_DESCRIPTOR_BYTES = 20,
    EXPORT_DIRECTORY_BYTES = 40,
    OPTIONAL_MAGIC_PE32 = 0x10b,
    OPTIONAL_MAGIC_PE32_PLUS = 0x20b,
    /* Where NumberOfRvaAndSizes lies in each kind of optional header; the directories follow it. */
    DIRECTORY_COUNT_PE32 = 92,
    DIRECTORY_COUNT_PE32_PLUS = 108,
    LOADER_RAW_ALIGNMENT = 512,
};

static unsigned Get16(const unsigned char *bytes)
{
    return static_cast<unsigned>(bytes[0] | bytes[1] << 8);
}

static uint32_t Get32(const unsigned char *bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

static uint64_t Get64(const unsigned char *bytes)
{
    return Get32(bytes) | static_cast<uint64_t>(Get32(bytes + 4)) << 32;
}

static bool ReadMemory(void *context, uint64_t offset, void *buffer, size_t length)
{
    const PeMemory *memory = static_cast<const PeMemory *>(context);
    if (offset > memory->size || memory->size - offset < length)
        return false;
    memcpy(buffer, memory->bytes + offset, length);
    return true;
}

PeSource PeMemorySource(PeMemory *memory)
{
    PeSource source = {memory, memory->size, ReadMemory};
    return source;
}

static bool ReadSource(const PeSource &source, uint64_t offset, void *buffer, size_t length)
{
    return offset <= source.size && source.size - offset >= length && source.read(source.context, offset, buffer, length);
}

/* Reads through the image's window: a table walked entry by entry costs one read of the source per window. */
static bool ReadFileBytes(PeImage *image, uint64_t offset, void *buffer, size_t length)
{
    if (length > PE_READ_WINDOW_BYTES)
        return ReadSource(image->source, offset, buffer, length);
    if (offset < image->window_offset || offset - image->window_offset > image->window_length ||
        image->window_length - (offset - image->window_offset) < length)
    {
        uint64_t left = offset < image->source.size ? image->source.size - offset : 0;
        size_t window = left < PE_READ_WINDOW_BYTES ? static_cast<size_t>(left) : size_t(PE_READ_WINDOW_BYTES);
        if (window < length || !ReadSource(image->source, offset, image->window, window))
            return false;
        image->window_offset = offset;
        image->window_length = window;
    }
    memcpy(buffer, image->window + (offset - image->window_offset), length);
    return true;
}

/* Offset of the "PE\0\0" signature, or false. */
static bool FindPeHeader(const PeSource &source, uint64_t *header)
{
    unsigned char dos[DOS_NEW_HEADER_OFFSET + 4];
    unsigned char signature[4];
    if (!ReadSource(source, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    *header = Get32(dos + DOS_NEW_HEADER_OFFSET);
    return ReadSource(source, *header, signature, sizeof signature) && !memcmp(signature, "PE\0\0", 4);
}

bool ReadPeMachine(const PeSource &source, unsigned *machine)
{
    uint64_t header = 0;
    unsigned char field[2];
    if (!FindPeHeader(source, &header) || !ReadSource(source, header + 4, field, sizeof field))
        return false;
    *machine = Get16(field);
    return true;
}

/* The optional header's fields that matter here, and the data directories that it really holds. */
static bool ReadOptionalHeader(PeImage *image, const unsigned char *optional, unsigned optional_size)
{
    if (optional_size < 2)
        return false;
    unsigned magic = Get16(optional);
    if (magic != OPTIONAL_MAGIC_PE32 && magic != OPTIONAL_MAGIC_PE32_PLUS)
        return false;
    image->pe32_plus = magic == OPTIONAL_MAGIC_PE32_PLUS;
    unsigned count_at = image->pe32_plus ? DIRECTORY_COUNT_PE32_PLUS : DIRECTORY_COUNT_PE32;
    if (optional_size < count_at + 4)
        return false;
    image->entry_rva = Get32(optional + 16);
    image->image_base = image->pe32_plus ? Get64(optional + 24) : Get32(optional + 28);
    image->size_of_headers = Get32(optional + 60);
    image->dll_characteristics = Get16(optional + 70);
    /* A directory counts only when both NumberOfRvaAndSizes and SizeOfOptionalHeader include it. */
    uint32_t declared = Get32(optional + count_at);
    unsigned room = (optional_size - count_at - 4) / 8;
    room = room < PE_DIRECTORIES ? room : unsigned(PE_DIRECTORIES);
    unsigned count = declared < room ? static_cast<unsigned>(declared) : room;
    image->directory_count = count;
    for (unsigned i = 0; i < image->directory_count; ++i)
    {
        image->directories[i].rva = Get32(optional + count_at + 4 + i * 8);
        image->directories[i].size = Get32(optional + count_at + 8 + i * 8);
    }
    return true;
}

static void ReadSectionHeader(const unsigned char *header, PeSection *section)
{
    memcpy(section->name, header, 8);
    section->name[8] = 0;
    uint32_t virtual_size = Get32(header + 8);
    uint32_t raw_size = Get32(header + 16);
    section->virtual_address = Get32(header + 12);
    section->virtual_size = virtual_size ? virtual_size : raw_size;
    section->raw_size = raw_size < section->virtual_size ? raw_size : section->virtual_size;
    section->raw_offset = Get32(header + 20) & ~static_cast<uint64_t>(LOADER_RAW_ALIGNMENT - 1);
}

bool OpenPeImage(const PeSource &source, PeImage *image)
{
    memset(image, 0, offsetof(PeImage, window));
    image->source = source;
    uint64_t header = 0;
    unsigned char file_header[4 + FILE_HEADER_BYTES];
    if (!FindPeHeader(source, &header) || !ReadSource(source, header, file_header, sizeof file_header))
        return false;
    image->machine = Get16(file_header + 4);
    image->section_count = Get16(file_header + 6);
    image->symbol_table = Get32(file_header + 12);
    image->symbol_count = Get32(file_header + 16);
    /* Only the fields up to the last directory are read; SizeOfOptionalHeader still bounds them. */
    unsigned optional_size = Get16(file_header + 20);
    unsigned char optional[DIRECTORY_COUNT_PE32_PLUS + 4 + PE_DIRECTORIES * 8] = {};
    size_t optional_read = optional_size < sizeof optional ? optional_size : sizeof optional;
    uint64_t optional_at = header + sizeof file_header;
    if (!ReadSource(source, optional_at, optional, optional_read) || !ReadOptionalHeader(image, optional, optional_size))
        return false;

    /* The whole section table in one read: every RVA after this maps without touching the file. */
    size_t table_bytes = static_cast<size_t>(image->section_count) * SECTION_HEADER_BYTES;
    unsigned char *table = static_cast<unsigned char *>(malloc(table_bytes ? table_bytes : 1));
    image->sections = static_cast<PeSection *>(malloc((image->section_count ? image->section_count : 1) * sizeof(PeSection)));
    bool read = table && image->sections && ReadSource(source, optional_at + optional_size, table, table_bytes);
    image->sections_ascending = true;
    for (unsigned i = 0; read && i < image->section_count; ++i)
    {
        ReadSectionHeader(table + static_cast<size_t>(i) * SECTION_HEADER_BYTES, &image->sections[i]);
        const PeSection *previous = i ? &image->sections[i - 1] : NULL;
        if (previous && static_cast<uint64_t>(previous->virtual_address) + previous->virtual_size >
                            image->sections[i].virtual_address)
            image->sections_ascending = false;
    }
    free(table);
    if (!read)
    {
        ClosePeImage(image);
        return false;
    }
    /* The headers span up to the first section, which the loader maps over anything beyond. */
    for (unsigned i = 0; i < image->section_count; ++i)
        if (image->sections[i].virtual_size && image->sections[i].virtual_address < image->size_of_headers)
            image->size_of_headers = image->sections[i].virtual_address;
    return true;
}

void ClosePeImage(PeImage *image)
{
    free(image->held);
    image->held = NULL;
    image->held_length = 0;
    free(image->sections);
    image->sections = NULL;
    image->section_count = 0;
}

bool PeDirectoryOf(const PeImage &image, unsigned index, PeDirectory *directory)
{
    if (index >= image.directory_count || !image.directories[index].rva || !image.directories[index].size)
        return false;
    *directory = image.directories[index];
    return true;
}

/* The section that holds rva, by binary search over sections in ascending order; NULL when none does. */
static const PeSection *SectionOf(const PeImage &image, uint64_t rva)
{
    if (!image.sections_ascending)
        return NULL;
    unsigned low = 0, high = image.section_count;
    while (low < high)
    {
        unsigned middle = low + (high - low) / 2;
        const PeSection &section = image.sections[middle];
        if (rva < section.virtual_address)
            high = middle;
        else if (rva - section.virtual_address < section.virtual_size)
            return &section;
        else
            low = middle + 1;
    }
    return NULL;
}

bool ReadPeBytes(PeImage *image, uint64_t rva, void *buffer, size_t length)
{
    if (image->held && rva >= image->held_rva && rva - image->held_rva <= image->held_length &&
        image->held_length - (rva - image->held_rva) >= length)
    {
        memcpy(buffer, image->held + (rva - image->held_rva), length);
        return true;
    }
    unsigned char *out = static_cast<unsigned char *>(buffer);
    while (length)
    {
        size_t run = 0;
        if (rva < image->size_of_headers)
        {
            uint64_t left = image->size_of_headers - rva;
            run = left < length ? static_cast<size_t>(left) : length;
            if (!ReadFileBytes(image, rva, out, run))
                return false;
        }
        else
        {
            const PeSection *section = SectionOf(*image, rva);
            if (!section)
                return false;
            uint64_t into = rva - section->virtual_address;
            uint64_t left = section->virtual_size - into;
            run = left < length ? static_cast<size_t>(left) : length;
            /* Bytes up to the end of the file data, then the section's zero-filled tail. */
            size_t from_file = 0;
            if (into < section->raw_size)
            {
                uint64_t backed = section->raw_size - into;
                from_file = backed < run ? static_cast<size_t>(backed) : run;
                if (!ReadFileBytes(image, section->raw_offset + into, out, from_file))
                    return false;
            }
            memset(out + from_file, 0, run - from_file);
        }
        out += run;
        rva += run;
        length -= run;
    }
    return true;
}

bool HoldPeBytes(PeImage *image, uint64_t rva, size_t length)
{
    free(image->held);
    image->held = NULL;
    image->held_length = 0;
    if (!length || length > PE_MAX_HELD_BYTES)
        return false;
    unsigned char *bytes = static_cast<unsigned char *>(malloc(length));
    if (!bytes || !ReadPeBytes(image, rva, bytes, length))
    {
        free(bytes);
        return false;
    }
    image->held = bytes;
    image->held_rva = rva;
    image->held_length = length;
    return true;
}

bool HoldPeDirectorySection(PeImage *image, unsigned index)
{
    PeDirectory directory = {};
    const PeSection *section = NULL;
    if (!PeDirectoryOf(*image, index, &directory) || !(section = SectionOf(*image, directory.rva)))
        return false;
    uint64_t start = section->virtual_address, length = section->virtual_size;
    /* A section too large to hold whole is held from the directory on. */
    if (length > PE_MAX_HELD_BYTES)
    {
        start = directory.rva;
        length = section->virtual_address + static_cast<uint64_t>(section->virtual_size) - start;
    }
    return HoldPeBytes(image, start, length < PE_MAX_HELD_BYTES ? static_cast<size_t>(length) : size_t(PE_MAX_HELD_BYTES));
}

bool ReadPeText(PeImage *image, uint64_t rva, char *text, size_t capacity)
{
    size_t length = 0;
    char unit = 0;
    while (length + 1 < capacity && ReadPeBytes(image, rva + length, &unit, 1) && unit)
        text[length++] = unit;
    text[length] = 0;
    return length > 0 || (ReadPeBytes(image, rva, &unit, 1));
}

void PeSectionName(PeImage *image, const PeSection &section, char (&name)[PE_NAME_CHARS])
{
    memcpy(name, section.name, PE_SECTION_NAME_CHARS);
    if (section.name[0] != '/' || !image->symbol_table)
        return;
    uint64_t offset = 0;
    for (const char *digit = section.name + 1; *digit; ++digit)
    {
        if (*digit < '0' || *digit > '9')
            return;
        offset = offset * 10 + static_cast<unsigned>(*digit - '0');
    }
    uint64_t strings = image->symbol_table + static_cast<uint64_t>(image->symbol_count) * SYMBOL_BYTES;
    char long_name[PE_NAME_CHARS];
    size_t length = 0;
    while (length + 1 < PE_NAME_CHARS && ReadFileBytes(image, strings + offset + length, &long_name[length], 1) &&
           long_name[length])
        ++length;
    long_name[length] = 0;
    if (length)
        memcpy(name, long_name, length + 1);
}

/* ---- Imports ---- */

bool NextImportedDll(PeImage *image, PeImportCursor *cursor, char (&dll)[PE_NAME_CHARS])
{
    PeDirectory imports = {};
    unsigned char descriptor[IMPORT_DESCRIPTOR_BYTES];
    if (cursor->descriptor >= PE_MAX_IMPORTED_DLLS || !PeDirectoryOf(*image, PE_DIRECTORY_IMPORT, &imports) ||
        !ReadPeBytes(image, imports.rva + static_cast<uint64_t>(cursor->descriptor) * IMPORT_DESCRIPTOR_BYTES,
                     descriptor, sizeof descriptor))
        return false;
    /* The table ends with a descriptor of zeros; its name is the field that matters. */
    uint32_t name_rva = Get32(descriptor + 12);
    if (!name_rva || !ReadPeText(image, name_rva, dll, PE_NAME_CHARS) || !dll[0])
        return false;
    /* The lookup table, or the address table where an old linker left none. */
    uint32_t lookup = Get32(descriptor);
    cursor->lookup_rva = lookup ? lookup : Get32(descriptor + 16);
    cursor->function = 0;
    ++cursor->descriptor;
    return true;
}

bool NextImportedFunction(PeImage *image, PeImportCursor *cursor, PeImportedFunction *function)
{
    if (!cursor->lookup_rva || cursor->total >= PE_MAX_IMPORTED_FUNCTIONS)
        return false;
    unsigned entry_bytes = image->pe32_plus ? 8 : 4;
    unsigned char entry[8];
    if (!ReadPeBytes(image, cursor->lookup_rva + static_cast<uint64_t>(cursor->function) * entry_bytes, entry,
                     entry_bytes))
        return false;
    uint64_t value = image->pe32_plus ? Get64(entry) : Get32(entry);
    bool by_ordinal = image->pe32_plus ? (value >> 63) != 0 : (value >> 31) != 0;
    if (!value)
        return false;
    function->by_ordinal = by_ordinal;
    function->ordinal = by_ordinal ? static_cast<unsigned>(value & 0xffff) : 0;
    function->name[0] = 0;
    /* A name entry is a 31-bit RVA of a 16-bit hint and the name. */
    if (!by_ordinal && !ReadPeText(image, (value & 0x7fffffff) + 2, function->name, PE_NAME_CHARS))
        return false;
    ++cursor->function;
    ++cursor->total;
    return true;
}

/* ---- Exports ---- */

bool ReadPeExports(PeImage *image, PeExports *exports)
{
    PeDirectory directory = {};
    unsigned char table[EXPORT_DIRECTORY_BYTES];
    if (!PeDirectoryOf(*image, PE_DIRECTORY_EXPORT, &directory) ||
        !ReadPeBytes(image, directory.rva, table, sizeof table))
        return false;
    exports->ordinal_base = Get32(table + 16);
    exports->function_count = Get32(table + 20);
    exports->name_count = Get32(table + 24);
    exports->names_rva = Get32(table + 32);
    exports->ordinals_rva = Get32(table + 36);
    return true;
}

bool PeExportAt(PeImage *image, const PeExports &exports, uint32_t index, char (&name)[PE_NAME_CHARS],
                unsigned *ordinal)
{
    unsigned char name_rva[4], name_ordinal[2];
    if (index >= exports.name_count ||
        !ReadPeBytes(image, exports.names_rva + static_cast<uint64_t>(index) * 4, name_rva, sizeof name_rva) ||
        !ReadPeBytes(image, exports.ordinals_rva + static_cast<uint64_t>(index) * 2, name_ordinal,
                     sizeof name_ordinal))
        return false;
    *ordinal = exports.ordinal_base + Get16(name_ordinal);
    return ReadPeText(image, Get32(name_rva), name, PE_NAME_CHARS);
}

/* The loader's search: a binary search of the sorted names, each from name_at(index), NULL when unreadable. */
template <typename NameAt> static bool SearchExportedNames(uint32_t count, const char *wanted, NameAt name_at)
{
    uint32_t low = 0, high = count;
    while (low < high)
    {
        uint32_t middle = low + (high - low) / 2;
        const char *name = name_at(middle);
        /* A name that cannot be read ends the search: not found. */
        if (!name)
            return false;
        int order = strcmp(wanted, name);
        if (!order)
            return true;
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return false;
}

static bool ExportsOrdinal(uint32_t ordinal_base, uint32_t function_count, unsigned ordinal)
{
    return ordinal >= ordinal_base && ordinal - ordinal_base < function_count;
}

bool PeExportsFunction(PeImage *image, const PeExports &exports, const PeImportedFunction &function)
{
    if (function.by_ordinal)
        return ExportsOrdinal(exports.ordinal_base, exports.function_count, function.ordinal);
    char name[PE_NAME_CHARS];
    return SearchExportedNames(exports.name_count, function.name, [&](uint32_t index) -> const char * {
        unsigned ordinal = 0;
        return PeExportAt(image, exports, index, name, &ordinal) ? name : NULL;
    });
}

bool ReadPeExportTable(PeImage *image, PeExportTable *table)
{
    PeExports exports = {};
    PeDirectory directory = {};
    if (!ReadPeExports(image, &exports) || exports.name_count > PE_MAX_EXPORT_NAMES)
        return false;
    /* The names, their RVAs and ordinals lie in the directory's extent as linkers write it; any others are read as before. */
    if (PeDirectoryOf(*image, PE_DIRECTORY_EXPORT, &directory))
        HoldPeBytes(image, directory.rva, directory.size);
    /* Twice over the held bytes: first how much the texts take, then the copy into one block of that size. */
    size_t text_bytes = 0;
    char name[PE_NAME_CHARS];
    unsigned ordinal = 0;
    for (uint32_t i = 0; i < exports.name_count && text_bytes <= PE_MAX_HELD_BYTES; ++i)
        if (PeExportAt(image, exports, i, name, &ordinal))
            text_bytes += strlen(name) + 1;
    size_t index_bytes = static_cast<size_t>(exports.name_count) * sizeof(uint32_t);
    unsigned char *block = text_bytes <= PE_MAX_HELD_BYTES
                               ? static_cast<unsigned char *>(malloc(index_bytes + text_bytes + 1))
                               : NULL;
    if (!block)
        return false;
    PeExportTable copy = {exports.ordinal_base, exports.function_count, exports.name_count,
                          reinterpret_cast<uint32_t *>(block), reinterpret_cast<char *>(block + index_bytes)};
    size_t used = 0;
    for (uint32_t i = 0; i < exports.name_count; ++i)
    {
        bool readable = PeExportAt(image, exports, i, name, &ordinal);
        size_t length = readable ? strlen(name) : 0;
        /* A source that read otherwise the second time (a file written meanwhile) is not trusted. */
        if (readable && used + length + 1 > text_bytes)
        {
            free(block);
            return false;
        }
        copy.name_at[i] = readable ? static_cast<uint32_t>(used) : PE_EXPORT_UNREADABLE;
        if (readable)
        {
            memcpy(copy.texts + used, name, length + 1);
            used += length + 1;
        }
    }
    *table = copy;
    return true;
}

void FreePeExportTable(PeExportTable *table)
{
    free(table->name_at);
    table->name_at = NULL;
    table->texts = NULL;
    table->name_count = 0;
}

bool PeExportTableHas(const PeExportTable &table, const PeImportedFunction &function)
{
    if (function.by_ordinal)
        return ExportsOrdinal(table.ordinal_base, table.function_count, function.ordinal);
    return SearchExportedNames(table.name_count, function.name, [&](uint32_t index) -> const char * {
        return table.name_at[index] == PE_EXPORT_UNREADABLE ? NULL : table.texts + table.name_at[index];
    });
}
