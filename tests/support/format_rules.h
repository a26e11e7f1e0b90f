/*
 * The list rules written out a second time, plainly and independently of the
 * library, so that fuzzers and tests can say what a list must be.  Header-only
 * and generic over the code unit, so both the native (char16_t) and the
 * Windows (wchar_t) test programs use it.
 */
#ifndef PELLORVANE_FORMAT_RULES_H
#define PELLORVANE_FORMAT_RULES_H

#include <cstddef>
#include <string>
#include <vector>

namespace rules {

/* Text units a format list holds besides its terminator. */
constexpr std::size_t kListCapacity = 511;

/* The names of a value: split at commas, runs of commas and commas at either end yield none. */
template <class Unit>
std::vector<std::basic_string<Unit>> Names(const std::basic_string<Unit> &value)
{
    std::vector<std::basic_string<Unit>> names;
    std::basic_string<Unit> name;
    for (Unit unit : value)
    {
        if (unit != Unit(','))
        {
            name += unit;
            continue;
        }
        if (!name.empty())
            names.push_back(name);
        name.clear();
    }
    if (!name.empty())
        names.push_back(name);
    return names;
}

/*
 * One merge: an empty list takes the value as it stands; otherwise each name
 * not already found anywhere in the list (as a substring) is appended after a
 * comma, unless it no longer fits whole.
 */
template <class Unit>
void Merge(std::basic_string<Unit> &list, const std::basic_string<Unit> &value)
{
    if (list.empty())
    {
        list = value.substr(0, kListCapacity);
        return;
    }
    for (const std::basic_string<Unit> &name : Names(value))
    {
        if (list.find(name) != std::basic_string<Unit>::npos)
            continue;
        if (list.size() + 1 + name.size() > kListCapacity)
            continue;
        list += Unit(',');
        list += name;
    }
}

/* The rows of the encoder class table: the format whose filter class the listing creates. */
struct EncoderRow {
    const char *format;
    unsigned long data1;
    unsigned short data2, data3;
    unsigned char data4[8];
};

constexpr EncoderRow kEncoderRows[] = {
    {"mp3", 0x8269aa62, 0x4083, 0x4039, {0xa9, 0x87, 0xaa, 0xfc, 0x46, 0xf5, 0x11, 0x32}},
    {"wma", 0xc3ca19ec, 0x09cd, 0x4e72, {0xa5, 0xe3, 0x46, 0xed, 0x72, 0xab, 0x43, 0x4c}},
    {"wav", 0x10f42382, 0x9799, 0x449b, {0x8d, 0x98, 0x49, 0x20, 0x87, 0x05, 0x02, 0x56}},
};
constexpr int kEncoderRowCount = 3;

/* The class identifier of a row, in whichever GUID type the caller builds with. */
template <class Guid>
Guid EncoderClass(int row)
{
    const EncoderRow &r = kEncoderRows[row];
    Guid id = {};
    id.Data1 = static_cast<decltype(id.Data1)>(r.data1);
    id.Data2 = r.data2;
    id.Data3 = r.data3;
    for (int i = 0; i < 8; ++i)
        id.Data4[i] = r.data4[i];
    return id;
}

/* The row whose format equals the whole value with only A-Z folded, or -1. */
template <class Unit>
int EncoderRowOf(const std::basic_string<Unit> &value)
{
    for (int row = 0; row < kEncoderRowCount; ++row)
    {
        const std::string format = kEncoderRows[row].format;
        if (value.size() != format.size())
            continue;
        bool equal = true;
        for (std::size_t i = 0; i < format.size() && equal; ++i)
        {
            Unit unit = value[i];
            if (unit >= Unit('A') && unit <= Unit('Z'))
                unit = Unit(unit - Unit('A') + Unit('a'));
            equal = unit == Unit(format[i]);
        }
        if (equal)
            return row;
    }
    return -1;
}

} // namespace rules

#endif
