/*
 * Builds the tables of comma-separated names that the benchmarks register as property values. The
 * typical tables are literals; the worst-case ones are generated by OneLetterNames, and WorstSets
 * puts them in a rotated order.
 */
#include "values.h"

namespace values {

namespace {

constexpr unsigned kWorstSets = 8;

std::vector<std::u16string> WorstSets(unsigned rotation)
{
    std::vector<std::u16string> sets;
    // Rotation 4 gives sets 4, 5, 6, 7, 0, 1, 2, 3, so a component's two worst-case values never
    // come from the same set.
    for (unsigned i = 0; i < kWorstSets; ++i)
        sets.push_back(OneLetterNames((i + rotation) % kWorstSets));
    return sets;
}

} // namespace

std::vector<std::u16string> TypicalDecoderFormats()
{
    return {u"mp3",         u"wma",       u"wav,wma",        u"aac,m4a", u"ogg,oga,opus", u"flac",
            u"mp3,mp2,mpa", u"ac3,dts",   u"ape,wv,tta,tak", u"mid",     u"amr",          u"au,snd,aiff",
            u"wav",         u"mpc",       u"wma,asf",        u"ra,rm"};
}

std::vector<std::u16string> TypicalDecoderFormatsEx()
{
    return {u"m4b", u"opus", u"wave", u"mka", u"aif", u"caf", u"spx", u"xm,mod,s3m,it"};
}

std::vector<std::u16string> TypicalEncoderFormats()
{
    return {u"mp3", u"wma", u"wav", u"WAV", u"aac", u"ogg", u"flac", u"mp3,wav"};
}

/* CJK code units: one unit each, and no set shares one with another. */
std::u16string OneLetterNames(unsigned set, unsigned first, unsigned count)
{
    std::u16string text;
    for (unsigned i = first; i < first + count; ++i)
    {
        if (!text.empty())
            text += u',';
        // Sets start 256 units apart: set 1, name 2 is 0x4f02. They stay disjoint only while first
        // + count is at most 256.
        text += static_cast<char16_t>(0x4e00 + set * 256 + i);
    }
    return text;
}

std::vector<std::u16string> WorstFormats()
{
    return WorstSets(0);
}

std::vector<std::u16string> WorstFormatsEx()
{
    return WorstSets(kWorstSets / 2);
}

} // namespace values
