#include "worker/probe_tasks.h"

#include "encoder_classes.h"
#include "worker/probe_registry.h"

static LPCWSTR CategoryName(UINT32 listing)
{
    return listing == PROBE_LISTING_PLAYBACK ? decoder_category : encoder_category;
}

/* The same kind of apartment as the listing creates filters in; kept for the trials that follow. */
static void InitialiseCom(TaskState *state)
{
    if (!state->com_initialised)
        state->com_initialised = SUCCEEDED(CoInitialize(NULL));
}

static void Enumerate(TaskState *state, UINT32 listing, EnumerationAnswer *answer)
{
    if (state->enumerated.identifiers)
        ReleaseComponentList(&state->enumerated);
    state->enumerated = ComponentList();
    answer->result = EnumerateGuarded(CategoryName(listing), &state->enumerated, &answer->fill);
    answer->count = answer->result == 0 ? state->enumerated.count : 0;
    if (answer->result != 0)
        state->enumerated = ComponentList();
}

static EffectWatch *Watch(TaskState *state)
{
    if (!state->watch_tried)
        state->watch = static_cast<EffectWatch *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(EffectWatch)));
    state->watch_tried = true;
    return state->watch;
}

/*
 * A trial that began without COM names the trial that left it so; a trial
 * that leaves it so becomes the one the next trials name.  The probe does
 * not initialise COM again, as the DLL's listing does not within one call.
 */
static void NoteComCulprit(TaskState *state, const EffectWatch &watch, const GUID &identifier, const CLSID &clsid,
                           TrialResult *trial)
{
    trial->began_without_com = state->com_initialised && watch.before.apartment == APARTMENT_NONE;
    if (trial->began_without_com && state->com_culprit_known)
    {
        trial->com_culprit_known = true;
        trial->com_culprit_component = state->com_culprit_component;
        trial->com_culprit_class = state->com_culprit_class;
    }
    if (watch.after.apartment != APARTMENT_NONE)
        state->com_culprit_known = false;
    else if (watch.before.apartment != APARTMENT_NONE)
    {
        state->com_culprit_known = true;
        state->com_culprit_component = identifier;
        state->com_culprit_class = clsid;
    }
}

static bool Changed(const TrialEffects &effects, SideEffectState state)
{
    for (UINT32 i = 0; i < effects.count; ++i)
        if (effects.effects[i].state == state)
            return true;
    return false;
}

/* A trial begins with the directory and PATH that earlier trials left, and names who left them so; a trial that
 * changes either becomes the one the next trials name. */
static void NoteSearchCulprits(TaskState *state, const GUID &identifier, const CLSID &clsid, WorkerAnswer *answer)
{
    answer->trial.changed_states = state->changed_states;
    answer->changed_by = state->changed_by;
    const StateCulprit culprit = {identifier, clsid};
    if (Changed(answer->effects, STATE_DIRECTORY))
    {
        state->changed_states |= 1u << STATE_DIRECTORY;
        state->changed_by.directory = culprit;
    }
    if (Changed(answer->effects, STATE_PATH))
    {
        state->changed_states |= 1u << STATE_PATH;
        state->changed_by.path = culprit;
    }
}

/* A component's properties; for an encoder with a text "Media Format", its filter created as the library does. */
static void ReadComponent(TaskState *state, const WorkerRequest &request, WorkerAnswer *answer)
{
    ComponentReading &reading = answer->component;
    reading = ComponentReading();
    answer->effects.count = 0;
    if (request.index >= state->enumerated.count)
        return;
    reading.identifier = state->enumerated.identifiers[request.index];
    /* Known to the probe before the registry library runs, so that a reading that never returns keeps it. */
    if (state->publish_to)
        PublishIdentifier(state->publish_to, reading.identifier);
    state->published_identifier = true;
    ReadComponentProperty(reading.identifier, media_format_property, &reading.media_format);
    if (request.task == TASK_COMPONENT)
    {
        ReadComponentProperty(reading.identifier, media_format_ex_property, &reading.media_format_ex);
        return;
    }
    if (!reading.media_format.is_text)
        return;
    /* Known to the probe before creation, so that a crash in it keeps the reading. */
    if (state->publish_to)
        PublishReading(state->publish_to, reading);
    state->published_reading = true;
    InitialiseCom(state);
    const EncoderClass *row = FindEncoderClass(reading.media_format.value);
    const CLSID clsid = EncoderFilterClass(reading.identifier, row);
    EffectWatch *watch = Watch(state);
    if (watch)
        TakeStateBefore(watch, state->own_handles);
    TryCreationHere(clsid, NULL, &answer->trial);
    if (!watch)
        return;
    CompareStateAfter(watch, &answer->effects);
    NoteComCulprit(state, *watch, reading.identifier, clsid, &answer->trial);
    NoteSearchCulprits(state, reading.identifier, clsid, answer);
}

/* A listing's filters may change the process too: what they left is said in answer->effects, for the worker. */
static void CallListing(TaskState *state, LONG(__cdecl *function)(LPWSTR *), WorkerAnswer *answer)
{
    answer->effects.count = 0;
    EffectWatch *watch = Watch(state);
    if (watch)
        TakeStateBefore(watch, state->own_handles);
    CallListingHere(function, &answer->listing);
    if (watch)
        CompareStateAfter(watch, &answer->effects);
}

void PerformTask(TaskState *state, const ProbeLibrary &library, const WorkerRequest &request, WorkerAnswer *answer)
{
    state->published_identifier = false;
    state->published_reading = false;
    switch (request.task)
    {
    case TASK_LISTING:
        CallListing(state, request.listing == PROBE_LISTING_PLAYBACK ? library.playback : library.encoder, answer);
        break;
    case TASK_ENUMERATE:
        Enumerate(state, request.listing, &answer->enumeration);
        break;
    case TASK_COMPONENT:
    case TASK_ENCODER:
        ReadComponent(state, request, answer);
        break;
    case TASK_STEPS:
        answer->trial = TrialResult();
        InitialiseCom(state);
        if (request.has_server_file)
            TryServerSteps(request.server_file, request.clsid, &answer->trial);
        break;
    }
}

typedef int(__cdecl *FlushFunction)(FILE *);

/* The C runtimes whose stdio foreign code may write through. */
static const LPCWSTR foreign_runtimes[] = {L"msvcrt.dll", L"ucrtbase.dll"};

void FlushForeignRuntimes(void)
{
    for (LPCWSTR runtime : foreign_runtimes)
    {
        HMODULE module = GetModuleHandleW(runtime);
        FlushFunction flush =
            module ? reinterpret_cast<FlushFunction>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, "fflush")))
                   : NULL;
        if (flush)
            flush(NULL);
    }
}

void EndTasks(TaskState *state)
{
    ReleaseRegistryGuard();
    if (state->enumerated.identifiers)
        ReleaseComponentList(&state->enumerated);
    state->enumerated = ComponentList();
    if (state->com_initialised)
        CoUninitialize();
    state->com_initialised = false;
    if (state->watch)
        HeapFree(GetProcessHeap(), 0, state->watch);
    state->watch = NULL;
    state->watch_tried = false;
}
