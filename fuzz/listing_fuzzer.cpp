/*
 * Both listings over a fuzzed registry, through the fakes.  The input decides
 * the categories and their components, every property's result, type, bytes
 * and reported size, what the count and fill calls return and claim, which
 * filters can be created, the thread's apartment and which allocation fails;
 * then it makes a few calls of either listing.  Each call is checked for its
 * exact result code, the out-parameter, the allocations left behind, COM's
 * balance and released filters, and its list against the list rules.
 */
#include <algorithm>
#include <cstring>

#include "fake_platform.h"
#include "format_rules.h"
#include "fuzz_support.h"
#include "pellorvane.h"
#include "pellorvane_internal.h"

namespace {

const std::u16string kDecoders = u"CATEGORY_Decoder_Unicode";
const std::u16string kEncoders = u"CATEGORY_Encoder_Unicode";
const std::u16string kFormat = u"Media Format";
const std::u16string kFormatEx = u"Media Format Ex";

/* Identifiers come from a small pool, so components repeat and match filter classes. */
constexpr uint32_t kIdPool = 12;
// Exceeds the size of the identifier pool, so a full category must hold duplicates. NextClaim also
// uses it to set the range of its small counts.
constexpr int kMaxComponents = 16;
// Also bounds the failure index, since Expect allows at most one heap and one task allocation per
// call.
constexpr int kMaxCalls = 3;
/* The heap refuses blocks over 4096 identifiers, as a real one would long
 * before 4 GiB; it also keeps every input quick. */
constexpr SIZE_T kHeapLimit = SIZE_T(1) << 16;

GUID NextId(FuzzedDataProvider &data)
{
    return fake::Id(data.ConsumeIntegralInRange<uint32_t>(1, kIdPool));
}

// Gives success for seven draws in eight, so that most worlds get past the first registry call.
LONG NextRegistryCode(FuzzedDataProvider &data)
{
    if (data.ConsumeIntegralInRange(0, 7))
        return 0;
    const LONG code = data.ConsumeIntegral<LONG>();
    // An arbitrary code can be 0, which would mean success. The replacement makes this branch a
    // failure every time.
    return code ? code : fake::kInjectedFailure;
}

/* Value texts built from whole format names, separators and odd units, sometimes long runs. */
std::u16string NextValue(FuzzedDataProvider &data)
{
    static const char16_t *const tokens[] = {u"mp3", u"wma", u"wav", u"MP3", u"wAv", u",", u",,", u" ", u"ogg"};
    const int count = data.ConsumeIntegralInRange(0, 24);
    std::u16string value;
    for (int i = 0; i < count; ++i)
    {
        const int pick = data.ConsumeIntegralInRange(0, 11);
        // Picks 0 to 8 index the nine tokens, 9 adds one arbitrary unit, and 10 and 11 add a run
        // of one unit up to 600 long. A new token needs these bounds moved along with it.
        if (pick < 9)
            value += tokens[pick];
        else if (pick == 9)
            value += fuzz::NextUnit(data);
        else
            value.append(data.ConsumeIntegralInRange<std::size_t>(1, 600), fuzz::NextUnit(data));
    }
    return value;
}

std::vector<BYTE> BytesOf(const std::u16string &text)
{
    const BYTE *units = reinterpret_cast<const BYTE *>(text.data());
    return std::vector<BYTE>(units, units + text.size() * sizeof(char16_t));
}

/* A property's stored bytes: terminated text, unterminated text, an odd byte count, or raw bytes. */
std::vector<BYTE> NextBytes(FuzzedDataProvider &data)
{
    switch (data.ConsumeIntegralInRange(0, 3))
    {
    case 0:
        return BytesOf(NextValue(data) + u'\0');
    case 1:
        return BytesOf(NextValue(data));
    case 2: {
        std::vector<BYTE> bytes = BytesOf(NextValue(data) + u'\0');
        // The terminator guarantees at least two bytes, so the subtraction cannot wrap. From the 8
        // bytes of "mp3" and its terminator, cutting 1 or 3 leaves half a unit, while cutting 2
        // removes just the terminator.
        bytes.resize(bytes.size() - data.ConsumeIntegralInRange<std::size_t>(1, std::min<std::size_t>(3, bytes.size())));
        return bytes;
    }
    default:
        return data.ConsumeBytes<BYTE>(data.ConsumeIntegralInRange<std::size_t>(0, 1100));
    }
}

fake::Property NextProperty(FuzzedDataProvider &data)
{
    // The last two names differ from the real ones only in case or a trailing space.
    // ReadAsDelivered compares names exactly, so these properties must have no effect on the list.
    static const char16_t *const names[] = {u"Media Format", u"Media Format Ex", u"media format", u"Media Format "};
    fake::Property property;
    property.name = names[data.ConsumeIntegralInRange(0, 3)];
    property.result = NextRegistryCode(data);
    property.type = data.ConsumeIntegralInRange(0, 7) ? QXVALUETYPE_TEXT : data.ConsumeIntegral<LONG>();
    property.bytes = NextBytes(data);
    // The expected text is worked out from the stored bytes alone, so a false size reported here
    // must not change what the listing returns.
    property.lie_written = data.ConsumeBool();
    property.written_reported = data.ConsumeIntegral<UINT32>();
    return property;
}

void NextCategory(FuzzedDataProvider &data, const std::u16string &name)
{
    if (!data.ConsumeIntegralInRange(0, 7))
        return; /* not registered at all */
    fake::Category &category = fake::AddCategory(name);
    const int components = data.ConsumeIntegralInRange(0, kMaxComponents);
    for (int i = 0; i < components; ++i)
    {
        fake::Component component{NextId(data), {}};
        // Names are drawn independently, so a component may lack a property or hold it twice. In
        // the second case the first one decides, as in ReadAsDelivered.
        const int properties = data.ConsumeIntegralInRange(0, 3);
        for (int p = 0; p < properties; ++p)
            component.properties.push_back(NextProperty(data));
        category.components.push_back(component);
    }
}

/* What a count or fill call claims: the truth, a small number, a huge one or anything. */
void NextClaim(FuzzedDataProvider &data, bool *lie, UINT32 *reported)
{
    switch (data.ConsumeIntegralInRange(0, 4))
    {
    case 0:
    case 1:
        *lie = false;
        return;
    case 2:
        *lie = true;
        *reported = data.ConsumeIntegralInRange<UINT32>(0, kMaxComponents + 8);
        return;
    // The range starts at the largest count whose byte size fits in 32 bits: 0x0fffffff
    // identifiers of 16 bytes take 0xfffffff0 bytes, and one more would wrap to 0.
    case 3:
        *lie = true;
        *reported = data.ConsumeIntegralInRange<UINT32>(0x0fffffff, 0xffffffff);
        return;
    default:
        *lie = true;
        *reported = data.ConsumeIntegral<UINT32>();
    }
}

void NextFilterClasses(FuzzedDataProvider &data)
{
    // Drawn separately from gives_instance, so a success code may come without an object and a
    // failure code with one. FilterCreated goes by the object, not by the code.
    static const HRESULT results[] = {S_OK, S_FALSE, E_OUTOFMEMORY, E_NOINTERFACE, REGDB_E_CLASSNOTREG};
    const int classes = data.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < classes; ++i)
    {
        fake::FilterClass filter;
        // Row -1 takes an identifier from the pool, which can match a component's own. The other
        // rows register a class of the encoder table.
        const int row = data.ConsumeIntegralInRange(-1, rules::kEncoderRowCount - 1);
        filter.clsid = row < 0 ? NextId(data) : rules::EncoderClass<GUID>(row);
        filter.result = results[data.ConsumeIntegralInRange(0, 4)];
        filter.gives_instance = data.ConsumeIntegralInRange(0, 3) != 0;
        fake::world().com.classes.push_back(filter);
    }
}

