/*
 * What the fuzz targets share: the checks of check.h, which abort here (a
 * broken invariant is a finding, and libFuzzer keeps the input that aborts),
 * text generation and guarded buffers.
 */
#ifndef PELLORVANE_FUZZ_SUPPORT_H
#define PELLORVANE_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "platform.h"

#ifndef PELLORVANE_CHECK_FAILURE_ABORTS
#error "fuzz targets are built with PELLORVANE_CHECK_FAILURE_ABORTS: a failed check must abort"
#endif

namespace fuzz {

/* The units as hex, so that a report shows surrogates and controls as they are. */
inline void PrintText(const char *label, const std::u16string &text)
{
    std::fprintf(stderr, "  %s (%zu units):", label, text.size());
    for (char16_t unit : text)
        std::fprintf(stderr, " %04x", static_cast<unsigned>(unit));
    std::fprintf(stderr, "\n");
}


/*
 * One code unit, never 0.  Most bytes pick from the few units the merge rules
 * care about (commas, spaces and the letters of the known formats), so that
 * names meet often; the rest give any unit, surrogate halves included.
 */
inline char16_t NextUnit(FuzzedDataProvider &data)
{
    static const char16_t alphabet[] = {u',', u',', u'm', u'p', u'3', u'w', u'a', u'v', u'M', u' '};
    const uint8_t pick = data.ConsumeIntegral<uint8_t>();
    if (pick < 0xe0)
        return alphabet[pick % (sizeof(alphabet) / sizeof(alphabet[0]))];
    const char16_t unit = data.ConsumeIntegral<char16_t>();
    return unit ? unit : char16_t(0xd800);
}

/* Made of runs of one unit, so that a few bytes can fill a list to any length, the limit included. */
inline std::u16string NextText(FuzzedDataProvider &data, std::size_t max_units)
{
    const std::size_t length = data.ConsumeIntegralInRange<std::size_t>(0, max_units);
    std::u16string text;
    while (text.size() < length)
    {
        const char16_t unit = NextUnit(data);
        const std::size_t left = length - text.size();
        text.append(data.ConsumeBool() ? 1 : data.ConsumeIntegralInRange<std::size_t>(1, left), unit);
    }
    return text;
}

/*
 * A block of units with guard zones on both sides.  Under AddressSanitizer the
 * guards are poisoned, so the first access outside the block is reported
 * where it happens; without it, the guards' pattern is checked afterwards.
 */
class GuardedUnits {
public:
    explicit GuardedUnits(std::size_t units) : units_(units), storage_(kGuard + units + kGuard, kPattern)
    {
        ASAN_POISON_MEMORY_REGION(storage_.data(), kGuard * sizeof(WCHAR));
        ASAN_POISON_MEMORY_REGION(storage_.data() + kGuard + units_, kGuard * sizeof(WCHAR));
    }
    ~GuardedUnits() { ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size() * sizeof(WCHAR)); }
    GuardedUnits(const GuardedUnits &) = delete;
    GuardedUnits &operator=(const GuardedUnits &) = delete;

    WCHAR *data() { return storage_.data() + kGuard; }
    std::size_t size() const { return units_; }

    bool GuardsIntact()
    {
        ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size() * sizeof(WCHAR));
        bool intact = true;
        for (std::size_t i = 0; i < kGuard; ++i)
            intact = intact && storage_[i] == kPattern && storage_[kGuard + units_ + i] == kPattern;
        ASAN_POISON_MEMORY_REGION(storage_.data(), kGuard * sizeof(WCHAR));
        ASAN_POISON_MEMORY_REGION(storage_.data() + kGuard + units_, kGuard * sizeof(WCHAR));
        return intact;
    }

    /* The text before the first NUL, or false when the block holds none. */
    bool Text(std::u16string *text)
    {
        for (std::size_t i = 0; i < units_; ++i)
        {
            if (!data()[i])
            {
                text->assign(data(), i);
                return true;
            }
        }
        return false;
    }

private:
    static constexpr std::size_t kGuard = 64;
    static constexpr WCHAR kPattern = 0xa5c3;
    std::size_t units_;
    std::vector<WCHAR> storage_;
};

} // namespace fuzz

#endif
