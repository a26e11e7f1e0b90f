// Reading server files: the machine of a PE image, its imports and exports,
// with the loader's RVA rules and never past the bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "machine/probe_pe.h"
#include "machine/probe_server_image.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Writes go through at(): a write outside the image is the test's own fault,
// and no path writes past the vector's end.
void Put8(Bytes &bytes, size_t at, unsigned value)
{
    bytes.at(at) = static_cast<unsigned char>(value);
}

void Put16(Bytes &bytes, size_t at, unsigned value)
{
    Put8(bytes, at, value & 0xff);
    Put8(bytes, at + 1, value >> 8);
}

void Put32(Bytes &bytes, size_t at, uint32_t value)
{
    Put16(bytes, at, value & 0xffff);
    Put16(bytes, at + 2, value >> 16);
}

void PutText(Bytes &bytes, size_t at, const char *text)
{
    for (size_t i = 0; i <= strlen(text); ++i)
        Put8(bytes, at + i, static_cast<unsigned char>(text[i]));
}

// The layout of MakeImage: the PE header at 0x40; one section, RVA 0x1000
// at file offset 0x200, that spans the rest of the file.
const size_t kHeader = 0x40;
const size_t kOptional = kHeader + 24;
const uint32_t kSectionRva = 0x1000;
const size_t kSectionFile = 0x200;
const size_t kImageBytes = 0x1000;

size_t DirectoriesAt(bool pe32_plus)
{
    return kOptional + (pe32_plus ? 108 : 92);
}

size_t SectionTableAt(const Bytes &image)
{
    return kOptional + static_cast<size_t>(image[kHeader + 20] | image[kHeader + 21] << 8);
}

// Where an RVA of the section lies in the file, for a section at RVA base.
size_t FileOf(uint32_t rva, uint32_t base = kSectionRva)
{
    return rva - base + kSectionFile;
}

void SetDirectory(Bytes &image, bool pe32_plus, unsigned index, uint32_t rva, uint32_t size)
{
    Put32(image, DirectoriesAt(pe32_plus) + 4 + index * 8, rva);
    Put32(image, DirectoriesAt(pe32_plus) + 8 + index * 8, size);
}

// Section header fields: VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData.
void SetSection(Bytes &image, unsigned index, uint32_t virtual_size, uint32_t rva, uint32_t raw_size,
                uint32_t raw_offset, const char *name = ".data")
{
    const size_t section = SectionTableAt(image) + index * 40;
    for (size_t i = 0; i < 8; ++i)
        Put8(image, section + i, i < strlen(name) ? static_cast<unsigned char>(name[i]) : 0);
    Put32(image, section + 8, virtual_size);
    Put32(image, section + 12, rva);
    Put32(image, section + 16, raw_size);
    Put32(image, section + 20, raw_offset);
}

struct Import
{
    const char *dll;
    std::vector<const char *> functions; // "#N" imports ordinal N
};

// A small image: headers in the first 0x200 bytes (SizeOfHeaders), then one
// section at RVA base (file offset 0x200) that holds the import descriptors
// at its start, the DLL names from base + 0x100, each DLL's lookup table from
// base + 0x400 and the function names from base + 0x800.
Bytes MakeImage(unsigned machine, bool pe32_plus, const std::vector<Import> &imports, uint32_t base = kSectionRva)
{
    Bytes image(kImageBytes, 0);
    PutText(image, 0, "MZ");
    Put32(image, 0x3c, kHeader);
    PutText(image, kHeader, "PE");
    Put16(image, kHeader + 4, machine);
    Put16(image, kHeader + 6, 1);
    const unsigned optional_size = pe32_plus ? 240 : 224;
    Put16(image, kHeader + 20, optional_size);
    Put16(image, kOptional, pe32_plus ? 0x20b : 0x10b);
    Put32(image, kOptional + 60, 0x200); // SizeOfHeaders
    Put32(image, DirectoriesAt(pe32_plus), 16);
    SetDirectory(image, pe32_plus, PE_DIRECTORY_IMPORT, base, 20 * static_cast<uint32_t>(imports.size() + 1));
    SetSection(image, 0, kImageBytes - kSectionFile, base, kImageBytes - kSectionFile, kSectionFile);
    const size_t entry_bytes = pe32_plus ? 8 : 4;
    uint32_t function_name = base + 0x800;
    for (size_t i = 0; i < imports.size(); ++i)
    {
        const uint32_t name = static_cast<uint32_t>(base + 0x100 + 0x20 * i);
        const uint32_t lookup = static_cast<uint32_t>(base + 0x400 + 0x40 * i);
        Put32(image, FileOf(base, base) + 20 * i, lookup);
        Put32(image, FileOf(base, base) + 20 * i + 12, name);
        PutText(image, FileOf(name, base), imports[i].dll);
        for (size_t f = 0; f < imports[i].functions.size(); ++f)
        {
            const char *function = imports[i].functions[f];
            const size_t entry = FileOf(lookup, base) + f * entry_bytes;
            if (function[0] == '#')
            {
                Put32(image, entry, static_cast<uint32_t>(atoi(function + 1)));
                Put8(image, entry + entry_bytes - 1, 0x80); // the ordinal flag, the entry's top bit
                continue;
            }
            Put32(image, entry, function_name);
            PutText(image, FileOf(function_name, base) + 2, function);
            function_name += static_cast<uint32_t>((strlen(function) + 4) & ~1u);
        }
    }
    return image;
}

