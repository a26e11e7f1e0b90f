/*
 * MergeFormatValue over arbitrary lists and values.  The input gives a list
 * text (empty up to full) and a series of values, each as a value buffer holds
 * it; every merge is checked against the list rules and the block's bounds.
 */
#include <algorithm>

#include "format_rules.h"
#include "fuzz_support.h"
#include "pellorvane_internal.h"

namespace {

constexpr int kMaxMerges = 16;

/* Units after a terminator hold whatever a real buffer would: here, fuzzed junk. */
void FillJunk(FuzzedDataProvider &data, WCHAR *units, std::size_t from, std::size_t to)
{
    const WCHAR junk = static_cast<WCHAR>(data.ConsumeIntegralInRange<uint16_t>(1, 0xffff));
    std::fill(units + from, units + to, junk);
}

void Place(FuzzedDataProvider &data, fuzz::GuardedUnits &block, const std::u16string &text)
{
    std::copy(text.begin(), text.end(), block.data());
    block.data()[text.size()] = 0;
    FillJunk(data, block.data(), text.size() + 1, block.size());
}

void Report(const std::u16string &before, const std::u16string &value, const std::u16string &after,
            const std::u16string &expected)
{
    fuzz::PrintText("list before", before);
    fuzz::PrintText("value", value);
    fuzz::PrintText("list after", after);
    fuzz::PrintText("rules give", expected);
}

/* What a merge into a non-empty list may add: ",name" pieces, each name new to the list before it. */
bool AppendsOnlyNewNames(const std::u16string &before, const std::u16string &after,
                         const std::u16string &value)
{
    const std::vector<std::u16string> offered = rules::Names(value);
    std::u16string grown = before;
    std::size_t at = before.size();
    std::size_t next_offered = 0;
    while (at < after.size())
    {
        if (after[at] != u',')
            return false; /* a name without its separator */
        const std::size_t end = std::min(after.find(u',', at + 1), after.size());
        const std::u16string name = after.substr(at + 1, end - at - 1);
        if (name.empty())
            return false; /* an empty entry: a doubled or trailing comma */
        if (grown.find(name) != std::u16string::npos)
            return false; /* already there as a substring */
        /* Appended names come from the value, in its order. */
        while (next_offered < offered.size() && offered[next_offered] != name)
            ++next_offered;
        if (next_offered == offered.size())
            return false;
        ++next_offered;
        grown += u',';
        grown += name;
        at = end;
    }
    return true;
}

void CheckOneMerge(FuzzedDataProvider &data, fuzz::GuardedUnits &list, std::u16string &expected)
{
    fuzz::GuardedUnits value_buffer(VALUE_BUFFER_CHARS);
    const std::u16string value = fuzz::NextText(data, VALUE_BUFFER_CHARS - 1);
    Place(data, value_buffer, value);
    const std::vector<WCHAR> value_units(value_buffer.data(), value_buffer.data() + VALUE_BUFFER_CHARS);

    std::u16string before;
    ok(list.Text(&before), "the list before the merge has no terminator within its %zu units", list.size());

    MergeFormatValue(list.data(), value_buffer.data());

    ok(list.GuardsIntact(), "the merge wrote outside the list's %zu units", list.size());
    ok(value_buffer.GuardsIntact(), "the merge wrote outside the value's %zu units", value_buffer.size());
    const std::size_t value_changed_at = static_cast<std::size_t>(
        std::mismatch(value_units.begin(), value_units.end(), value_buffer.data()).first - value_units.begin());
    ok(value_changed_at == value_units.size(), "the merge changed the value at unit %zu of %zu", value_changed_at,
       value_units.size());
    std::u16string after;
    ok(list.Text(&after), "the merge left no terminator within the list's %zu units", list.size());

    rules::Merge(expected, value);
    const bool prefix_kept = after.compare(0, before.size(), before) == 0;
    const bool pieces_valid = before.empty() ? after == value : AppendsOnlyNewNames(before, after, value);
    if (!prefix_kept || !pieces_valid || after != expected)
        Report(before, value, after, expected);
    ok(prefix_kept, "the merge changed the %zu units the list had", before.size());
    ok(pieces_valid, "the merge appended more than the value's new names (list of %zu units)", after.size());
    ok(after == expected, "the merge gave %zu units, the rules %zu", after.size(), expected.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);

    fuzz::GuardedUnits list(FORMAT_LIST_CHARS);
    std::u16string expected = fuzz::NextText(data, FORMAT_LIST_CHARS - 1);
    Place(data, list, expected);

    for (int merges = 0; merges < kMaxMerges && data.remaining_bytes() > 0; ++merges)
        CheckOneMerge(data, list, expected);
    return 0;
}