// Gives -1, which no allocation counter reaches, for three draws in four. Otherwise it gives the
// zero-based number of the allocation to fail, counted over all calls on this world.
long NextFailureIndex(FuzzedDataProvider &data)
{
    return data.ConsumeIntegralInRange(0, 3) ? -1 : data.ConsumeIntegralInRange<long>(0, kMaxCalls - 1);
}

// The order of the draws is part of the input format: moving, adding or removing one changes what
// every saved input means.
void NextWorld(FuzzedDataProvider &data)
{
    fake::World &world = fake::world();
    NextCategory(data, kDecoders);
    NextCategory(data, kEncoders);

    fake::Registry &registry = world.registry;
    registry.count_result = NextRegistryCode(data);
    registry.fill_result = NextRegistryCode(data);
    NextClaim(data, &registry.lie_count, &registry.count_reported);
    NextClaim(data, &registry.lie_fill, &registry.fill_reported);

    fake::Com &com = world.com;
    com.apartment = static_cast<fake::Apartment>(data.ConsumeIntegralInRange(0, 2));
    com.init_failure = data.ConsumeIntegralInRange(0, 7) ? S_OK : E_OUTOFMEMORY;
    NextFilterClasses(data);

    world.memory.heap_limit = kHeapLimit;
    world.memory.fail_heap_alloc = NextFailureIndex(data);
    world.memory.fail_task_alloc = NextFailureIndex(data);
}