// The image's exports: names must be given sorted, as the loader's search needs.
Bytes MakeExportingImage(const std::vector<const char *> &names)
{
    Bytes image = MakeImage(PE_MACHINE_I386, false, {});
    SetDirectory(image, false, PE_DIRECTORY_IMPORT, 0, 0);
    const uint32_t directory = 0x1000, names_rva = 0x1100, ordinals = 0x1200;
    SetDirectory(image, false, PE_DIRECTORY_EXPORT, directory, 40);
    Put32(image, FileOf(directory) + 16, 1); // ordinal base
    Put32(image, FileOf(directory) + 20, static_cast<uint32_t>(names.size()));
    Put32(image, FileOf(directory) + 24, static_cast<uint32_t>(names.size()));
    Put32(image, FileOf(directory) + 32, names_rva);
    Put32(image, FileOf(directory) + 36, ordinals);
    uint32_t text = 0x1300;
    for (size_t i = 0; i < names.size(); ++i)
    {
        Put32(image, FileOf(names_rva) + 4 * i, text);
        Put16(image, FileOf(ordinals) + 2 * i, static_cast<unsigned>(i));
        PutText(image, FileOf(text), names[i]);
        text += static_cast<uint32_t>(strlen(names[i]) + 1);
    }
    return image;
}

// A source that counts its reads and can pretend to be far larger than its
// bytes: everything past them reads as zeros, as a sparse file does.
struct CountingSource
{
    const Bytes *bytes;
    uint64_t size;
    unsigned reads;
};

bool ReadCounting(void *context, uint64_t offset, void *buffer, size_t length)
{
    CountingSource *source = static_cast<CountingSource *>(context);
    ++source->reads;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < length; ++i)
        out[i] = offset + i < source->bytes->size() ? (*source->bytes)[static_cast<size_t>(offset + i)] : 0;
    return offset <= source->size && source->size - offset >= length;
}

// "dll!function" for each import, "dll" alone for a DLL whose functions end at once.
std::vector<std::string> ImportsOf(const PeSource &source)
{
    std::vector<std::string> names;
    PeImage image;
    if (!OpenPeImage(source, &image))
        return names;
    PeImportCursor cursor = {};
    char dll[PE_NAME_CHARS];
    while (NextImportedDll(&image, &cursor, dll))
    {
        PeImportedFunction function = {};
        bool any = false;
        while (NextImportedFunction(&image, &cursor, &function))
        {
            names.push_back(std::string(dll) + "!" +
                            (function.by_ordinal ? "#" + std::to_string(function.ordinal) : function.name));
            any = true;
        }
        if (!any)
            names.push_back(dll);
    }
    ClosePeImage(&image);
    return names;
}

std::vector<std::string> Imports(const Bytes &image)
{
    PeMemory memory = {image.data(), image.size()};
    return ImportsOf(PeMemorySource(&memory));
}

TEST(PeFile, MachineNamesTheKindOfServer)
{
    struct Case
    {
        unsigned machine;
        ServerMachine kind;
    };
    const Case cases[] = {{0x014c, MACHINE_X86},  {0x8664, MACHINE_X64}, {0xaa64, MACHINE_ARM64},
                          {0x01c4, MACHINE_ARM},  {0x01c0, MACHINE_ARM}, {0x0200, MACHINE_OTHER},
                          {0x0000, MACHINE_OTHER}};
    for (const Case &c : cases)
    {
        Bytes image = MakeImage(c.machine, c.machine == 0x8664 || c.machine == 0xaa64, {});
        PeMemory memory = {image.data(), image.size()};
        unsigned machine = 0xffff;
        ASSERT_TRUE(ReadPeMachine(PeMemorySource(&memory), &machine)) << std::hex << c.machine;
        EXPECT_EQ(machine, c.machine);
        EXPECT_EQ(ServerMachineOf(machine), c.kind) << std::hex << c.machine;
    }
}

