/*
 * The encoding filters that stand behind the encoder formats this library
 * knows, and how a "Media Format" value finds its row.  All of it lives in
 * this header, so the tools that mirror the library's rules (the probe, the
 * Wine benchmark) share the very table without carrying the library's code.
 */
#ifndef PELLORVANE_ENCODER_CLASSES_H
#define PELLORVANE_ENCODER_CLASSES_H

#include "platform.h"

struct EncoderClass
{
    const WCHAR *format;
    CLSID clsid;
};

/* The table's size is that of its rows: one added or dropped needs no count kept in step. */
inline constexpr EncoderClass encoder_classes[] = {
    {WSTR("mp3"), {0x8269aa62, 0x4083, 0x4039, {0xa9, 0x87, 0xaa, 0xfc, 0x46, 0xf5, 0x11, 0x32}}},
    {WSTR("wma"), {0xc3ca19ec, 0x09cd, 0x4e72, {0xa5, 0xe3, 0x46, 0xed, 0x72, 0xab, 0x43, 0x4c}}},
    {WSTR("wav"), {0x10f42382, 0x9799, 0x449b, {0x8d, 0x98, 0x49, 0x20, 0x87, 0x05, 0x02, 0x56}}},
};

/* The interface an encoding filter is created with: IID_IBaseFilter. */
inline constexpr IID encoding_filter_iid = {0x56a86895, 0x0ad4, 0x11ce,
                                            {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

/* Locale-independent on purpose: only the ASCII capitals fold. */
inline WCHAR FoldAsciiUpper(WCHAR unit)
{
    return unit >= 'A' && unit <= 'Z' ? static_cast<WCHAR>(unit - 'A' + 'a') : unit;
}

inline bool EqualFoldingAscii(LPCWSTR a, LPCWSTR b)
{
    for (; *a && *b; ++a, ++b)
        if (FoldAsciiUpper(*a) != FoldAsciiUpper(*b))
            return false;
    return !*a && !*b;
}

/* The row whose format is the whole "Media Format" value, folding only A-Z; NULL when none is. */
inline const EncoderClass *FindEncoderClass(LPCWSTR format)
{
    for (const EncoderClass &row : encoder_classes)
        if (EqualFoldingAscii(format, row.format))
            return &row;
    return NULL;
}

/* The class whose filter the library creates for a component: its "Media Format" value's row in the table,
 * else the component's own identifier. */
inline const CLSID &EncoderFilterClass(const GUID &identifier, const EncoderClass *row)
{
    return row ? row->clsid : identifier;
}

#endif
