// Reading server files: the machine of a PE image and the DLLs it imports, never past the bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "probe_pe.h"

namespace
{

using Bytes = std::vector<unsigned char>;

void Put16(Bytes &bytes, size_t at, unsigned value)
{
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(Bytes &bytes, size_t at, unsigned value)
{
    Put16(bytes, at, value & 0xffff);
    Put16(bytes, at + 2, value >> 16);
}

void PutText(Bytes &bytes, size_t at, const char *text)
{
    memcpy(&bytes[at], text, strlen(text) + 1);
}

// A small image with one section at RVA 0x1000 (file offset 0x200) that holds
// the import descriptors, then the DLL names at 0x300 and on.
Bytes MakeImage(unsigned machine, bool pe32_plus, const std::vector<const char *> &imports)
{
    Bytes image(0x400, 0);
    image[0] = 'M';
    image[1] = 'Z';
    const size_t header = 0x40;
    Put32(image, 0x3c, header);
    PutText(image, header, "PE");
    Put16(image, header + 4, machine);
    Put16(image, header + 6, 1);
    const unsigned optional_size = pe32_plus ? 240 : 224;
    Put16(image, header + 20, optional_size);
    const size_t optional = header + 24;
    Put16(image, optional, pe32_plus ? 0x20b : 0x10b);
    const size_t directories = optional + (pe32_plus ? 108 : 92);
    Put32(image, directories, 16);
    Put32(image, directories + 4 + 8, 0x1000); // the import directory's RVA
    Put32(image, directories + 4 + 12, 20 * static_cast<unsigned>(imports.size() + 1));
    const size_t section = optional + optional_size;
    Put32(image, section + 8, 0x200);
    Put32(image, section + 12, 0x1000);
    Put32(image, section + 16, 0x200);
    Put32(image, section + 20, 0x200);
    for (size_t i = 0; i < imports.size(); ++i)
    {
        Put32(image, 0x200 + 20 * i + 12, static_cast<unsigned>(0x1100 + 0x20 * i));
        PutText(image, 0x300 + 0x20 * i, imports[i]);
    }
    return image;
}

std::vector<std::string> Imports(const Bytes &image)
{
    std::vector<std::string> names;
    size_t cursor = 0;
    char name[PROBE_NAME_CHARS];
    while (NextImportedDll(image.data(), image.size(), &cursor, name))
        names.push_back(name);
    return names;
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
        unsigned machine = 0xffff;
        ASSERT_TRUE(ReadPeMachine(image.data(), image.size(), &machine)) << std::hex << c.machine;
        EXPECT_EQ(machine, c.machine);
        EXPECT_EQ(ServerMachineOf(machine), c.kind) << std::hex << c.machine;
    }
}

TEST(PeFile, AnythingElseIsNoPeImage)
{
    Bytes good = MakeImage(0x014c, false, {});
    Bytes no_mz = good;
    no_mz[0] = 'Z';
    Bytes no_signature = good;
    no_signature[0x41] = 'X';
    Bytes header_outside = good;
    Put32(header_outside, 0x3c, 0x7ffffff0);
    Bytes header_at_end = good;
    Put32(header_at_end, 0x3c, static_cast<unsigned>(good.size() - 2));
    const char text[] = "MZ is how this text file starts, but it is no DLL";
    const Bytes cases[] = {{}, {'M'}, {'M', 'Z'}, no_mz, no_signature, header_outside, header_at_end,
                           Bytes(text, text + sizeof text)};
    for (const Bytes &bytes : cases)
    {
        unsigned machine = 0;
        EXPECT_FALSE(ReadPeMachine(bytes.data(), bytes.size(), &machine)) << bytes.size() << " bytes";
        EXPECT_TRUE(Imports(bytes).empty());
    }
}

TEST(PeFile, ImportedDllsInTableOrder)
{
    EXPECT_EQ(Imports(MakeImage(0x014c, false, {"KERNEL32.dll", "PellorvaneAbsent.dll", "msvcrt.dll"})),
              (std::vector<std::string>{"KERNEL32.dll", "PellorvaneAbsent.dll", "msvcrt.dll"}));
    EXPECT_EQ(Imports(MakeImage(0x8664, true, {"ole32.dll"})), std::vector<std::string>{"ole32.dll"})
        << "PE32+ keeps its directories further on";
    EXPECT_TRUE(Imports(MakeImage(0x014c, false, {})).empty());

    // A name outside every section ends the walk instead of reading elsewhere.
    Bytes stray = MakeImage(0x014c, false, {"first.dll", "second.dll"});
    Put32(stray, 0x200 + 20 + 12, 0x9000);
    EXPECT_EQ(Imports(stray), std::vector<std::string>{"first.dll"});
    // A name without its terminator is cut at the end of the file.
    Bytes unterminated = MakeImage(0x014c, false, {"last.dll"});
    memset(&unterminated[0x300], 'a', unterminated.size() - 0x300);
    std::vector<std::string> names = Imports(unterminated);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], std::string(unterminated.size() - 0x300, 'a'));
    // A longer one is cut at the name buffer.
    unterminated.resize(0x300 + 2 * PROBE_NAME_CHARS, 'a');
    names = Imports(unterminated);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], std::string(PROBE_NAME_CHARS - 1, 'a'));
}

// Every prefix of an image, each in a block of exactly its size: a read past
// it is a sanitizer finding.
TEST(PeFile, NeverReadsPastTheBytesOfAnyPrefix)
{
    const Bytes image = MakeImage(0x014c, false, {"KERNEL32.dll", "PellorvaneAbsent.dll"});
    for (size_t size = 0; size <= image.size(); ++size)
    {
        std::vector<unsigned char> prefix(image.begin(), image.begin() + static_cast<long>(size));
        prefix.shrink_to_fit();
        unsigned machine = 0;
        bool is_pe = ReadPeMachine(prefix.data(), prefix.size(), &machine);
        EXPECT_EQ(is_pe, size >= 0x46) << size;
        size_t names = Imports(prefix).size();
        EXPECT_LE(names, 2u);
        if (size == image.size())
        {
            EXPECT_EQ(names, 2u);
        }
    }
}

} // namespace