TEST(PeFile, AnythingElseIsNoPeImage)
{
    Bytes no_mz = MakeImage(0x014c, false, {});
    Put8(no_mz, 0, 'Z');
    Bytes no_signature = MakeImage(0x014c, false, {});
    Put8(no_signature, kHeader + 1, 'X');
    Bytes header_outside = MakeImage(0x014c, false, {});
    Put32(header_outside, 0x3c, 0x7ffffff0);
    Bytes header_at_end = MakeImage(0x014c, false, {});
    Put32(header_at_end, 0x3c, static_cast<uint32_t>(header_at_end.size() - 2));
    const char text[] = "MZ is how this text file starts, but it is no DLL";
    const Bytes cases[] = {{}, {'M'}, {'M', 'Z'}, no_mz, no_signature, header_outside, header_at_end,
                           Bytes(text, text + sizeof text)};
    for (const Bytes &bytes : cases)
    {
        PeMemory memory = {bytes.data(), bytes.size()};
        unsigned machine = 0;
        EXPECT_FALSE(ReadPeMachine(PeMemorySource(&memory), &machine)) << bytes.size() << " bytes";
        EXPECT_TRUE(Imports(bytes).empty());
    }
}

TEST(PeFile, ImportedDllsAndFunctionsInTableOrder)
{
    EXPECT_EQ(Imports(MakeImage(0x014c, false,
                                {{"KERNEL32.dll", {"HeapAlloc", "#7"}}, {"PellorvaneAbsent.dll", {}},
                                 {"msvcrt.dll", {"free"}}})),
              (std::vector<std::string>{"KERNEL32.dll!HeapAlloc", "KERNEL32.dll!#7", "PellorvaneAbsent.dll",
                                        "msvcrt.dll!free"}));
    EXPECT_EQ(Imports(MakeImage(0x8664, true, {{"ole32.dll", {"CoInitialize", "#12"}}})),
              (std::vector<std::string>{"ole32.dll!CoInitialize", "ole32.dll!#12"}))
        << "PE32+ keeps its directories further on, and 64-bit lookup entries";
    EXPECT_TRUE(Imports(MakeImage(0x014c, false, {})).empty());

    // A name outside every section ends the walk instead of reading elsewhere.
    Bytes stray = MakeImage(0x014c, false, {{"first.dll", {}}, {"second.dll", {}}});
    Put32(stray, FileOf(kSectionRva) + 20 + 12, 0x9000);
    EXPECT_EQ(Imports(stray), std::vector<std::string>{"first.dll"});
    // A name without its terminator is cut where its section ends, though the file goes on.
    Bytes unterminated = MakeImage(0x014c, false, {{"last.dll", {}}});
    memset(&unterminated[FileOf(0x1100)], 'a', unterminated.size() - FileOf(0x1100));
    SetSection(unterminated, 0, 0x180, kSectionRva, 0x180, kSectionFile);
    EXPECT_EQ(Imports(unterminated), std::vector<std::string>{std::string(0x80, 'a')});
    // A longer one is cut at the name buffer.
    SetSection(unterminated, 0, kImageBytes - kSectionFile, kSectionRva, kImageBytes - kSectionFile, kSectionFile);
    EXPECT_EQ(Imports(unterminated), std::vector<std::string>{std::string(PE_NAME_CHARS - 1, 'a')});
}

// Every prefix of an image, each in a block of exactly its size: a read past
// it is a sanitizer finding.
TEST(PeFile, NeverReadsPastTheBytesOfAnyPrefix)
{
    const Bytes image = MakeImage(0x014c, false, {{"KERNEL32.dll", {"HeapFree"}}, {"PellorvaneAbsent.dll", {"f"}}});
    for (size_t size = 0; size <= image.size(); ++size)
    {
        std::vector<unsigned char> prefix(image.begin(), image.begin() + static_cast<long>(size));
        prefix.shrink_to_fit();
        PeMemory memory = {prefix.data(), prefix.size()};
        unsigned machine = 0;
        bool is_pe = ReadPeMachine(PeMemorySource(&memory), &machine);
        EXPECT_EQ(is_pe, size >= 0x46) << size;
        size_t names = Imports(prefix).size();
        EXPECT_LE(names, 2u);
        if (size == image.size())
        {
            EXPECT_EQ(names, 2u);
        }
    }
}

