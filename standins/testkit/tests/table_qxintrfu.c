/*
 * A registry library of the scenario tests' own: its machines are tables in
 * this file, not registrations, so a capture that works from it works from
 * the two functions alone and never from the stand-in's storage.  The
 * environment variable TABLE_MACHINE picks the machine: "hostile" (the
 * default: reads of every type, size and result, and encoders of every
 * outcome) or "failing-enumeration" (the count call and the fill call fail
 * with codes).
 */
#include <string.h>

#include "qxintrfu.h"

struct TableProperty
{
    const WCHAR *name;
    LONG result;
    LONG type;
    const void *bytes;
    UINT32 size;    /* bytes copied on success */
    UINT32 written; /* what *written says */
};

struct TableComponent
{
    GUID identifier;
    struct TableProperty properties[2];
};

struct TableCategory
{
    const WCHAR *name;
    LONG count_result;
    LONG fill_result;
    const struct TableComponent *components;
    UINT32 count;
};

#define DECODER(n) {0x5D1C7E30, 0x2B4A, 0x4C6E, {0x9F, 0x01, 0x3A, 0x5B, 0x7C, 0x9D, 0xD0, n}}
#define ENCODER(n) {0x5D1C7E30, 0x2B4A, 0x4C6E, {0x9F, 0x01, 0x3A, 0x5B, 0x7C, 0x9D, 0xE0, n}}
#define TEXT_READ(name, text) {name, 0, 2, text, sizeof(text), sizeof(text)}
#define NO_PROPERTY(name) {name, 0x51580006, 0, NULL, 0, 0}

static const WCHAR mf[] = L"Media Format";
static const WCHAR mfx[] = L"Media Format Ex";
static const WCHAR surrogate_text[] = {0xD800, 'o', 'g', 'g', 0};
static const WCHAR beyond_ascii[] = {'f', 'l', 'a', 'c', ',', 0x00E9, 0};
static const WCHAR unterminated[] = {'a', 'b'};
static const BYTE number[] = {7, 0, 0, 0};
static const BYTE strange[] = {'a', 0, 0, 0};
/* A number of more than four bytes, and bytes long enough for reg export to wrap them. */
static const BYTE long_number[] = {7, 0, 0, 0, 5};
static const WCHAR long_text[] = {'w', 'a', 'v', ',', 0x00E9, 0x007F, 'm', 'p', '3', ',', 'o', 'g', 'g', ',', 'f', 'l',
                                  'a', 'c', ',', 'o', 'p', 'u', 's', ',', 'a', 'a', 'c', ',', 0x20AC, 0};

static const struct TableComponent hostile_decoders[] = {
    {DECODER(1), {TEXT_READ(mf, L"mp3"), TEXT_READ(mfx, L"")}},
    {DECODER(2), {TEXT_READ(mf, L"  "), {mfx, 0, 2, surrogate_text, sizeof surrogate_text, sizeof surrogate_text}}},
    {DECODER(3), {{mf, 0, 1, number, 4, 4}, {mfx, (LONG)0x80070002, 0, NULL, 0, 0}}},
    {DECODER(4), {{mf, (LONG)0x8007007A, 2, NULL, 0, 4000}, {mfx, 0, 2, beyond_ascii, sizeof beyond_ascii, sizeof beyond_ascii}}},
    {DECODER(5), {{mf, 0, 99, strange, 4, 4}, {mfx, 0, 2, unterminated, 4, 4}}},
    {DECODER(6), {{mf, 0, 1, long_number, 5, 5}, {mfx, 0, 99, long_text, sizeof long_text, sizeof long_text}}},
};

/* Their classes are the test filters' (scenario_capture_test.cmake registers them): own ones, and mp3 and
 * wav of the class table, which are not registered. */
