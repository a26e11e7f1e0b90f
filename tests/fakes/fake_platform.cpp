/*
 * Replaces the two registry library calls and the Win32 heap, task memory and COM calls with
 * in-memory versions that can be told to fail or misreport. All of them share the one World
 * returned by world(): a test sets its fields, runs the calling code, then reads the counters and
 * records left there. The count call of QXEnumComponents builds the index that property reads look
 * in, so a read finds nothing until its category has been counted. Reset returns everything to the
 * initial state between scenarios.
 */
#include "fake_platform.h"

#include <cstdlib>
#include <cstring>

bool operator==(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace fake {

World &world()
{
    static World instance;
    return instance;
}

void Reset()
{
    // The sets hold bare pointers, so outstanding blocks must be freed before the assignment below
    // drops them. A block kept across Reset is dangling.
    for (void *block : world().memory.task_blocks)
        std::free(block);
    for (void *block : world().memory.heap_blocks)
        std::free(block);
    world() = World();
}

Property Text(const std::u16string &name, const std::u16string &value)
{
    Property property;
    property.name = name;
    // The size covers the terminating null: "mp3" becomes 4 units, 8 bytes.
    property.bytes.resize((value.size() + 1) * sizeof(char16_t));
    std::memcpy(property.bytes.data(), value.c_str(), property.bytes.size());
    return property;
}

// The full number goes into the first field and its low byte into the last, so Id(0x102) ends in
// 02 and still differs from Id(2).
GUID Id(uint32_t n)
{
    GUID id = {n, 0x7e57, 0x4fa1, {0x9a, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
    id.Data4[7] = static_cast<uint8_t>(n);
    return id;
}

Category &AddCategory(const std::u16string &name)
{
    world().registry.categories.push_back(Category{name, {}});
    return world().registry.categories.back();
}

std::size_t OutstandingTaskBlocks()
{
    return world().memory.task_blocks.size();
}

std::size_t OutstandingHeapBlocks()
{
    return world().memory.heap_blocks.size();
}

// The explicit length keeps zero bytes inside the identifier from cutting the key short.
static std::string Key(const GUID &id)
{
    return std::string(reinterpret_cast<const char *>(&id), sizeof(GUID));
}

// Matching is exact, including case, and the first of two equal names wins.
static const Category *FindCategory(LPCWSTR name)
{
    for (const Category &category : world().registry.categories)
        if (category.name == name)
            return &category;
    return nullptr;
}

static void Record(Call call, LPCWSTR name, const GUID &id, UINT32 capacity)
{
    if (world().record_calls)
        world().calls.push_back(CallRecord{call, name, id, capacity});
}

} // namespace fake

using namespace fake;

extern "C" enum tagQXINTRFCRESULT __cdecl QXEnumComponents(LPCWSTR category, GUID *identifiers, UINT32 *count)
{
    Registry &registry = world().registry;
    const Category *found = FindCategory(category);
    const std::size_t real = found ? found->components.size() : 0;

    if (!identifiers)
    {
        Record(Call::Count, category, GUID(), 0);
        // Only the category counted last stays readable; counting an unknown name leaves the index
        // empty. A component added afterwards is not found until the next count call, and emplace
        // keeps the first of duplicate identifiers.
        world().index.clear();
        if (found)
            for (const Component &component : found->components)
                world().index.emplace(Key(component.id), &component);
        // An injected failure leaves *count untouched, but the index has already been rebuilt.
        if (registry.count_result)
            return static_cast<tagQXINTRFCRESULT>(registry.count_result);
        *count = registry.lie_count ? registry.count_reported : static_cast<UINT32>(real);
        return QXINTRFC_OK;
    }

    // Recorded before *count is overwritten, while it still holds the caller's capacity.
    Record(Call::Fill, category, GUID(), *count);
    if (registry.fill_result)
        return static_cast<tagQXINTRFCRESULT>(registry.fill_result);
    // With 3 components and a capacity of 2, two are stored. An unknown category has real == 0, so
    // the loop never dereferences the null found.
    const std::size_t filled = real < *count ? real : *count;
    for (std::size_t i = 0; i < filled; ++i)
        identifiers[i] = found->components[i].id;
    *count = registry.lie_fill ? registry.fill_reported : static_cast<UINT32>(filled);
    return QXINTRFC_OK;
}

extern "C" enum tagQXINTRFCRESULT __cdecl QXRetrieveComponentPropertyValue(REFGUID identifier, LPCWSTR property,
                                                                           enum tagQXVALUETYPE *type, BYTE *buffer,
                                                                           UINT32 size, UINT32 *written)
{
    Record(Call::Read, property, identifier, size);
    // Reads are numbered from 0 and unsuccessful ones count too: fail_read == 0 fails the first.
    // The outputs are then left unchanged.
    if (world().registry.reads++ == world().registry.fail_read)
        return static_cast<tagQXINTRFCRESULT>(world().registry.fail_read_result);
    auto entry = world().index.find(Key(identifier));
    if (entry == world().index.end())
        return static_cast<tagQXINTRFCRESULT>(kUnknownComponent);
    for (const Property &candidate : entry->second->properties)
    {
        if (candidate.name != property)
            continue;
        if (candidate.result)
            return static_cast<tagQXINTRFCRESULT>(candidate.result);
        // A value too large for the buffer is cut, not refused: 8 bytes read into 6 store 6.
        const std::size_t stored = candidate.bytes.size() < size ? candidate.bytes.size() : size;
        if (stored) /* an empty vector's data() may be null */
            std::memcpy(buffer, candidate.bytes.data(), stored);
        *type = static_cast<tagQXVALUETYPE>(candidate.type);
        *written = candidate.lie_written ? candidate.written_reported : static_cast<UINT32>(stored);
        return QXINTRFC_OK;
    }
    return static_cast<tagQXINTRFCRESULT>(kUnknownProperty);
}

namespace {

// Starts with one reference, which belongs to the caller of CoCreateInstance. That function raises
// live_instances and the last Release lowers it, so both must change together.
struct FakeFilter final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because the member is gone after delete this.
        ULONG left = --references;
        if (!left)
        {
            --world().com.live_instances;
            delete this;
        }
        return left;
    }
    ULONG references = 1;
};

/* IID_IBaseFilter */
const IID base_filter_iid = {0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
HANDLE const process_heap = reinterpret_cast<HANDLE>(0x4ea9);

// The counter advances on failure too, so exactly one attempt fails: with fail_at 2 the third
// fails and the fourth succeeds.
bool TakeAllocation(long &made, long fail_at)
{
    return made++ != fail_at;
}

} // namespace

extern "C" HANDLE WINAPI GetProcessHeap(void)
{
    return process_heap;
}

extern "C" LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    Memory &memory = world().memory;
    memory.heap_requests.push_back(bytes);
    // A wrong heap handle uses up no allocation number, while a request over heap_limit does. Both
    // still appear in heap_requests; heap_sizes lists successes only.
    if (heap != process_heap || !TakeAllocation(memory.heap_allocs, memory.fail_heap_alloc) ||
        bytes > memory.heap_limit)
        return nullptr;
    void *block = flags & HEAP_ZERO_MEMORY ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (block)
    {
        memory.heap_blocks.insert(block);
        memory.heap_sizes.push_back(bytes);
    }
    return block;
}

extern "C" BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID block)
{
    Memory &memory = world().memory;
    if (!block)
        return TRUE;
    // A block that is not in the set, such as one from CoTaskMemAlloc, is counted and never
    // reaches free. With a wrong heap the block stays outstanding.
    if (heap != process_heap || !memory.heap_blocks.erase(block))
    {
        ++memory.bad_frees;
        return FALSE;
    }
    std::free(block);
    return TRUE;
}

