#include "worker/probe_effects.h"

#include <objbase.h>

static UINT32 ApartmentOfThread(void)
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    HRESULT status = CoGetApartmentType(&type, &qualifier);
    if (status == CO_E_NOTINITIALIZED)
        return APARTMENT_NONE;
    if (FAILED(status))
        return APARTMENT_OTHER;
    switch (type)
    {
    case APTTYPE_STA:
        return APARTMENT_STA;
    case APTTYPE_MAINSTA:
        return APARTMENT_MAIN_STA;
    case APTTYPE_MTA:
        return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? APARTMENT_IMPLICIT_MTA : APARTMENT_MTA;
    case APTTYPE_NA:
        return APARTMENT_NEUTRAL;
    default:
        return APARTMENT_OTHER;
    }
}

static UINT32 X87ControlWord(void)
{
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

/* The sticky exception flags (the low six bits) are set by ordinary arithmetic: they are no state. */
static UINT32 MxcsrControl(void)
{
    unsigned int value = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(value));
    return value & ~0x3fu;
}

static void TakeState(ProcessState *state)
{
    state->apartment = ApartmentOfThread();
    state->x87_control = X87ControlWord();
    state->mxcsr = MxcsrControl();
    state->locale = GetThreadLocale();
    state->error_mode = GetErrorMode();
    DWORD length = GetCurrentDirectoryW(PROBE_STATE_TEXT_CHARS, state->directory);
    state->directory_length = length < PROBE_STATE_TEXT_CHARS ? length : 0;
    state->directory[state->directory_length] = 0;
    length = GetEnvironmentVariableW(L"PATH", state->path, PROBE_STATE_TEXT_CHARS);
    state->path_length = length < PROBE_STATE_TEXT_CHARS ? length : 0;
    state->path[state->path_length] = 0;
}

static bool IsOpen(HANDLE handle)
{
    DWORD flags = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags);
}

/* The handles that are open when the first trial begins are the ones watched. */
static void StartWatching(EffectWatch *watch, const HANDLE (&own)[3])
{
    const HANDLE held[HANDLE_ROLE_COUNT] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                            GetStdHandle(STD_ERROR_HANDLE), own[0], own[1], own[2]};
    for (int role = 0; role < HANDLE_ROLE_COUNT; ++role)
        watch->handles[role] = IsOpen(held[role]) ? held[role] : NULL;
    /* A heap that is broken before any trial is nobody's doing here. */
    watch->heap_valid = HeapValidate(GetProcessHeap(), 0, NULL) != FALSE;
    watch->started = true;
}

void TakeStateBefore(EffectWatch *watch, const HANDLE (&own)[3])
{
    if (!watch->started)
        StartWatching(watch, own);
    TakeState(&watch->before);
}

static void Add(TrialEffects *effects, UINT32 state, UINT32 before, UINT32 after)
{
    if (effects->count == PROBE_SIDE_EFFECTS)
        return;
    SideEffect &effect = effects->effects[effects->count++];
    effect.state = state;
    effect.before = before;
    effect.after = after;
}

static void CopyExcerpt(const WCHAR *from, UINT32 length, WCHAR (&to)[PROBE_EFFECT_TEXT_CHARS + 1])
{
    UINT32 taken = length < PROBE_EFFECT_TEXT_CHARS ? length : PROBE_EFFECT_TEXT_CHARS;
    for (UINT32 i = 0; i < taken; ++i)
        to[i] = from[i];
    to[taken] = 0;
}

/* separator: the texts are lists (PATH), shown from the start of the entry where they first differ; 0: whole. */
static bool AddTextChange(TrialEffects *effects, UINT32 state, const WCHAR *before, UINT32 before_length,
                          const WCHAR *after, UINT32 after_length, WCHAR separator, TextChange *change)
{
    UINT32 same = 0;
    while (same < before_length && same < after_length && before[same] == after[same])
        ++same;
    if (same == before_length && same == after_length)
        return false;
    UINT32 from = 0;
    if (separator)
        for (UINT32 i = 0; i < same; ++i)
            if (before[i] == separator)
                from = i + 1;
    change->length_before = before_length;
    change->length_after = after_length;
    change->from = from;
    CopyExcerpt(before + from, before_length - from, change->before);
    CopyExcerpt(after + from, after_length - from, change->after);
    Add(effects, state, before_length, after_length);
    return true;
}

void CompareStateAfter(EffectWatch *watch, TrialEffects *effects)
{
    ProcessState &before = watch->before, &after = watch->after;
    TakeState(&after);
    effects->count = 0;
    effects->directory = TextChange();
    effects->path = TextChange();
    if (before.apartment != after.apartment)
        Add(effects, STATE_COM, before.apartment, after.apartment);
    AddTextChange(effects, STATE_DIRECTORY, before.directory, before.directory_length, after.directory,
                  after.directory_length, 0, &effects->directory);
    AddTextChange(effects, STATE_PATH, before.path, before.path_length, after.path, after.path_length, L';',
                  &effects->path);
    if (before.x87_control != after.x87_control)
        Add(effects, STATE_X87_CONTROL, before.x87_control, after.x87_control);
    if (before.mxcsr != after.mxcsr)
        Add(effects, STATE_MXCSR, before.mxcsr, after.mxcsr);
    if (before.locale != after.locale)
        Add(effects, STATE_LOCALE, before.locale, after.locale);
    if (before.error_mode != after.error_mode)
        Add(effects, STATE_ERROR_MODE, before.error_mode, after.error_mode);
    if (watch->heap_valid && !HeapValidate(GetProcessHeap(), 0, NULL))
    {
        watch->heap_valid = false;
        Add(effects, STATE_HEAP, 1, 0);
    }
    for (int role = 0; role < HANDLE_ROLE_COUNT; ++role)
        if (watch->handles[role] && !IsOpen(watch->handles[role]))
        {
            Add(effects, STATE_HANDLE, static_cast<UINT32>(role),
                static_cast<UINT32>(reinterpret_cast<UINT_PTR>(watch->handles[role])));
            watch->handles[role] = NULL;
        }
}
