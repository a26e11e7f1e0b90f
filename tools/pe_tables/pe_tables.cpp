/*
 * pe-tables FILE: prints a PE file's tables, one fact a line, in a layout
 * that belongs to this project and does not change with a tool's version.
 * The PE check (tests/pe/check_pe.cmake) reads it.  Built for the build host
 * from the probe's own PE reader.
 *
 *   machine 0x014c                      format pe32 | pe32+
 *   image-base 0x71280000               entry-rva 0x00001000
 *   dll-characteristics 0x0140          directory-count 16
 *   directory INDEX RVA SIZE            (each directory within the count)
 *   section NAME                        (long names from the string table)
 *   debuglink FILE                      (the .gnu_debuglink's file name)
 *   export-address-count N              export ORDINAL:NAME
 *   import dll!function | dll!#ORDINAL  (the DLL as written in the file)
 *   symbol RVA NAME                     (COFF symbols in a section)
 *   entry-code HEX HEX ...              (up to 32 bytes at the entry point)
 *   entry-instruction TEXT              (decoded i386 code, up to the first
 *                                        ret; "unknown 0xNN" ends it)
 * Exits 1, saying why on stderr, when the file is no PE image.
 */
#include <stdio.h>
#include <string.h>

#include "machine/probe_pe.h"

