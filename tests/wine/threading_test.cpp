/*
 * Threads and apartments: the encoder listing initialises COM for the call
 * only and leaves the caller's apartment as it found it (none, STA or MTA),
 * and calls from several threads at once get the same lists.  Only fresh
 * CLSIDs and one of Wine's own filters are used: no lock needed.
 */
#include "apartment.h"
#include "pellorvane_test.h"

#include <vector>

using standin::decoder_category;
using standin::encoder_category;
using standin::FilterClassRegistration;
using standin::FilterKind;

static const wchar_t file_writer[] = L"{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}"; /* in Wine's quartz */

// Duplicates are dropped and first appearance sets the order: mp3,wma and then wav from the first
// decoder; of the second's wav,ogg,mp3 only ogg is new.
static const wchar_t expected_playback[] = L"mp3,wma,wav,ogg";
// flac and avi come from the first two encoders. opus and aac are left out because their classes
// give no usable filter, and the last encoder adds only ogg, its flac being a repeat.
static const wchar_t expected_encoder[] = L"flac,avi,ogg";

/* Decoders and encoders that both sections list; the classes live as long as this. */
struct Registrations
{
    standin::RegistryRoot root{L"threading"};
    // Must stay ahead of the class registrations: members are initialised in the order of
    // declaration, and each class below takes its GUID from here.
    GUID flac = standin::NewGuid(), ogg = standin::NewGuid(), opus = standin::NewGuid(), aac = standin::NewGuid();
    FilterClassRegistration flac_class{flac};
    FilterClassRegistration ogg_class{ogg};
    FilterClassRegistration opus_class{opus, FilterKind::unknown_only};
    // Creation fails with E_ACCESSDENIED, so this class adds neither a format nor an object to
    // creations_per_call.
    FilterClassRegistration aac_class{aac, FilterKind::failing, E_ACCESSDENIED};
    /* Stand-in objects one encoder listing creates: flac, ogg and the interface-less opus. */
    static constexpr LONG creations_per_call = 3;

    Registrations()
    {
        ok(root.AddComponent(decoder_category, standin::NewGuid(), 1,
                             {{L"Media Format", L"mp3,wma"}, {L"Media Format Ex", L"wav"}}) == 0,
           "registration failed");
        ok(root.AddComponent(decoder_category, standin::NewGuid(), 2, {{L"Media Format", L"wav,ogg,mp3"}}) == 0,
           "registration failed");
        GUID writer;
        IIDFromString(file_writer, &writer);
        ok(root.AddComponent(encoder_category, flac, 1, {{L"Media Format", L"flac"}}) == 0, "registration failed");
        ok(root.AddComponent(encoder_category, writer, 2, {{L"Media Format", L"avi"}}) == 0, "registration failed");
        ok(root.AddComponent(encoder_category, opus, 3, {{L"Media Format", L"opus"}}) == 0, "registration failed");
        ok(root.AddComponent(encoder_category, aac, 4, {{L"Media Format", L"aac"}}) == 0, "registration failed");
        ok(root.AddComponent(encoder_category, ogg, 5, {{L"Media Format", L"ogg,flac"}}) == 0, "registration failed");
        ok(flac_class.status() == 0 && ogg_class.status() == 0 && opus_class.status() == 0 && aac_class.status() == 0,
           "class registration failed");
    }
};

static void TestApartments(const PellorvaneDll &dll)
{
    const struct
    {
        const char *name;
        Apartment host;
        // -1 stands for a thread that is in no apartment.
        int apartment_during; /* what the thread is in between the listing calls */
        // CoInitialize asks for an STA: S_OK on a thread without COM, S_FALSE where one is already
        // entered, RPC_E_CHANGED_MODE in the MTA.
        HRESULT initialise_again; /* CoInitialize(NULL) by the host after the calls */
    } scenarios[] = {
        {"thread without COM", Apartment::none, -1, S_OK},
        {"thread in an STA", Apartment::sta, APTTYPE_STA, S_FALSE},
        {"thread in the MTA", Apartment::mta, APTTYPE_MTA, RPC_E_CHANGED_MODE},
    };
    for (const auto &scenario : scenarios)
    {
        check::context = scenario.name;
        // Apartment state belongs to a thread, so each scenario gets a fresh one. The lambda
        // captures by reference and must finish before the loop moves on.
        RunOnNewThread([&] {
            HRESULT entered = EnterApartment(scenario.host);
            ok(entered == S_OK, "entering the apartment gave %#lx", entered);
            /* Twice: a reference left behind or taken away by the first call shows after the second. */
            for (int call = 0; call < 2; ++call)
            {
                Listing encoder = CallListing(__LINE__, dll.encoder_formats);
                ok(encoder.result == 0 && encoder.formats == expected_encoder, "encoder list %#lx %s",
                   encoder.result, check::Text(encoder.formats).c_str());
                // Checked after each listing separately, so that a failure tells which of the two
                // changed the apartment.
                ok(CurrentApartment() == scenario.apartment_during, "after the encoder listing: apartment %d",
                   CurrentApartment());
                Listing playback = CallListing(__LINE__, dll.playback_formats);
                ok(playback.result == 0 && playback.formats == expected_playback, "playback list %#lx %s",
                   playback.result, check::Text(playback.formats).c_str());
                ok(CurrentApartment() == scenario.apartment_during, "after the playback listing: apartment %d",
                   CurrentApartment());
            }
            HRESULT again = CoInitialize(NULL);
            ok(again == scenario.initialise_again, "CoInitialize afterwards gave %#lx", again);
            // S_FALSE also counts as success and took a reference that has to be given back;
            // RPC_E_CHANGED_MODE took none.
            if (SUCCEEDED(again))
                CoUninitialize();
            /* The host's own reference was the only one left: now COM is gone. */
            if (scenario.host != Apartment::none)
                CoUninitialize();
            ok(CurrentApartment() == -1, "after the host's CoUninitialize: apartment %d", CurrentApartment());
        });
    }
}