/* ---- What the rules say one call must give, from the world before it. ---- */

struct Expected {
    // The list and the reads are filled in and compared only when this is PELLORVANE_OK.
    LONG result;
    std::u16string list;
    /* On success: the identifier and property of every read, in order. */
    std::vector<std::pair<GUID, std::u16string>> reads;
};

/* The text a value buffer holds after the fake registry's read, or false when no text was read. */
bool ReadAsDelivered(const fake::Component *component, const std::u16string &name, std::u16string *text)
{
    if (!component)
        return false;
    for (const fake::Property &property : component->properties)
    {
        if (property.name != name)
            continue;
        // The first property of that name settles the answer. If it fails or is not text, a later
        // one with the same name is not tried.
        if (property.result || property.type != QXVALUETYPE_TEXT)
            return false;
        // Starts as zeros, so unterminated text still ends and half a unit is completed by a zero
        // byte. The 5 bytes left of "mp3" after a cut of 3 still read as "mp3".
        char16_t buffer[VALUE_BUFFER_CHARS] = {};
        const std::size_t stored = std::min<std::size_t>(property.bytes.size(), sizeof(buffer));
        std::copy(property.bytes.begin(), property.bytes.begin() + static_cast<std::ptrdiff_t>(stored),
                  reinterpret_cast<BYTE *>(buffer));
        // Text that fills the buffer loses its last unit here. The assignment below stops at the
        // first zero, so units after an embedded terminator do not count either.
        buffer[VALUE_BUFFER_CHARS - 1] = 0;
        *text = buffer;
        return true;
    }
    return false;
}

// A thread already in the multithreaded apartment refuses the listing's initialization, as
// CoInitializeEx does when asked for the other model. CheckCall then expects no CoUninitialize.
bool InitializeSucceeds(const fake::Com &com)
{
    return SUCCEEDED(com.init_failure) && com.apartment != fake::Apartment::Mta;
}

bool FilterCreated(const fake::Com &com, const GUID &clsid)
{
    // Creation needs an apartment from any source. A multithreaded thread has one although the
    // listing's own initialization fails there, so filters can still be created on it.
    const bool in_apartment = com.apartment != fake::Apartment::None || com.init_depth > 0 || InitializeSucceeds(com);
    if (!in_apartment)
        return false;
    // When a class is registered twice, the first entry decides, even if only the second would
    // give an instance.
    for (const fake::FilterClass &filter : com.classes)
        if (filter.clsid == clsid)
            return filter.gives_instance;
    return false;
}

const fake::Category *FindCategory(const std::u16string &name)
{
    for (const fake::Category &category : fake::world().registry.categories)
        if (category.name == name)
            return &category;
    return nullptr;
}

/* The fake registry answers for an identifier with the first component that has it, if any. */
const fake::Component *Answering(const fake::Category *category, const GUID &id)
{
    if (!category)
        return nullptr;
    auto found = std::find_if(category->components.begin(), category->components.end(),
                              [&](const fake::Component &c) { return c.id == id; });
    return found == category->components.end() ? nullptr : &*found;
}

// Replays the visits in order. Playback reads both properties of each identifier and merges each
// text it gets; the encoder reads one, and merges it only if the filter chosen by that text can be
// created.
void ExpectVisits(bool encoder, const fake::Category *category, const std::vector<GUID> &identifiers,
                  Expected *expected)
{
    const fake::Com &com = fake::world().com;
    for (const GUID &id : identifiers)
    {
        // With duplicate identifiers, each visit gets the first component's answer, so the
        // properties of the later one are never seen.
        const fake::Component *component = Answering(category, id);
        std::u16string text;
        if (!encoder)
        {
            for (const std::u16string *property : {&kFormat, &kFormatEx})
            {
                // Recorded before the outcome is known: a read is expected even for an identifier
                // that no component has, such as GUID_NULL.
                expected->reads.emplace_back(id, *property);
                if (ReadAsDelivered(component, *property, &text))
                    rules::Merge(expected->list, text);
            }
            continue;
        }
        expected->reads.emplace_back(id, kFormat);
        if (!ReadAsDelivered(component, kFormat, &text))
            continue;
        const int row = rules::EncoderRowOf(text);
        // A text that names no table row is created through the component's own identifier.
        if (FilterCreated(com, row < 0 ? id : rules::EncoderClass<GUID>(row)))
            rules::Merge(expected->list, text);
    }
}

