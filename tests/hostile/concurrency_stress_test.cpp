/*
 * Many threads calling both listings at once, a round each with every thread
 * in no apartment, in an STA and in the MTA.  Every list must equal the one a
 * single thread gets (and the rules give), every stand-in filter must be
 * released, every thread must leave its apartment as it found it, and the COM
 * task allocator must hold exactly the blocks it held before the round.
 */
#include "apartment.h"
#include "hostile_test.h"


namespace
{

enum
{
    THREADS = 16,
    /* Calls of each listing per thread and round.  Every call costs a few
     * wineserver round trips (the stand-in reads the registry), about 1.5 ms:
     * all three rounds take some 15 s, on two cores as on many. */
    CALLS_PER_THREAD = 100
};

struct Expected
{
    std::wstring playback;
    std::wstring encoder;
};

struct Caller
{
    const PellorvaneDll *dll;
    const Expected *expected;
    HANDLE start;
    Apartment apartment;
    int index;
    int wrong_results;
    int wrong_lists;
    int apartment_changes;
};

DWORD WINAPI CallRepeatedly(void *parameter)
{
    Caller &caller = *static_cast<Caller *>(parameter);
    HRESULT entered = EnterApartment(caller.apartment);
    ok(entered == S_OK, "thread %d: entering the %s gave %#lx", caller.index, ApartmentName(caller.apartment),
       entered);
    const int apartment_before = CurrentApartment();
    WaitForSingleObject(caller.start, INFINITE);
    for (int call = 0; call < CALLS_PER_THREAD; ++call)
    {
        /* Alternate which listing goes first, so that the two overlap both ways across threads. */
        const bool encoder_first = (call + caller.index) % 2 == 0;
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool encoder = (turn == 0) == encoder_first;
            Listing seen = CallListing(__LINE__, encoder ? caller.dll->encoder_formats : caller.dll->playback_formats);
            const std::wstring &expected = encoder ? caller.expected->encoder : caller.expected->playback;
            if (seen.result != 0)
                ++caller.wrong_results;
            else if (seen.formats != expected)
                ++caller.wrong_lists;
            /* Report the first of each kind only: one fault would otherwise print thousands of lines. */
            if ((seen.result != 0 && caller.wrong_results == 1) ||
                (seen.result == 0 && seen.formats != expected && caller.wrong_lists == 1))
                ok(false, "thread %d call %d: %s listing gave %#lx %s", caller.index, call,
                   encoder ? "encoder" : "playback", seen.result, check::Text(seen.formats).c_str());
        }
        if (CurrentApartment() != apartment_before)
            ++caller.apartment_changes;
    }
    if (SUCCEEDED(entered) && caller.apartment != Apartment::none)
        CoUninitialize();
    return 0;
}

void StressRound(const PellorvaneDll &dll, const Expected &expected, Apartment apartment,
                 const standin::FilterCounters &counters, TaskMemorySpy *spy, LONG objects_per_encoder_listing)
{
    check::context = ApartmentName(apartment);
    const size_t blocks_before = spy ? spy->Outstanding().size() : 0;
    const LONG created_before = counters.Created();

    HANDLE start = CreateEventW(NULL, TRUE, FALSE, NULL);
    Caller callers[THREADS];
    HANDLE threads[THREADS];
    int started = 0;
    for (int i = 0; i < THREADS; ++i)
    {
        callers[i] = {&dll, &expected, start, apartment, i, 0, 0, 0};
        threads[i] = CreateThread(NULL, 0, CallRepeatedly, &callers[i], 0, NULL);
        ok(threads[i] != NULL, "CreateThread failed: %lu", GetLastError());
        if (!threads[i])
            break;
        ++started;
    }
    SetEvent(start);
    DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, 120000);
    ok(waited < WAIT_OBJECT_0 + static_cast<DWORD>(started), "threads did not finish: %lu", waited);

    int wrong_results = 0, wrong_lists = 0, apartment_changes = 0;
    for (int i = 0; i < started; ++i)
    {
        wrong_results += callers[i].wrong_results;
        wrong_lists += callers[i].wrong_lists;
        apartment_changes += callers[i].apartment_changes;
        CloseHandle(threads[i]);
    }
    CloseHandle(start);
    ok(wrong_results == 0, "%d calls failed", wrong_results);
    ok(wrong_lists == 0, "%d lists differ from the single-threaded one", wrong_lists);
    ok(apartment_changes == 0, "%d calls left their thread in another apartment", apartment_changes);

    const LONG created = counters.Created() - created_before;
    const LONG expected_created = started * CALLS_PER_THREAD * objects_per_encoder_listing;
    ok(created == expected_created, "%ld stand-in objects created, expected %ld", created, expected_created);
    ok(counters.Live() == 0, "%ld stand-in objects still alive", counters.Live());
    if (spy)
        ok(spy->Outstanding().size() == blocks_before, "task allocator holds %zu blocks, %zu before the round",
           spy->Outstanding().size(), blocks_before);
}

} // namespace

int main()
{
    static hostile::Environment environment;
    if (!environment.ready())
        return environment.Finish("concurrency_stress_test");
    const PellorvaneDll &dll = environment.dll;
    TaskMemorySpy *spy = environment.spy();

    using hostile::Creation;
    const hostile::Registrations registrations(
        L"stress",
        {{{{L"mp3,wma"}, {L"wav"}}},
         {{{L"wma, mp3"}, {L"ogg,,ogg"}}},
         {{{L"\u00e9t\u00e9,\u6f22\u5b57"}}},
         {{{L""}, {L"flac,mp3,wav"}}},
         {{{L"mp3 ,aac"}}}},
        {{{L"opus"}, Creation::creatable},
         {{L"amr,opus"}, Creation::creatable},
         {{L"ac3"}, Creation::interface_less},
         {{L"dts"}, Creation::failing},
         {{L"aiff"}, Creation::unregistered},
         {{L"\u00c9T\u00c9,flac"}, Creation::creatable}});

    /* What one thread alone gets, checked against the rules before it is the reference. */
    check::context = "single thread";
    Expected expected = {registrations.ExpectedPlayback(), registrations.ExpectedEncoder()};
    Listing playback = CallListing(__LINE__, dll.playback_formats, spy);
    Listing encoder = CallListing(__LINE__, dll.encoder_formats, spy);
    ok(playback.result == 0 && playback.formats == expected.playback, "playback %#lx %s, rules give %s",
       playback.result, check::Text(playback.formats).c_str(), check::Text(expected.playback).c_str());
    ok(encoder.result == 0 && encoder.formats == expected.encoder, "encoder %#lx %s, rules give %s", encoder.result,
       check::Text(encoder.formats).c_str(), check::Text(expected.encoder).c_str());
    expected = {playback.formats, encoder.formats};

    for (Apartment apartment : {Apartment::none, Apartment::sta, Apartment::mta})
        StressRound(dll, expected, apartment, environment.counters, spy, registrations.ObjectsPerEncoderListing());

    check::context = NULL;
    ok(CurrentApartment() == -1, "main thread left in apartment %d", CurrentApartment());
    return environment.Finish("concurrency_stress_test");
}