struct Caller
{
    const PellorvaneDll *dll;
    // One event shared by all callers; each waits on it before its first listing.
    HANDLE start;
    Apartment apartment;
    // Written only by the caller's own thread and read by the test after its wait, so it needs no
    // interlocked access.
    int wrong_lists;
};

static DWORD WINAPI CallRepeatedly(void *parameter)
{
    Caller *caller = static_cast<Caller *>(parameter);
    // Entered before the wait, so that the threads start listing together once the event is set.
    HRESULT entered = EnterApartment(caller->apartment);
    WaitForSingleObject(caller->start, INFINITE);
    // The count must equal CALLS in TestConcurrentCalls, which works out the expected number of
    // creations from it.
    for (int i = 0; i < 20; ++i)
    {
        Listing encoder = CallListing(__LINE__, caller->dll->encoder_formats);
        Listing playback = CallListing(__LINE__, caller->dll->playback_formats);
        if (encoder.result != 0 || encoder.formats != expected_encoder || playback.result != 0 ||
            playback.formats != expected_playback)
        {
            ++caller->wrong_lists;
            ok(false, "call %d: encoder %#lx %s, playback %#lx %s", i, encoder.result,
               check::Text(encoder.formats).c_str(), playback.result, check::Text(playback.formats).c_str());
        }
    }
    // Only a successful entry is balanced; a thread that entered no apartment has nothing to undo.
    if (caller->apartment != Apartment::none && SUCCEEDED(entered))
        CoUninitialize();
    return 0;
}

static void TestConcurrentCalls(const PellorvaneDll &dll, const standin::FilterCounters &counters)
{
    check::context = "concurrent calls";
    enum { THREADS = 8, CALLS = 20 };
    // Manual reset, initially unset: a single SetEvent lets every thread through, including one
    // that reaches the wait late.
    HANDLE start = CreateEventW(NULL, TRUE, FALSE, NULL);
    // The apartment test has already created filters, so only the difference from here on counts.
    LONG created_before = counters.Created();
    Caller callers[THREADS];
    HANDLE threads[THREADS];
    for (int i = 0; i < THREADS; ++i)
    {
        // Filled in before CreateThread because the thread may read it at once. i % 3 mixes the
        // apartments: threads 0, 3 and 6 share one kind, 1, 4 and 7 the next, 2 and 5 the last.
        callers[i] = {&dll, start, static_cast<Apartment>(i % 3), 0};
        threads[i] = CreateThread(NULL, 0, CallRepeatedly, &callers[i], 0, NULL);
        ok(threads[i] != NULL, "CreateThread failed: %lu", GetLastError());
    }
    SetEvent(start);
    DWORD waited = WaitForMultipleObjects(THREADS, threads, TRUE, 60000);
    ok(waited == WAIT_OBJECT_0, "threads did not finish: %lu", waited);
    for (int i = 0; i < THREADS; ++i)
    {
        ok(callers[i].wrong_lists == 0, "thread %d got %d wrong lists", i, callers[i].wrong_lists);
        CloseHandle(threads[i]);
    }
    CloseHandle(start);
    LONG created = counters.Created() - created_before;
    // 8 threads, 20 calls and 3 objects a call make 480. Playback listings are expected to add
    // none.
    ok(created == THREADS * CALLS * Registrations::creations_per_call, "%ld stand-in filters created", created);
    ok(counters.Live() == 0, "%ld stand-in filters still alive", counters.Live());
}

int main()
{
    PellorvaneDll dll = LoadPellorvane();
    standin::FilterCounters counters;
    ok(counters.loaded(), "stand-in filter DLL not loaded");
    if (!dll.module || !counters.loaded())
        return check::Finish("threading_test");
    // Built only once both DLLs are known to be loaded, and kept until main returns because both
    // tests use it.
    Registrations registrations;
    TestApartments(dll);
    TestConcurrentCalls(dll, counters);
    return check::Finish("threading_test");
}
