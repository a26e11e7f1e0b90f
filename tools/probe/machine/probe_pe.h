/*
 * Reading a PE file as the loader would: its headers, its sections, and the
 * tables an RVA leads to (imports, exports, entry code).  Everything is read
 * through a PeSource at file offsets, so a file of any size costs only the
 * bytes of its headers and tables; nothing is read outside the source, and
 * all offset arithmetic is 64-bit, so any file is safe on any build.  A table
 * walked entry by entry is read in one piece first (HoldPeBytes), so that its
 * walk costs one read of the source, not one per entry.
 * Nothing here needs Windows.
 */
#ifndef PELLORVANE_PROBE_PE_H
#define PELLORVANE_PROBE_PE_H

#include <stddef.h>
#include <stdint.h>

enum
{
    PE_MACHINE_I386 = 0x014c,
    PE_MACHINE_AMD64 = 0x8664,
    PE_MACHINE_ARM64 = 0xaa64,
    PE_MACHINE_ARM = 0x01c0,
    PE_MACHINE_ARMV7 = 0x01c4, /* ARM Thumb-2, what Windows on ARM's 32-bit DLLs are */

    PE_NAME_CHARS = 260,     /* a DLL or function name, with its terminator; longer ones are cut */
    PE_DIRECTORIES = 16,     /* data directories the format defines */
    PE_DIRECTORY_EXPORT = 0,
    PE_DIRECTORY_IMPORT = 1,
    PE_DIRECTORY_RELOCATION = 5,
    PE_DIRECTORY_TLS = 9,
    PE_SECTION_NAME_CHARS = 9, /* the header's 8 bytes and a terminator */
    PE_MAX_IMPORTED_DLLS = 4096,
    PE_MAX_IMPORTED_FUNCTIONS = 65536, /* in all: DLLs may share one table, so a per-DLL bound would multiply */
    PE_READ_WINDOW_BYTES = 4096,
    PE_MAX_HELD_BYTES = 16 << 20,    /* the most HoldPeBytes reads in one piece */
    PE_MAX_EXPORT_NAMES = 1 << 16,   /* a larger name table is not copied (ReadPeExportTable) */
};

/*
 * Where the bytes come from: read(context, offset, buffer, length) fills
 * exactly length bytes from offset, or returns false (past the end, or an
 * error).  size is the file's length.
 */
struct PeSource
{
    void *context;
    uint64_t size;
    bool (*read)(void *context, uint64_t offset, void *buffer, size_t length);
};

/* A PeSource over bytes in memory. */
struct PeMemory
{
    const unsigned char *bytes;
    size_t size;
};
PeSource PeMemorySource(PeMemory *memory);

struct PeSection
{
    uint32_t virtual_address;
    uint32_t virtual_size; /* what the section spans in memory: VirtualSize, or SizeOfRawData when that is 0 */
    uint32_t raw_size;     /* the part of that backed by the file; the rest is zeros */
    uint64_t raw_offset;   /* PointerToRawData rounded down to 512, as the loader does */
    char name[PE_SECTION_NAME_CHARS]; /* as in the header: "/4" names a long one in the string table */
};

struct PeDirectory
{
    uint32_t rva;
    uint32_t size;
};

/*
 * A PE image's headers, read once by OpenPeImage.  OpenPeImage allocates
 * sections; ClosePeImage frees them.
 */
struct PeImage
{
    PeSource source;
    unsigned machine;
    bool pe32_plus;
    uint64_t image_base;
    uint32_t entry_rva;
    uint32_t size_of_headers; /* SizeOfHeaders, cut where the first section begins: these RVAs map as file offsets */
    unsigned dll_characteristics;
    unsigned directory_count; /* within NumberOfRvaAndSizes and SizeOfOptionalHeader, at most PE_DIRECTORIES */
    PeDirectory directories[PE_DIRECTORIES];
    uint32_t symbol_table; /* file offset of the COFF symbol table, or 0 */
    uint32_t symbol_count;
    unsigned section_count;
    PeSection *sections; /* in the header's order */
    bool sections_ascending; /* the loader's rule; RVAs map only when it holds */
    /* Bytes of the image as loaded, from held_rva on, read in one piece by HoldPeBytes; NULL when none. */
    uint64_t held_rva;
    size_t held_length;
    unsigned char *held;
    /* The last window of bytes read, so that walking a table costs few reads of the source. */
    uint64_t window_offset;
    size_t window_length;
    unsigned char window[PE_READ_WINDOW_BYTES];
};

/* The machine field of a PE file, read from its first headers; false when it is no PE file. */
bool ReadPeMachine(const PeSource &source, unsigned *machine);