namespace
{

enum
{
    SYMBOL_BYTES = 18,
    ENTRY_CODE_BYTES = 32,
};

bool ReadFile(void *context, uint64_t offset, void *buffer, size_t length)
{
    FILE *file = static_cast<FILE *>(context);
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(buffer, 1, length, file) == length;
}

void PrintSections(PeImage *image)
{
    for (unsigned i = 0; i < image->section_count; ++i)
    {
        char name[PE_NAME_CHARS];
        PeSectionName(image, image->sections[i], name);
        printf("section %s\n", name);
        if (!strcmp(name, ".gnu_debuglink"))
        {
            /* The debug file's name, NUL-padded, then its CRC. */
            char file[PE_NAME_CHARS];
            if (ReadPeText(image, image->sections[i].virtual_address, file, sizeof file))
                printf("debuglink %s\n", file);
        }
    }
}

void PrintExports(PeImage *image)
{
    PeExports exports = {};
    if (!ReadPeExports(image, &exports))
        return;
    printf("export-address-count %u\n", static_cast<unsigned>(exports.function_count));
    char name[PE_NAME_CHARS];
    unsigned ordinal = 0;
    for (uint32_t i = 0; i < exports.name_count && PeExportAt(image, exports, i, name, &ordinal); ++i)
        printf("export %u:%s\n", ordinal, name);
}

void PrintImports(PeImage *image)
{
    PeImportCursor cursor = {};
    char dll[PE_NAME_CHARS];
    while (NextImportedDll(image, &cursor, dll))
    {
        PeImportedFunction function = {};
        while (NextImportedFunction(image, &cursor, &function))
            if (function.by_ordinal)
                printf("import %s!#%u\n", dll, function.ordinal);
            else
                printf("import %s!%s\n", dll, function.name);
    }
}

/* Symbols that lie in a section, at their RVA: the stripped image has none, its debug file all. */
void PrintSymbols(PeImage *image)
{
    if (!image->symbol_table)
        return;
    PeSource &source = image->source;
    uint64_t strings = image->symbol_table + static_cast<uint64_t>(image->symbol_count) * SYMBOL_BYTES;
    for (uint32_t i = 0; i < image->symbol_count; ++i)
    {
        unsigned char symbol[SYMBOL_BYTES];
        if (!source.read(source.context, image->symbol_table + static_cast<uint64_t>(i) * SYMBOL_BYTES, symbol,
                         sizeof symbol))
            return;
        unsigned section = static_cast<unsigned>(symbol[12] | symbol[13] << 8);
        uint32_t value = static_cast<uint32_t>(symbol[8] | symbol[9] << 8 | symbol[10] << 16) |
                         static_cast<uint32_t>(symbol[11]) << 24;
        unsigned aux = symbol[17];
        char name[PE_NAME_CHARS] = {};
        if (symbol[0] | symbol[1] | symbol[2] | symbol[3])
            memcpy(name, symbol, 8);
        else
        {
            uint32_t offset = static_cast<uint32_t>(symbol[4] | symbol[5] << 8 | symbol[6] << 16) |
                              static_cast<uint32_t>(symbol[7]) << 24;
            for (size_t n = 0; n + 1 < sizeof name; ++n)
                if (!source.read(source.context, strings + offset + n, &name[n], 1) || !name[n])
                    break;
        }
        /* Section numbers are 1-based; 0 and the "negative" ones are no section. */
        if (section >= 1 && section <= image->section_count)
            printf("symbol 0x%08x %s\n", static_cast<unsigned>(image->sections[section - 1].virtual_address + value),
                   name);
        i += aux;
    }
}

const char *const registers[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char *const byte_registers[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};

/* Bytes that a ModR/M byte and what follows it take, from the ModR/M byte on. */
size_t ModRmLength(const unsigned char *code, size_t available)
{
    if (!available)
        return 0;
    unsigned mod = code[0] >> 6, rm = code[0] & 7;
    size_t length = 1;
    if (mod == 3)
        return length;
    if (rm == 4)
    {
        if (available < 2)
            return 0;
        ++length;
        if (mod == 0 && (code[1] & 7) == 5)
            length += 4;
    }
    else if (mod == 0 && rm == 5)
        length += 4;
    length += mod == 1 ? 1 : mod == 2 ? 4 : 0;
    return length <= available ? length : 0;
}

/* "r/m" of a ModR/M byte: a register, or "mem". */
const char *Operand(unsigned char modrm, bool bytes = false)
{
    return (modrm >> 6) == 3 ? (bytes ? byte_registers : registers)[modrm & 7] : "mem";
}

/*
 * One instruction of the few that a function's frame and return value are
 * made of, and every kind of call and branch; the length, or 0 for anything
 * else ("unknown") or when the bytes run out.
 */
size_t DecodeInstruction(const unsigned char *code, size_t available, char (&text)[64])
{
    static const struct
    {
        unsigned char opcode;
        const char *mnemonic;
        bool register_first; /* op reg, r/m (the 0x?3/0x?b forms) */
        bool bytes;          /* on byte registers (the even opcodes) */
    } modrm_forms[] = {
        {0x00, "add", false, true},  {0x01, "add", false, false}, {0x02, "add", true, true},
        {0x03, "add", true, false},  {0x08, "or", false, true},   {0x09, "or", false, false},
        {0x0a, "or", true, true},    {0x0b, "or", true, false},   {0x20, "and", false, true},
        {0x21, "and", false, false}, {0x22, "and", true, true},   {0x23, "and", true, false},
        {0x28, "sub", false, true},  {0x29, "sub", false, false}, {0x2a, "sub", true, true},
        {0x2b, "sub", true, false},  {0x30, "xor", false, true},  {0x31, "xor", false, false},
        {0x32, "xor", true, true},   {0x33, "xor", true, false},  {0x38, "cmp", false, true},
        {0x39, "cmp", false, false}, {0x3a, "cmp", true, true},   {0x3b, "cmp", true, false},
        {0x84, "test", false, true}, {0x85, "test", false, false}, {0x88, "mov", false, true},
        {0x89, "mov", false, false}, {0x8a, "mov", true, true},   {0x8b, "mov", true, false},
        {0x8d, "lea", true, false}};
    static const char *const group1[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
    snprintf(text, sizeof text, "unknown 0x%02x", code[0]);
    unsigned char op = code[0];
    size_t modrm = available > 1 ? ModRmLength(code + 1, available - 1) : 0;
    if (op >= 0x50 && op <= 0x5f)
    {
        snprintf(text, sizeof text, "%s %s", op < 0x58 ? "push" : "pop", registers[op & 7]);
        return 1;
    }
    if (op >= 0xb8 && op <= 0xbf && available >= 5)
    {
        unsigned value = static_cast<unsigned>(code[1] | code[2] << 8 | code[3] << 16) | static_cast<unsigned>(code[4]) << 24;
        snprintf(text, sizeof text, "mov %s,0x%x", registers[op & 7], value);
        return 5;
    }
    for (const auto &form : modrm_forms)
        if (op == form.opcode && modrm)
        {
            const char *reg = (form.bytes ? byte_registers : registers)[(code[1] >> 3) & 7];
            const char *rm = Operand(code[1], form.bytes);
            snprintf(text, sizeof text, "%s %s,%s", form.mnemonic, form.register_first ? reg : rm,
                     form.register_first ? rm : reg);
            return 1 + modrm;
        }
    if ((op == 0x83 && modrm && available >= 2 + modrm) || (op == 0x81 && modrm && available >= 5 + modrm))
    {
        snprintf(text, sizeof text, "%s %s,imm", group1[(code[1] >> 3) & 7], Operand(code[1]));
        return 1 + modrm + (op == 0x83 ? 1 : 4);
    }
    if (op == 0xc7 && modrm && ((code[1] >> 3) & 7) == 0 && available >= 5 + modrm)
    {
        snprintf(text, sizeof text, "mov %s,imm", Operand(code[1]));
        return 5 + modrm;
    }
    /* Opcodes of one length, whatever follows them. */
    static const struct
    {
        unsigned char opcode;
        size_t length;
        const char *text;
    } fixed_forms[] = {{0x90, 1, "nop"},       {0xc9, 1, "leave"},     {0xc3, 1, "ret"},
                       {0xe8, 5, "call rel32"}, {0xe9, 5, "jmp rel32"}, {0xeb, 2, "jmp rel8"},
                       {0xe0, 2, "loop rel8"},  {0xe1, 2, "loop rel8"}, {0xe2, 2, "loop rel8"},
                       {0xe3, 2, "jecxz rel8"}};
    for (const auto &form : fixed_forms)
        if (op == form.opcode)
        {
            snprintf(text, sizeof text, "%s", form.text);
            return available >= form.length ? form.length : 0;
        }
    if (op >= 0x70 && op <= 0x7f)
    {
        snprintf(text, sizeof text, "jcc rel8");
        return available >= 2 ? 2 : 0;
    }
    if (op == 0xc2 && available >= 3)
    {
        snprintf(text, sizeof text, "ret 0x%x", static_cast<unsigned>(code[1] | code[2] << 8));
        return 3;
    }
    if (op == 0x0f && available >= 6 && code[1] >= 0x80 && code[1] <= 0x8f)
    {
        snprintf(text, sizeof text, "jcc rel32");
        return 6;
    }
    /* A condition made into a value (setcc, cmovcc, movzx): how compilers avoid a branch. */
    size_t modrm_0f = op == 0x0f && available > 2 ? ModRmLength(code + 2, available - 2) : 0;
    if (modrm_0f && code[1] >= 0x90 && code[1] <= 0x9f)
    {
        snprintf(text, sizeof text, "setcc %s", Operand(code[2], true));
        return 2 + modrm_0f;
    }
    if (modrm_0f && code[1] >= 0x40 && code[1] <= 0x4f)
    {
        snprintf(text, sizeof text, "cmovcc %s,%s", registers[(code[2] >> 3) & 7], Operand(code[2]));
        return 2 + modrm_0f;
    }
    if (modrm_0f && (code[1] == 0xb6 || code[1] == 0xb7))
    {
        snprintf(text, sizeof text, "movzx %s,%s", registers[(code[2] >> 3) & 7], Operand(code[2], code[1] == 0xb6));
        return 2 + modrm_0f;
    }
    /* 0xff /2 and /3 call through memory or a register, /4 and /5 jump so. */
    unsigned extension = available > 1 ? (code[1] >> 3) & 7 : 0;
    if (op == 0xff && modrm && extension >= 2 && extension <= 5)
    {
        snprintf(text, sizeof text, "%s %s", extension <= 3 ? "call" : "jmp", Operand(code[1]));
        return 1 + modrm;
    }
    return 0;
}

void PrintEntryCode(PeImage *image)
{
    unsigned char code[ENTRY_CODE_BYTES];
    size_t available = 0;
    while (available < sizeof code && ReadPeBytes(image, static_cast<uint64_t>(image->entry_rva) + available,
                                                  &code[available], 1))
        ++available;
    printf("entry-code");
    for (size_t i = 0; i < available; ++i)
        printf(" %02x", code[i]);
    printf("\n");
    for (size_t at = 0; at < available;)
    {
        char text[64];
        size_t length = DecodeInstruction(code + at, available - at, text);
        printf("entry-instruction %s\n", text);
        if (!length || !strncmp(text, "ret", 3))
            break;
        at += length;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: pe-tables FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file || fseeko(file, 0, SEEK_END) != 0)
    {
        fprintf(stderr, "pe-tables: cannot read %s\n", argv[1]);
        if (file)
            fclose(file);
        return 1;
    }
    PeSource source = {file, static_cast<uint64_t>(ftello(file)), ReadFile};
    PeImage *image = new PeImage;
    if (!OpenPeImage(source, image))
    {
        fprintf(stderr, "pe-tables: %s is no PE image\n", argv[1]);
        delete image;
        fclose(file);
        return 1;
    }
    printf("machine 0x%04x\nformat %s\n", image->machine, image->pe32_plus ? "pe32+" : "pe32");
    printf("image-base 0x%08llx\nentry-rva 0x%08x\n", static_cast<unsigned long long>(image->image_base),
           static_cast<unsigned>(image->entry_rva));
    printf("dll-characteristics 0x%04x\ndirectory-count %u\n", image->dll_characteristics, image->directory_count);
    for (unsigned i = 0; i < image->directory_count; ++i)
        printf("directory %u 0x%08x 0x%08x\n", i, static_cast<unsigned>(image->directories[i].rva),
               static_cast<unsigned>(image->directories[i].size));
    PrintSections(image);
    PrintExports(image);
    PrintImports(image);
    PrintSymbols(image);
    PrintEntryCode(image);
    ClosePeImage(image);
    delete image;
    fclose(file);
    return 0;
}