extern "C" LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes)
{
    Memory &memory = world().memory;
    if (!TakeAllocation(memory.task_allocs, memory.fail_task_alloc))
        return nullptr;
    void *block = std::malloc(bytes ? bytes : 1);
    if (block)
    {
        memory.task_blocks.insert(block);
        memory.task_sizes.push_back(bytes);
    }
    return block;
}

extern "C" void WINAPI CoTaskMemFree(LPVOID block)
{
    Memory &memory = world().memory;
    if (!block)
        return;
    if (!memory.task_blocks.erase(block))
    {
        ++memory.bad_frees;
        return;
    }
    std::free(block);
}

extern "C" HRESULT WINAPI CoInitialize(LPVOID reserved)
{
    Com &com = world().com;
    ++com.init_calls;
    if (reserved)
        ++com.bad_arguments;
    if (FAILED(com.init_failure))
        return com.init_failure;
    if (com.apartment == Apartment::Mta)
        return RPC_E_CHANGED_MODE;
    // S_OK needs both no existing apartment and depth 0. S_FALSE raises the depth as well, so
    // either result needs its own CoUninitialize; the failures above do not.
    const bool first = com.apartment == Apartment::None && com.init_depth == 0;
    ++com.init_depth;
    return first ? S_OK : S_FALSE;
}

extern "C" void WINAPI CoUninitialize(void)
{
    Com &com = world().com;
    ++com.uninit_calls;
    if (com.init_depth == 0)
        ++com.unbalanced_uninit;
    else
        --com.init_depth;
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                           LPVOID *object)
{
    Com &com = world().com;
    // Taken before the push, so the first creation is number 0. Failed attempts are recorded and
    // numbered too.
    const long creation = static_cast<long>(com.created.size());
    com.created.push_back(clsid);
    *object = nullptr;
    // Comes before the argument checks, so a forced failure does not add to bad_arguments.
    if (creation == com.fail_create)
        return com.fail_create_result;
    if (outer || context != CLSCTX_INPROC_SERVER || !(iid == base_filter_iid))
    {
        ++com.bad_arguments;
        return E_NOINTERFACE;
    }
    if (com.apartment == Apartment::None && com.init_depth == 0)
    {
        ++com.created_without_com;
        return kNotInitialized;
    }
    for (const FilterClass &candidate : com.classes)
    {
        if (!(candidate.clsid == clsid))
            continue;
        // Object and result are independent: a class can report success with a null object, or
        // failure with a live one that still needs Release.
        if (candidate.gives_instance)
        {
            *object = static_cast<IUnknown *>(new FakeFilter());
            ++com.live_instances;
        }
        return candidate.result;
    }
    return REGDB_E_CLASSNOTREG;
}