/*
 * Reads the headers and the section table.  False when the source holds no
 * PE image, or when its headers do not lie within it; then nothing needs
 * closing.  The image keeps source, which must outlive it.
 */
bool OpenPeImage(const PeSource &source, PeImage *image);
void ClosePeImage(PeImage *image);

/* The directory's extent, or false when the image has no such directory or it is empty. */
bool PeDirectoryOf(const PeImage &image, unsigned index, PeDirectory *directory);

/*
 * Copies length bytes of the image as loaded, from rva on: header bytes,
 * section bytes, and zeros for a section's tail beyond its file data.  False
 * when any of them lies outside the headers and every section, or outside
 * the file.
 */
bool ReadPeBytes(PeImage *image, uint64_t rva, void *buffer, size_t length);

/*
 * Reads length bytes of the image as loaded, from rva on, in one piece, and
 * serves every later read that lies within them from memory; they replace
 * what was held before.  False, with nothing held, when they do not all map
 * or length exceeds PE_MAX_HELD_BYTES: reads then go to the source as before.
 * ClosePeImage frees them.
 */
bool HoldPeBytes(PeImage *image, uint64_t rva, size_t length);

/*
 * Holds the section that a directory's RVA lies in, from its start (where a
 * linker puts the lookup tables and names that the directory leads to), at
 * most PE_MAX_HELD_BYTES of it; false when nothing was held.
 */
bool HoldPeDirectorySection(PeImage *image, unsigned index);

/* The NUL-terminated text at rva, cut at capacity - 1; false when its first byte is not mapped. */
bool ReadPeText(PeImage *image, uint64_t rva, char *text, size_t capacity);

/* A section's name, with a long name ("/4") looked up in the string table. */
void PeSectionName(PeImage *image, const PeSection &section, char (&name)[PE_NAME_CHARS]);

/* ---- Imports: a cursor over descriptors, then over each one's functions ---- */

struct PeImportCursor
{
    uint32_t descriptor; /* index of the next descriptor */
    uint64_t lookup_rva; /* the current DLL's next lookup entry; 0 before the first DLL */
    uint32_t function;   /* functions read of the current DLL */
    uint32_t total;      /* functions read of all DLLs */
};

struct PeImportedFunction
{
    bool by_ordinal;
    unsigned ordinal;
    char name[PE_NAME_CHARS];
};

/*
 * The next imported DLL's name: start with a zeroed cursor.  False at the
 * terminating descriptor, or at the first thing that does not map.
 */
bool NextImportedDll(PeImage *image, PeImportCursor *cursor, char (&dll)[PE_NAME_CHARS]);

/* The next function that the DLL of the last NextImportedDll imports; false at its table's end. */
bool NextImportedFunction(PeImage *image, PeImportCursor *cursor, PeImportedFunction *function);

/* ---- Exports ---- */

struct PeExports
{
    uint32_t ordinal_base;
    uint32_t function_count;
    uint32_t name_count;
    uint32_t names_rva;    /* name_count RVAs of names, sorted as the loader's search needs */
    uint32_t ordinals_rva; /* name_count 16-bit indices into the functions */
};

/* The export directory's tables, or false when the image exports nothing. */
bool ReadPeExports(PeImage *image, PeExports *exports);

/* The index-th exported name and its ordinal. */
bool PeExportAt(PeImage *image, const PeExports &exports, uint32_t index, char (&name)[PE_NAME_CHARS],
                unsigned *ordinal);

/* Whether the image exports function as the loader would find it: by a binary search of the names, or by ordinal. */
bool PeExportsFunction(PeImage *image, const PeExports &exports, const PeImportedFunction &function);

/*
 * An image's exported names copied out of it, in its order, so that lookups
 * need neither the image nor its file.  ReadPeExportTable allocates one block
 * (name_at, then the texts); FreePeExportTable frees it.
 */
struct PeExportTable
{
    uint32_t ordinal_base;
    uint32_t function_count;
    uint32_t name_count;
    uint32_t *name_at; /* per name, where its text starts in texts; PE_EXPORT_UNREADABLE where it could not be read */
    char *texts;       /* the names, each terminated */
};
static const uint32_t PE_EXPORT_UNREADABLE = 0xffffffffu;

/*
 * Copies the image's export table: false when the image exports nothing, or
 * holds more than PE_MAX_EXPORT_NAMES names or PE_MAX_HELD_BYTES of them
 * (then what it exports cannot be told without it).  Holds the export
 * directory while it reads.
 */
bool ReadPeExportTable(PeImage *image, PeExportTable *table);
void FreePeExportTable(PeExportTable *table);

/* PeExportsFunction over a copied table: the same answer for every function. */
bool PeExportTableHas(const PeExportTable &table, const PeImportedFunction &function);

#endif