// The RVA rules of the loader, each against the mistake that reads other bytes.
TEST(PeFile, RvasMapAsTheLoaderMapsThem)
{
    struct Case
    {
        const char *what;
        Bytes image;
        std::vector<std::string> imports;
    };
    std::vector<Case> cases;

    // The section's file data ends at 0x100 of its 0x400 bytes; the next
    // section's data follows in the file, but in memory the tail is zeros.
    Bytes tail = MakeImage(0x014c, false, {{"first.dll", {}}, {"second.dll", {}}});
    Put16(tail, kHeader + 6, 2);
    SetSection(tail, 0, 0x400, kSectionRva, 0x200, kSectionFile);
    SetSection(tail, 1, 0x200, 0x2000, 0x200, 0x400);
    PutText(tail, 0x400, "EVIL.dll");
    Put32(tail, FileOf(kSectionRva) + 20 + 12, 0x1200); // second.dll's name RVA: the tail's first byte
    cases.push_back({"a name in a section's zero-filled tail", tail, {"first.dll"}});

    // The name lies in the headers (RVA 0x180 below SizeOfHeaders), which the loader maps as they are.
    Bytes in_headers = MakeImage(0x014c, false, {{"first.dll", {}}});
    PutText(in_headers, 0x180, "headers.dll");
    Put32(in_headers, FileOf(kSectionRva) + 12, 0x180);
    cases.push_back({"a name in the headers", in_headers, {"headers.dll"}});

    // PointerToRawData 0x2a0 is read from 0x200, the loader's 512-byte rounding.
    Bytes unrounded = MakeImage(0x014c, false, {{"rounded.dll", {}}});
    SetSection(unrounded, 0, kImageBytes - kSectionFile, kSectionRva, kImageBytes - kSectionFile, 0x2a0);
    PutText(unrounded, 0x2a0 + 0x100, "unrounded.dll");
    cases.push_back({"PointerToRawData rounded down", unrounded, {"rounded.dll"}});

    // A PointerToRawData near 4 GiB: 32-bit offsets would wrap back to the
    // descriptors at 0x200 and find their DLL.
    Bytes wrapping = MakeImage(0x014c, false, {{"EVIL.dll", {}}});
    Put16(wrapping, kHeader + 6, 2);
    SetSection(wrapping, 1, 0x2000, 0x3000, 0x2000, 0xfffff200);
    SetDirectory(wrapping, false, PE_DIRECTORY_IMPORT, 0x3000 + 0x1000, 40);
    cases.push_back({"a PointerToRawData near 4 GiB", wrapping, {}});

    // The directories end where SizeOfOptionalHeader ends, whatever NumberOfRvaAndSizes says.
    Bytes short_optional = MakeImage(0x014c, false, {{"first.dll", {}}});
    Put16(short_optional, kHeader + 20, 92 + 4 + 8);
    SetSection(short_optional, 0, kImageBytes - kSectionFile, kSectionRva, kImageBytes - kSectionFile, kSectionFile);
    // The section table now lies where the import directory would: its name reads as that directory.
    Put32(short_optional, SectionTableAt(short_optional), kSectionRva);
    Put32(short_optional, SectionTableAt(short_optional) + 4, 40);
    cases.push_back({"an import directory beyond SizeOfOptionalHeader", short_optional, {}});

    Bytes one_directory = MakeImage(0x014c, false, {{"first.dll", {}}});
    Put32(one_directory, DirectoriesAt(false), 1);
    cases.push_back({"NumberOfRvaAndSizes 1: no import directory", one_directory, {}});
    Bytes two_directories = MakeImage(0x014c, false, {{"first.dll", {}}});
    Put32(two_directories, DirectoriesAt(false), 2);
    cases.push_back({"NumberOfRvaAndSizes 2: the import directory", two_directories, {"first.dll"}});

    // Sections out of order, or overlapping, are an image the loader refuses: nothing maps.
    Bytes unordered = MakeImage(0x014c, false, {{"first.dll", {}}});
    Put16(unordered, kHeader + 6, 2);
    SetSection(unordered, 0, 0x200, 0x2000, 0x200, 0x400);
    SetSection(unordered, 1, kImageBytes - kSectionFile, kSectionRva, kImageBytes - kSectionFile, kSectionFile);
    cases.push_back({"sections out of order", unordered, {}});
    // In order by address, but the second starts inside the first.
    Bytes overlapping = MakeImage(0x014c, false, {{"first.dll", {}}});
    Put16(overlapping, kHeader + 6, 2);
    SetSection(overlapping, 1, 0x200, kSectionRva + kImageBytes - kSectionFile - 0x100, 0x200, kImageBytes - 0x200);
    cases.push_back({"sections overlapping", overlapping, {}});

    for (const Case &c : cases)
        EXPECT_EQ(Imports(c.image), c.imports) << c.what;
}

TEST(PeFile, SectionTailReadsAsZeros)
{
    Bytes image = MakeImage(0x014c, false, {});
    Put16(image, kHeader + 6, 2);
    SetSection(image, 0, 0x400, kSectionRva, 0x200, kSectionFile);
    SetSection(image, 1, 0x200, 0x1400, 0x200, 0x400);
    memset(&image[kSectionFile], 0x11, 0x200);
    memset(&image[0x400], 0x22, 0x200);
    PeMemory memory = {image.data(), image.size()};
    PeImage pe;
    ASSERT_TRUE(OpenPeImage(PeMemorySource(&memory), &pe));
    unsigned char bytes[4] = {};
    ASSERT_TRUE(ReadPeBytes(&pe, kSectionRva + 0x1fe, bytes, 4)) << "file data, then the tail";
    EXPECT_EQ(bytes[1], 0x11);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 0);
    ASSERT_TRUE(ReadPeBytes(&pe, kSectionRva + 0x3ff, bytes, 2)) << "the tail's last byte, then the next section";
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_FALSE(ReadPeBytes(&pe, 0x1600, bytes, 1)) << "past the last section";
    ClosePeImage(&pe);
}