static const struct TableComponent hostile_encoders[] = {
    {ENCODER(1), {TEXT_READ(mf, L"mp3"), NO_PROPERTY(mfx)}},  /* the table's mp3: not registered */
    {ENCODER(2), {TEXT_READ(mf, L"ogg"), NO_PROPERTY(mfx)}},  /* created */
    {ENCODER(3), {TEXT_READ(mf, L"opus"), NO_PROPERTY(mfx)}}, /* fails with 0x887A0005 */
    {ENCODER(4), {TEXT_READ(mf, L"aac"), NO_PROPERTY(mfx)}},  /* crashes */
    {ENCODER(5), {TEXT_READ(mf, L"ape"), NO_PROPERTY(mfx)}},  /* hangs */
    {ENCODER(6), {TEXT_READ(mf, L"wv"), NO_PROPERTY(mfx)}},   /* exits with 3 */
    {ENCODER(7), {TEXT_READ(mf, L"tta"), NO_PROPERTY(mfx)}},  /* no IBaseFilter */
    {ENCODER(8), {TEXT_READ(mf, L"wav"), NO_PROPERTY(mfx)}},  /* the table's wav: not registered */
    {ENCODER(9), {TEXT_READ(mf, L"alac"), NO_PROPERTY(mfx)}}, /* "fails" with S_FALSE and no object: COM says S_OK */
};

static const struct TableComponent failing_encoders[] = {
    {ENCODER(2), {TEXT_READ(mf, L"ogg"), NO_PROPERTY(mfx)}},
};

static const struct TableCategory hostile[] = {
    {L"CATEGORY_Decoder_Unicode", 0, 0, hostile_decoders, sizeof hostile_decoders / sizeof hostile_decoders[0]},
    {L"CATEGORY_Encoder_Unicode", 0, 0, hostile_encoders, sizeof hostile_encoders / sizeof hostile_encoders[0]},
};

static const struct TableCategory failing_enumeration[] = {
    {L"CATEGORY_Decoder_Unicode", (LONG)0x80004005, 0, hostile_decoders, 5},
    {L"CATEGORY_Encoder_Unicode", 0, -1, failing_encoders, 1},
};

static const struct TableCategory *Machine(void)
{
    char name[32];
    DWORD length = GetEnvironmentVariableA("TABLE_MACHINE", name, sizeof name);
    return length && length < sizeof name && !strcmp(name, "failing-enumeration") ? failing_enumeration : hostile;
}

static const struct TableCategory *FindCategory(LPCWSTR name)
{
    const struct TableCategory *machine = Machine();
    for (int i = 0; i < 2; ++i)
        if (!lstrcmpiW(machine[i].name, name))
            return &machine[i];
    return NULL;
}

enum tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    if (!category || !count)
        return (enum tagQXINTRFCRESULT)0x51580001;
    const struct TableCategory *found = FindCategory(category);
    if (!found)
    {
        *count = 0;
        return QXINTRFC_OK;
    }
    if (!identifiers)
    {
        if (found->count_result)
            return (enum tagQXINTRFCRESULT)found->count_result;
        *count = found->count;
        return QXINTRFC_OK;
    }
    if (found->fill_result)
        return (enum tagQXINTRFCRESULT)found->fill_result;
    UINT32 stored = *count < found->count ? *count : found->count;
    for (UINT32 i = 0; i < stored; ++i)
        identifiers[i] = found->components[i].identifier;
    *count = stored;
    return QXINTRFC_OK;
}

enum tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                enum tagQXVALUETYPE *type, BYTE *buffer,
                                                                UINT32 size, UINT32 *written)
{
    if (!property || !type || !written || (!buffer && size))
        return (enum tagQXINTRFCRESULT)0x51580001;
    const struct TableCategory *machine = Machine();
    for (int c = 0; c < 2; ++c)
        for (UINT32 i = 0; i < machine[c].count; ++i)
        {
            const struct TableComponent *component = &machine[c].components[i];
            if (memcmp(&component->identifier, identifier, sizeof(GUID)))
                continue;
            for (int p = 0; p < 2; ++p)
            {
                const struct TableProperty *read = &component->properties[p];
                if (lstrcmpiW(read->name, property))
                    continue;
                if (read->type || read->written)
                {
                    *type = (enum tagQXVALUETYPE)read->type;
                    *written = read->written;
                }
                if (read->result)
                    return (enum tagQXINTRFCRESULT)read->result;
                if (read->size > size)
                    return (enum tagQXINTRFCRESULT)0x51580007;
                memcpy(buffer, read->bytes, read->size);
                return QXINTRFC_OK;
            }
            return (enum tagQXINTRFCRESULT)0x51580006;
        }
    return (enum tagQXINTRFCRESULT)0x51580005;
}