// Must run before the listing, because it compares the allocation counters as they stand with the
// failure indexes. The order of its checks says which failure wins when several are set up.
Expected Expect(bool encoder)
{
    const fake::World &world = fake::world();
    const fake::Registry &registry = world.registry;
    const fake::Category *category = FindCategory(encoder ? kEncoders : kDecoders);
    const std::size_t real = category ? category->components.size() : 0;

    if (registry.count_result)
        return {registry.count_result, {}, {}};
    const UINT32 count = registry.lie_count ? registry.count_reported : static_cast<UINT32>(real);
    // Such a count must be refused before any heap request. CheckCall looks at the recorded
    // requests for one that is too large.
    if (count > 0xffffffffu / sizeof(GUID))
        return {PELLORVANE_E_OUTOFMEMORY, {}, {}};
    // The 64-bit product cannot wrap. 4096 identifiers take exactly the limit of 65536 bytes and
    // pass; 4097 do not. A count of 0 still makes a request, which can be the one that fails.
    if (world.memory.heap_allocs == world.memory.fail_heap_alloc || uint64_t(count) * sizeof(GUID) > world.memory.heap_limit)
        return {PELLORVANE_E_OUTOFMEMORY, {}, {}};
    if (registry.fill_result)
        return {registry.fill_result, {}, {}};
    // The list block is allocated after the fill call, so a fill failure takes precedence and uses
    // up no task allocation.
    if (world.memory.task_allocs == world.memory.fail_task_alloc)
        return {PELLORVANE_E_OUTOFMEMORY, {}, {}};

    /* The fill call writes what fits; what it claims beyond that must read as GUID_NULL. */
    const std::size_t filled = std::min<std::size_t>(real, count);
    const std::size_t claimed = registry.lie_fill ? registry.fill_reported : filled;
    // The claim is capped at the capacity asked for. With 3 real components, a reported count of 5
    // and a fill claim of 9, five are visited: three identifiers, then two GUID_NULL. A claim of 2
    // would visit only the first two.
    std::vector<GUID> visited(std::min<std::size_t>(claimed, count), GUID());
    for (std::size_t i = 0; i < filled && i < visited.size(); ++i)
        visited[i] = category->components[i].id;
    Expected expected = {PELLORVANE_OK, {}, {}};
    ExpectVisits(encoder, category, visited, &expected);
    return expected;
}

/* ---- One call and its checks. ---- */

struct Before {
    // The world is kept between the calls of one input, so these totals are compared as
    // differences. The sizes of the request and call logs also mark where this call's entries
    // begin.
    std::size_t task_blocks, heap_blocks, heap_requests, created, calls;
    int init_depth, init_calls, uninit_calls;
};

Before Observe()
{
    const fake::World &world = fake::world();
    // The values follow the order of the members of Before. Several share a type, so a swap would
    // still compile.
    return {world.memory.task_blocks.size(), world.memory.heap_blocks.size(), world.memory.heap_requests.size(),
            world.com.created.size(), world.calls.size(),
            world.com.init_depth, world.com.init_calls, world.com.uninit_calls};
}

/* The list's text, read no further than its block. */
bool ListText(LPCWSTR list, std::u16string *text)
{
    for (std::size_t i = 0; i < FORMAT_LIST_CHARS; ++i)
    {
        if (!list[i])
        {
            text->assign(list, i);
            return true;
        }
    }
    return false;
}