// The file's last four bytes read; four bytes from one byte further on do
// not, though the section says it goes on.  Read fresh and after the window
// already holds the bytes before them.
TEST(PeFile, ReadsEndAtTheFilesLastByte)
{
    Bytes image = MakeImage(0x014c, false, {});
    SetSection(image, 0, 0x2000, kSectionRva, 0x2000, kSectionFile);
    const uint32_t last = static_cast<uint32_t>(kSectionRva + image.size() - kSectionFile - 4);
    Put32(image, FileOf(last), 0x44332211);
    for (bool warm : {false, true})
    {
        PeMemory memory = {image.data(), image.size()};
        PeImage pe;
        ASSERT_TRUE(OpenPeImage(PeMemorySource(&memory), &pe));
        unsigned char bytes[4] = {};
        if (warm)
        {
            ASSERT_TRUE(ReadPeBytes(&pe, last - 8, bytes, 4));
        }
        EXPECT_FALSE(ReadPeBytes(&pe, last + 1, bytes, 4)) << "one byte past the end, warm " << warm;
        ASSERT_TRUE(ReadPeBytes(&pe, last, bytes, 4)) << "warm " << warm;
        EXPECT_EQ(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24,
                  0x44332211u);
        EXPECT_FALSE(ReadPeBytes(&pe, last + 1, bytes, 4)) << "after the last four, warm " << warm;
        EXPECT_FALSE(ReadPeBytes(&pe, last + 3, bytes, 2)) << "warm " << warm;
        ClosePeImage(&pe);
    }
}

// PE32+ lookup entries flag an ordinal in bit 63 alone: bit 31 belongs to a
// name entry's (ignored) upper half, and a PE32 entry's flag is bit 31.
TEST(PeFile, OrdinalFlagIsTheEntrysTopBit)
{
    Bytes plus = MakeImage(0x8664, true, {{"ole32.dll", {"CoInitialize", "#12"}}});
    const size_t entries = FileOf(kSectionRva + 0x400);
    Put32(plus, entries, 0x80000000u | (kSectionRva + 0x800));
    EXPECT_EQ(Imports(plus), (std::vector<std::string>{"ole32.dll!CoInitialize", "ole32.dll!#12"}))
        << "bit 31 set, bit 63 clear";
    Put32(plus, entries + 4, 0x80000000u);
    EXPECT_EQ(Imports(plus), (std::vector<std::string>{"ole32.dll!#6144", "ole32.dll!#12"}))
        << "bits 63 and 31 set: ordinal 0x1800";
    Bytes pe32 = MakeImage(0x014c, false, {{"ole32.dll", {"CoInitialize"}}});
    Put32(pe32, entries, 0x80000000u | (kSectionRva + 0x800));
    EXPECT_EQ(Imports(pe32), (std::vector<std::string>{"ole32.dll!#6144"}));
}

// A name that ends exactly at its section's end is whole; one that starts
// there lies outside, though the file goes on with bytes of a name.
TEST(PeFile, NameAtTheSectionsEnd)
{
    Bytes image = MakeImage(0x014c, false, {{"first.dll", {}}, {"second.dll", {}}});
    const uint32_t extent = 0x300; // the section spans RVA 0x1000-0x12ff, file 0x200-0x4ff
    SetSection(image, 0, extent, kSectionRva, extent, kSectionFile);
    PutText(image, FileOf(kSectionRva + extent) - 8, "end.dll");
    Put32(image, FileOf(kSectionRva) + 12, kSectionRva + extent - 8);
    PutText(image, FileOf(kSectionRva + extent), "EVIL.dll");
    Put32(image, FileOf(kSectionRva) + 20 + 12, kSectionRva + extent);
    EXPECT_EQ(Imports(image), std::vector<std::string>{"end.dll"});
}

// One data directory is the export directory: an image with only that one still exports.
TEST(PeFile, SingleDataDirectoryIsOne)
{
    for (uint32_t count : {0u, 1u})
    {
        Bytes image = MakeExportingImage({"alpha"});
        Put32(image, DirectoriesAt(false), count);
        PeMemory memory = {image.data(), image.size()};
        PeImage pe;
        ASSERT_TRUE(OpenPeImage(PeMemorySource(&memory), &pe));
        EXPECT_EQ(pe.directory_count, count);
        PeExports exports = {};
        EXPECT_EQ(ReadPeExports(&pe, &exports), count == 1) << count << " directories";
        ClosePeImage(&pe);
    }
}

