/*
 * Stand-in encoding filters: one in-process server for any CLSID registered
 * with this DLL as its InprocServer32.  The class's registration decides
 * what a creation gives (standin_filters.h); the objects do nothing beyond
 * IUnknown, IPersist::GetClassID and counting themselves.
 */
#include "standin_filters.h"

#include "broken_servers.h"
#include "standin_com.h"

#include <objbase.h>
#include <strmif.h>

#include <cwchar>
#include <new>

namespace
{

// Serves a COM class object for whatever CLSID is asked for and lets registry values steer each
// creation. DllGetClassObject wraps the CLSID in a ClassFactory, whose CreateInstance reads the
// class's Behaviour afresh and then fails, crashes, blocks, ends the process or builds a
// StandinFilter. The filter reports its construction and its last Release to CountObject, which
// keeps totals and per-class counters under counters_lock. DllCanUnloadNow and
// StandinFiltersGetCounts read those numbers with the same lock held shared; server_locks stands
// outside it.
struct ClassCounter
{
    CLSID clsid;
    LONG live;
    LONG created;
};

/* The DLL's only state: what tests read through StandinFiltersGetCounts. */
SRWLOCK counters_lock = SRWLOCK_INIT;
// Slots 0 to tracked_classes - 1 are in use, one per CLSID. A slot is kept after its last object
// is gone, so the created count survives.
ClassCounter class_counters[STANDIN_FILTER_TRACKED_CLASSES];
LONG tracked_classes;
LONG live_objects;
LONG created_objects;
// Not covered by counters_lock: the factory's base class gets its address, and DllCanUnloadNow
// reads it after letting the lock go.
LONG server_locks;

/* The class's counter, taking a free slot for a class not yet seen; NULL when full. */
ClassCounter *CounterOf(const CLSID &clsid, bool add)
{
    // The caller must hold counters_lock: shared is enough when add is false, but taking a slot
    // needs it exclusive.
    for (LONG i = 0; i < tracked_classes; ++i)
        if (IsEqualCLSID(class_counters[i].clsid, clsid))
            return &class_counters[i];
    if (!add || tracked_classes == STANDIN_FILTER_TRACKED_CLASSES)
        return NULL;
    ClassCounter *counter = &class_counters[tracked_classes++];
    counter->clsid = clsid;
    return counter;
}

// The change is +1 from the constructor and -1 from the last Release. Because slots are not freed,
// a class that found the table full at creation finds it full at release too, so its live count
// cannot start at -1.
void CountObject(const CLSID &clsid, LONG change)
{
    AcquireSRWLockExclusive(&counters_lock);
    live_objects += change;
    if (change > 0)
        created_objects += change;
    if (ClassCounter *counter = CounterOf(clsid, true))
    {
        counter->live += change;
        if (change > 0)
            counter->created += change;
    }
    ReleaseSRWLockExclusive(&counters_lock);
}

enum class Kind
{
    filter,
    unknown_only,
    failing,
    crash,
    hang,
    exit,
    not_a_filter,
    unreadable, /* creation returns STANDIN_FILTER_E_BAD_BEHAVIOUR */
};

struct Behaviour
{
    Kind kind;
    HRESULT failure;
    DWORD exception;
    DWORD exit_code;
    DWORD delay_ms;
};

// Keeps a missing value, which leaves the default in force, apart from a malformed one, which
// spoils the whole class.
enum ValueState
{
    VALUE_ABSENT,
    VALUE_READ,
    VALUE_UNREADABLE, /* there, but not of the kind or size asked for */
};

// An absent value leaves *value alone, so the caller's default stands. A REG_QWORD is unreadable:
// its 8 bytes do not fit the 4 offered.
ValueState ReadDwordValue(HKEY key, const wchar_t *name, DWORD *value)
{
    DWORD type = 0, size = sizeof(*value);
    LONG status = RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(value), &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return VALUE_ABSENT;
    return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(*value) ? VALUE_READ : VALUE_UNREADABLE;
}

ValueState ReadKindValue(HKEY key, Kind *kind)
{
    static const struct
    {
        const wchar_t *name;
        Kind kind;
    } kinds[] = {
        {STANDIN_FILTER_KIND_FILTER, Kind::filter},   {STANDIN_FILTER_KIND_UNKNOWN_ONLY, Kind::unknown_only},
        {STANDIN_FILTER_KIND_FAILING, Kind::failing}, {STANDIN_FILTER_KIND_CRASH, Kind::crash},
        {STANDIN_FILTER_KIND_HANG, Kind::hang},       {STANDIN_FILTER_KIND_EXIT, Kind::exit},
        {STANDIN_FILTER_KIND_NOT_A_FILTER, Kind::not_a_filter},
    };
    WCHAR text[32];
    DWORD type = 0, size = sizeof(text) - sizeof(WCHAR);
    LONG status = RegQueryValueExW(key, STANDIN_FILTER_KIND_VALUE, NULL, &type, reinterpret_cast<BYTE *>(text), &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return VALUE_ABSENT;
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return VALUE_UNREADABLE;
    text[size / sizeof(WCHAR)] = 0;
    for (const auto &known : kinds)
        if (!_wcsicmp(text, known.name))
        {
            *kind = known.kind;
            return VALUE_READ;
        }
    return VALUE_UNREADABLE;
}

/* The behaviour the values of key give; anything there that cannot be read makes the class unreadable. */
Behaviour ReadBehaviourFrom(HKEY key)
{
    Behaviour behaviour = {Kind::filter, E_FAIL, EXCEPTION_ACCESS_VIOLATION, 0, 0};
    Behaviour unreadable = {Kind::unreadable, STANDIN_FILTER_E_BAD_BEHAVIOUR, 0, 0, 0};
    DWORD failure = 0;
    if (ReadKindValue(key, &behaviour.kind) == VALUE_UNREADABLE)
        return unreadable;
    ValueState result = ReadDwordValue(key, STANDIN_FILTER_RESULT_VALUE, &failure);
    ValueState exception = ReadDwordValue(key, STANDIN_FILTER_EXCEPTION_VALUE, &behaviour.exception);
    ValueState exit_code = ReadDwordValue(key, STANDIN_FILTER_EXIT_CODE_VALUE, &behaviour.exit_code);
    ValueState delay = ReadDwordValue(key, STANDIN_FILTER_DELAY_VALUE, &behaviour.delay_ms);
    if (result == VALUE_UNREADABLE || exception == VALUE_UNREADABLE || exit_code == VALUE_UNREADABLE ||
        delay == VALUE_UNREADABLE ||
        (behaviour.kind == Kind::exit && exit_code != VALUE_READ))
        return unreadable;
    if (result == VALUE_READ)
        behaviour.failure = static_cast<HRESULT>(failure);
    return behaviour;
}

/* The scenario's entry for the class when there is one, else its CLSID key's values. */
Behaviour ReadBehaviour(const CLSID &clsid)
{
    Behaviour behaviour = {Kind::filter, E_FAIL, EXCEPTION_ACCESS_VIOLATION, 0, 0};
    WCHAR name[128];
    WCHAR clsid_text[40];
    StringFromGUID2(clsid, clsid_text, 40);
    wsprintfW(name, L"%s\\%s", STANDIN_FILTER_SCENARIO_CLASSES_KEY, clsid_text);
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        key = standin_com::OpenClassKey(clsid, KEY_READ);
    if (!key)
        return behaviour;
    behaviour = ReadBehaviourFrom(key);
    RegCloseKey(key);
    return behaviour;
}

// The object lives on its reference count alone and remembers its CLSID for GetClassID and for the
// counters.
class StandinFilter final : public IBaseFilter
{
public:
    StandinFilter(const CLSID &clsid, bool exposes_filter) : clsid_(clsid), exposes_filter_(exposes_filter)
    {
        CountObject(clsid_, +1);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = NULL;
        // One pointer serves all four interfaces because IBaseFilter derives from the others in a
        // single line. IPersist and IMediaFilter are hidden together with IBaseFilter for an
        // "unknown-only" object.
        if (IsEqualIID(iid, IID_IUnknown) ||
            (exposes_filter_ && (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IMediaFilter) ||
                                 IsEqualIID(iid, IID_IBaseFilter))))
        {
            *object = static_cast<IBaseFilter *>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0)
        {
            // Must come before the delete, since clsid_ is a member. The count returned below is a
            // local copy for the same reason.
            CountObject(clsid_, -1);
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = clsid_;
        return S_OK;
    }

    /* The listing only creates and releases a filter: nothing else is needed. */
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph *, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR *) override { return E_NOTIMPL; }

private:
    // Private, so that an object can only end through Release and cannot be placed on the stack.
    ~StandinFilter() = default;

    const CLSID clsid_;
    const bool exposes_filter_;
    // Starts at 1: the creator owns the first reference and passes it on with the object to
    // HandOver.
    LONG references_ = 1;
};

class ClassFactory final : public standin_com::ClassFactory
{
public:
    explicit ClassFactory(const CLSID &clsid) : standin_com::ClassFactory(&server_locks), clsid_(clsid) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = NULL;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Behaviour behaviour = ReadBehaviour(clsid_);
        /* A slow filter, each creation well inside a trial's limit. */
        if (behaviour.delay_ms)
            Sleep(behaviour.delay_ms);
        switch (behaviour.kind)
        {
        case Kind::failing:
            return behaviour.failure;
        case Kind::unreadable:
            return STANDIN_FILTER_E_BAD_BEHAVIOUR;
        case Kind::crash:
            if (behaviour.exception == EXCEPTION_ACCESS_VIOLATION)
                standin_com::CrashWithAccessViolation();
            else
                RaiseException(behaviour.exception, EXCEPTION_NONCONTINUABLE, 0, NULL);
            return E_UNEXPECTED;
        case Kind::exit:
            ExitProcess(behaviour.exit_code);
        case Kind::hang:
        {
            WCHAR clsid_text[40];
            StringFromGUID2(clsid_, clsid_text, 40);
            standin_com::BlockUntilReleased(clsid_text, BROKEN_SERVER_PROCESS_MUTEX_SUFFIX);
            return E_ABORT;
        }
        case Kind::not_a_filter:
        {
            /* Handed out as asked without asking the object: its own answer for IBaseFilter is no. */
            StandinFilter *liar = new (std::nothrow) StandinFilter(clsid_, false);
            if (!liar)
                return E_OUTOFMEMORY;
            *object = static_cast<IBaseFilter *>(liar);
            return S_OK;
        }
        case Kind::filter:
        case Kind::unknown_only:
            break;
        }
        return standin_com::HandOver(new (std::nothrow) StandinFilter(clsid_, behaviour.kind == Kind::filter), iid,
                                     object);
    }

private:
    const CLSID clsid_;
};

} // namespace

// No CLSID is refused here; a failing or unreadable class shows itself only in CreateInstance.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = NULL;
    return standin_com::HandOver(new (std::nothrow) ClassFactory(clsid), iid, object);
}

extern "C" HRESULT WINAPI DllCanUnloadNow(void)
{
    AcquireSRWLockShared(&counters_lock);
    bool in_use = live_objects > 0;
    ReleaseSRWLockShared(&counters_lock);
    return in_use || server_locks > 0 ? S_FALSE : S_OK;
}

extern "C" void __cdecl StandinFiltersGetCounts(const CLSID *clsid, LONG *live, LONG *created)
{
    AcquireSRWLockShared(&counters_lock);
    LONG live_count = live_objects;
    LONG created_count = created_objects;
    if (clsid)
    {
        // With add false the lookup changes nothing, which is why the shared lock is enough. A
        // class without a slot gives 0 for both numbers.
        const ClassCounter *counter = CounterOf(*clsid, false);
        live_count = counter ? counter->live : 0;
        created_count = counter ? counter->created : 0;
    }
    ReleaseSRWLockShared(&counters_lock);
    if (live)
        *live = live_count;
    if (created)
        *created = created_count;
}