void CheckCall(bool encoder)
{
    // The expectation and the snapshot both have to be taken before the listing changes the world.
    const Expected expected = Expect(encoder);
    const bool com_initialized = InitializeSucceeds(fake::world().com);
    const Before before = Observe();

    // A recognizable non-null pointer, which shows whether the listing wrote to the out-parameter
    // at all. It must never be freed.
    WCHAR sentinel[] = u"untouched";
    LPWSTR formats = sentinel;
    const LONG result = encoder ? QXGetSupportedMediaEncoderFormat(&formats) : QXGetSupportedPlaybackFormat(&formats);
    const fake::World &world = fake::world();

    const char *listing = encoder ? "encoder" : "playback";
    ok(result == expected.result, "%s listing returned %d, expected %d", listing, static_cast<int>(result),
       static_cast<int>(expected.result));

    if (result == PELLORVANE_OK)
    {
        ok(formats != sentinel, "%s listing succeeded but left the list pointer untouched", listing);
        ok(world.memory.task_blocks.count(formats) == 1, "%s list %p is not a live task-memory block", listing,
           static_cast<void *>(formats));
        ok(world.memory.task_sizes.back() == FORMAT_LIST_BYTES, "%s list block has %zu bytes, expected %zu", listing,
           static_cast<std::size_t>(world.memory.task_sizes.back()), static_cast<std::size_t>(FORMAT_LIST_BYTES));
        ok(world.memory.task_blocks.size() == before.task_blocks + 1, "%s listing left %zu task blocks, expected %zu",
           listing, world.memory.task_blocks.size(), before.task_blocks + 1);
        std::u16string text;
        ok(ListText(formats, &text), "%s list has no terminator within its block", listing);
        if (text != expected.list)
        {
            // Printed because the check below reports only the two lengths, which can be equal for
            // different texts.
            fuzz::PrintText("list", text);
            fuzz::PrintText("rules give", expected.list);
        }
        ok(text == expected.list, "%s list of %zu units is not the %zu the rules give", listing, text.size(),
           expected.list.size());
        std::vector<std::pair<GUID, std::u16string>> reads;
        // Starts at the log's length before the call, so reads made by earlier calls are left out.
        for (std::size_t i = before.calls; i < world.calls.size(); ++i)
            if (world.calls[i].call == fake::Call::Read)
                reads.emplace_back(world.calls[i].id, world.calls[i].name);
        ok(reads == expected.reads, "%s listing read %zu properties, the rules %zu (or in another order)", listing,
           reads.size(), expected.reads.size());
        // Releases the block as a host would, so that it does not remain in the next call's
        // snapshot.
        CoTaskMemFree(formats);
    }
    else
    {
        ok(formats == sentinel, "failed %s listing changed the list pointer to %p", listing, static_cast<void *>(formats));
        ok(world.memory.task_blocks.size() == before.task_blocks, "failed %s listing left %zu task blocks, %zu before",
           listing, world.memory.task_blocks.size(), before.task_blocks);
    }
    // From here on the checks hold for failed calls too: the identifier array must be gone
    // whichever step failed.
    ok(world.memory.heap_blocks.size() == before.heap_blocks, "%s listing left %zu heap blocks, %zu before", listing,
       world.memory.heap_blocks.size(), before.heap_blocks);
    ok(world.memory.bad_frees == 0, "%s listing made %d bad frees", listing, world.memory.bad_frees);
    /* A 32-bit build cannot even ask for this much: its byte size would have wrapped. */
    for (std::size_t i = before.heap_requests; i < world.memory.heap_requests.size(); ++i)
        ok(world.memory.heap_requests[i] <= 0xffffffffu, "%s listing asked for %zu heap bytes", listing,
           static_cast<std::size_t>(world.memory.heap_requests[i]));

    ok(world.com.live_instances == 0, "%s listing left %d COM objects alive", listing, world.com.live_instances);
    ok(world.com.bad_arguments == 0, "%s listing made %d creation calls with bad arguments", listing,
       world.com.bad_arguments);
    ok(world.com.init_depth == before.init_depth, "%s listing left COM initialized %d deep, %d before", listing,
       world.com.init_depth, before.init_depth);
    ok(world.com.unbalanced_uninit == 0, "%s listing made %d unbalanced CoUninitialize calls", listing,
       world.com.unbalanced_uninit);
    if (encoder)
    {
        // Expected whatever the result, so even a listing that fails at the count call must have
        // initialized COM once.
        ok(world.com.init_calls == before.init_calls + 1, "encoder listing initialized COM %d times, expected once",
           world.com.init_calls - before.init_calls);
        ok(world.com.uninit_calls == before.uninit_calls + (com_initialized ? 1 : 0),
           "encoder listing uninitialized COM %d times after an initialization that %s", world.com.uninit_calls - before.uninit_calls,
           com_initialized ? "succeeded" : "failed");
    }
    else
    {
        /* The playback listing leaves COM alone. */
        ok(world.com.init_calls == before.init_calls, "playback listing initialized COM %d times",
           world.com.init_calls - before.init_calls);
        ok(world.com.uninit_calls == before.uninit_calls, "playback listing uninitialized COM %d times",
           world.com.uninit_calls - before.uninit_calls);
        ok(world.com.created.size() == before.created, "playback listing created %zu COM objects",
           world.com.created.size() - before.created);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    /* The calls come first, so that a short input still decides them. */
    const int calls = data.ConsumeIntegralInRange(1, kMaxCalls);
    // Bit i selects the listing of call i: 5 gives encoder, playback, encoder when there are three
    // calls.
    const uint8_t encoder_calls = data.ConsumeIntegral<uint8_t>();
    fake::Reset();
    // Built once for all the calls, so allocation counters carry over and a failure index of 1 can
    // spare the first call and hit the second.
    NextWorld(data);
    for (int i = 0; i < calls; ++i)
        CheckCall((encoder_calls >> i) & 1);
    // Leaves no fake state behind for the next input, which runs in the same process.
    fake::Reset();
    return 0;
}