TEST(PeFile, ExportsAreFoundAsTheLoaderSearches)
{
    Bytes image = MakeExportingImage({"alpha", "beta", "delta", "gamma"});
    PeMemory memory = {image.data(), image.size()};
    PeImage pe;
    ASSERT_TRUE(OpenPeImage(PeMemorySource(&memory), &pe));
    PeExports exports = {};
    ASSERT_TRUE(ReadPeExports(&pe, &exports));
    char name[PE_NAME_CHARS];
    unsigned ordinal = 0;
    ASSERT_TRUE(PeExportAt(&pe, exports, 2, name, &ordinal));
    EXPECT_STREQ(name, "delta");
    EXPECT_EQ(ordinal, 3u);
    struct Case
    {
        PeImportedFunction function;
        bool exported;
    };
    const Case cases[] = {{{false, 0, "alpha"}, true}, {{false, 0, "beta"}, true},  {{false, 0, "gamma"}, true},
                          {{false, 0, "delta"}, true}, {{false, 0, "aaa"}, false},  {{false, 0, "zeta"}, false},
                          {{false, 0, "bet"}, false},  {{false, 0, "betas"}, false}, {{true, 1, ""}, true},
                          {{true, 4, ""}, true},       {{true, 5, ""}, false},     {{true, 0, ""}, false}};
    for (const Case &c : cases)
        EXPECT_EQ(PeExportsFunction(&pe, exports, c.function), c.exported)
            << c.function.name << " #" << c.function.ordinal;
    ClosePeImage(&pe);
}

// A copy of the export table answers as the image does: for names it holds
// and lacks, by ordinal, and where a name cannot be read (the search ends
// there, not found).  The copy reads the directory's extent in one piece.
TEST(PeFile, CopiedExportTableAnswersAsTheImage)
{
    const std::vector<const char *> names = {"alpha", "beta", "delta", "gamma", "omega"};
    const Bytes whole = MakeExportingImage(names);
    Bytes first_middle_unmapped = whole; // delta, where the search starts
    Put32(first_middle_unmapped, FileOf(0x1100) + 4 * 2, 0x9000);
    Bytes later_unmapped = whole; // gamma, reached only by names after delta
    Put32(later_unmapped, FileOf(0x1100) + 4 * 3, 0x9000);
    // The directory's extent holds the names, as linkers write it; here each on a page of its own.
    Bytes covered = whole;
    const uint32_t pages = 6;
    covered.resize(kSectionFile + 0x1000 * pages);
    SetSection(covered, 0, 0x1000 * pages, kSectionRva, 0x1000 * pages, kSectionFile);
    SetDirectory(covered, false, PE_DIRECTORY_EXPORT, kSectionRva, 0x1000 * pages);
    for (uint32_t i = 0; i < names.size(); ++i)
    {
        const uint32_t text = kSectionRva + 0x1000 * (i + 1);
        Put32(covered, FileOf(0x1100) + 4 * i, text);
        PutText(covered, FileOf(text), names[i]);
    }
    const PeImportedFunction functions[] = {
        {false, 0, "alpha"}, {false, 0, "beta"}, {false, 0, "delta"}, {false, 0, "gamma"}, {false, 0, "omega"},
        {false, 0, "aaa"},   {false, 0, "zeta"}, {false, 0, "bet"},   {false, 0, "omegas"}, {true, 1, ""},
        {true, 5, ""},       {true, 6, ""},      {true, 0, ""}};
    struct Case
    {
        const char *what;
        const Bytes *image;
        std::vector<std::string> found; // by name
    };
    const Case cases[] = {
        {"whole", &whole, {"alpha", "beta", "delta", "gamma", "omega"}},
        {"the first middle unreadable", &first_middle_unmapped, {}},
        {"a later name unreadable", &later_unmapped, {"alpha", "beta", "delta", "omega"}},
        {"names within the directory's extent", &covered, {"alpha", "beta", "delta", "gamma", "omega"}},
    };
    for (const Case &c : cases)
    {
        CountingSource counting = {c.image, c.image->size(), 0};
        PeSource source = {&counting, c.image->size(), ReadCounting};
        PeImage pe;
        ASSERT_TRUE(OpenPeImage(source, &pe)) << c.what;
        PeExports exports = {};
        ASSERT_TRUE(ReadPeExports(&pe, &exports)) << c.what;
        unsigned before = counting.reads;
        PeExportTable table = {};
        ASSERT_TRUE(ReadPeExportTable(&pe, &table)) << c.what;
        if (c.image == &covered)
        {
            EXPECT_EQ(counting.reads - before, 1u) << "the directory's extent in one read, not a window per name";
        }
        std::vector<std::string> found;
        for (const PeImportedFunction &function : functions)
        {
            bool has = PeExportTableHas(table, function);
            EXPECT_EQ(has, PeExportsFunction(&pe, exports, function)) << c.what << ": " << function.name << " #"
                                                                      << function.ordinal;
            if (has && !function.by_ordinal)
                found.push_back(function.name);
        }
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_TRUE(PeExportTableHas(table, functions[9])) << c.what << ": ordinal 1";
        EXPECT_FALSE(PeExportTableHas(table, functions[11])) << c.what << ": ordinal 6";
        FreePeExportTable(&table);
        ClosePeImage(&pe);
    }

    // No export directory, or more names than a copy takes: nothing can be told from a copy.
    Bytes none = MakeImage(PE_MACHINE_I386, false, {});
    Bytes too_many = whole;
    Put32(too_many, FileOf(0x1000) + 24, PE_MAX_EXPORT_NAMES + 1);
    for (const Bytes *image : {&none, &too_many})
    {
        PeMemory memory = {image->data(), image->size()};
        PeImage pe;
        ASSERT_TRUE(OpenPeImage(PeMemorySource(&memory), &pe));
        PeExportTable table = {};
        EXPECT_FALSE(ReadPeExportTable(&pe, &table));
        ClosePeImage(&pe);
    }
}

// The server's imports as the loader meets them: a DLL found nowhere, or a function the found DLL lacks.
struct FakeMachine
{
    std::vector<std::string> dlls; // found, each exporting what exporter does
    const Bytes *exporter;
    std::string current;
    unsigned lookups;
};

bool FakeFind(void *context, const char *dll)
{
    FakeMachine *machine = static_cast<FakeMachine *>(context);
    machine->current = dll;
    ++machine->lookups;
    for (const std::string &found : machine->dlls)
        if (found == dll)
            return true;
    return false;
}

bool FakeExports(void *context, const PeImportedFunction &function)
{
    FakeMachine *machine = static_cast<FakeMachine *>(context);
    PeMemory memory = {machine->exporter->data(), machine->exporter->size()};
    PeImage pe;
    PeExports exports = {};
    if (!OpenPeImage(PeMemorySource(&memory), &pe))
        return true;
    bool found = !ReadPeExports(&pe, &exports) || PeExportsFunction(&pe, exports, function);
    ClosePeImage(&pe);
    return found;
}

std::string Narrow(const WCHAR *text)
{
    std::string narrow;
    for (; *text; ++text)
        narrow += static_cast<char>(*text);
    return narrow;
}

TEST(ServerImage, NamesTheFirstImportTheLoaderCannotSatisfy)
{
    const Bytes exporter = MakeExportingImage({"alpha", "beta"});
    struct Case
    {
        const char *what;
        std::vector<Import> imports;
        std::string missing_import, missing_function;
    };
    const Case cases[] = {
        {"all there", {{"dep.dll", {"alpha", "beta"}}, {"other.dll", {"#2"}}}, "", ""},
        {"a DLL found nowhere", {{"dep.dll", {"alpha"}}, {"gone.dll", {"alpha"}}}, "gone.dll", ""},
        {"a function the DLL lacks", {{"dep.dll", {"alpha", "gamma", "delta"}}}, "dep.dll", "gamma"},
        {"an ordinal the DLL lacks", {{"other.dll", {"beta", "#9"}}}, "other.dll", "#9"},
    };
    for (const Case &c : cases)
    {
        Bytes image = MakeImage(PE_MACHINE_I386, false, c.imports);
        PeMemory memory = {image.data(), image.size()};
        FakeMachine machine = {{"dep.dll", "other.dll"}, &exporter, "", 0};
        ImportLookup lookup = {&machine, FakeFind, FakeExports};
        ServerFacts facts = {};
        ReadServerImage(PeMemorySource(&memory), lookup, &facts);
        EXPECT_EQ(facts.machine, MACHINE_X86) << c.what;
        EXPECT_EQ(Narrow(facts.missing_import), c.missing_import) << c.what;
        EXPECT_EQ(Narrow(facts.missing_function), c.missing_function) << c.what;
    }

    // Another machine's imports are not ours to satisfy; no PE file has none.
    Bytes x64 = MakeImage(PE_MACHINE_AMD64, true, {{"gone.dll", {"f"}}});
    const Bytes text(100, 'x');
    for (const Bytes *bytes : std::vector<const Bytes *>{&x64, &text})
    {
        PeMemory memory = {bytes->data(), bytes->size()};
        FakeMachine machine = {{}, &exporter, "", 0};
        ImportLookup lookup = {&machine, FakeFind, FakeExports};
        ServerFacts facts = {};
        ReadServerImage(PeMemorySource(&memory), lookup, &facts);
        EXPECT_EQ(facts.machine, bytes == &x64 ? MACHINE_X64 : MACHINE_NOT_PE);
        EXPECT_EQ(machine.lookups, 0u);
        EXPECT_EQ(facts.missing_import[0], 0);
    }
}

// A server's import walk reads its import section in one piece: names far
// apart in a large section cost no read each.  Counted in reads, not timed.
TEST(ServerImage, ImportSectionReadInOnePiece)
{
    std::vector<const char *> names = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7",
                                       "f8", "f9", "fa", "fb", "fc", "fd", "fe", "ff"};
    Bytes image = MakeImage(PE_MACHINE_I386, false, {{"dep.dll", names}});
    // Each name moved to a page of its own in a section of 17 pages.
    const uint32_t pages = 17;
    image.resize(kSectionFile + 0x1000 * pages);
    SetSection(image, 0, 0x1000 * pages, kSectionRva, 0x1000 * pages, kSectionFile);
    std::vector<std::string> expected;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const uint32_t name = static_cast<uint32_t>(kSectionRva + 0x1000 * (i + 1));
        Put32(image, FileOf(kSectionRva + 0x400) + 4 * i, name);
        PutText(image, FileOf(name) + 2, names[i]);
        expected.push_back(std::string("dep.dll!") + names[i]);
    }
    CountingSource counting = {&image, image.size(), 0};
    PeSource source = {&counting, image.size(), ReadCounting};
    EXPECT_EQ(ImportsOf(source), expected) << "the walk itself, without holding";
    unsigned unheld = counting.reads;

    counting.reads = 0;
    const Bytes exporter = MakeExportingImage(std::vector<const char *>(names.begin(), names.end()));
    FakeMachine machine = {{"dep.dll"}, &exporter, "", 0};
    ImportLookup lookup = {&machine, FakeFind, FakeExports};
    ServerFacts facts = {};
    ReadServerImage(source, lookup, &facts);
    EXPECT_EQ(Narrow(facts.missing_import), "");
    EXPECT_LE(counting.reads, 10u) << "headers, then the section once; " << unheld << " reads without holding it";
    EXPECT_GT(unheld, 2 * names.size()) << "the fixture spreads its names over windows";
}

// The section table is read once and searched, so 65,535 sections cost as
// little as one: counted in reads of the source, not timed.
TEST(PeFile, ManySectionsCostFewReads)
{
    const unsigned count = 65535;
    const uint32_t last = 0x1000 * count;
    const Bytes small =
        MakeImage(0x014c, false, {{"KERNEL32.dll", {"HeapAlloc", "HeapFree"}}, {"ole32.dll", {"f"}}}, last);
    const size_t table = SectionTableAt(small);
    const size_t headers = (table + count * 40 + 0x1ff) & ~size_t(0x1ff);
    // The small image's headers, a table of one-page sections in ascending
    // order, then the small image's section as the last one.
    Bytes image(small.begin(), small.begin() + static_cast<long>(table));
    image.resize(headers);
    image.insert(image.end(), small.begin() + kSectionFile, small.end());
    Put16(image, kHeader + 6, count);
    Put32(image, kOptional + 60, static_cast<uint32_t>(headers));
    for (unsigned i = 0; i + 1 < count; ++i)
        SetSection(image, i, 0x1000, 0x1000 * (i + 1), 0, 0);
    SetSection(image, count - 1, 0x1000, last, 0x1000, static_cast<uint32_t>(headers));

    CountingSource counting = {&image, image.size(), 0};
    PeSource source = {&counting, image.size(), ReadCounting};
    EXPECT_EQ(ImportsOf(source),
              (std::vector<std::string>{"KERNEL32.dll!HeapAlloc", "KERNEL32.dll!HeapFree", "ole32.dll!f"}));
    EXPECT_LE(counting.reads, 12u) << "headers once, then one window of the import table";
}

// A file of any size: a section whose data starts just below 4 GiB holds
// the import table beyond it, read at 64-bit offsets.
struct BeyondFourGibibytes
{
    const Bytes *image; /* headers at 0; the section's bytes served from table_at on */
    uint64_t table_at;
    uint64_t size;
};

bool ReadBeyondFourGibibytes(void *context, uint64_t offset, void *buffer, size_t length)
{
    const BeyondFourGibibytes *file = static_cast<const BeyondFourGibibytes *>(context);
    if (offset > file->size || file->size - offset < length)
        return false;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < length; ++i)
    {
        uint64_t at = offset + i;
        uint64_t local = at >= file->table_at ? at - file->table_at + kSectionFile : at < kSectionFile ? at : ~0ull;
        out[i] = local < file->image->size() ? (*file->image)[static_cast<size_t>(local)] : 0;
    }
    return true;
}

TEST(PeFile, TablesBeyondFourGibibytes)
{
    // The section starts at RVA 0x1000 and file offset 0xfffff000; its bytes
    // from RVA 0x3000 on, the small image's section, lie at 4 GiB + 0x1000.
    Bytes image = MakeImage(0x014c, false, {{"far.dll", {"f"}}}, 0x3000);
    SetSection(image, 0, 0x10000, 0x1000, 0x10000, 0xfffff000);
    BeyondFourGibibytes file = {&image, 0x100001000ull, 0x140000000ull};
    PeSource source = {&file, file.size, ReadBeyondFourGibibytes};
    EXPECT_EQ(ImportsOf(source), std::vector<std::string>{"far.dll!f"});
}

} // namespace
