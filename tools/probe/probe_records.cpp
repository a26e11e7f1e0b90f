#include "probe_records.h"

static Cause CauseOfServerStep(const TrialResult &call)
{
    switch (call.failed_step)
    {
    case STEP_LOAD:
        return CAUSE_SERVER_NOT_LOADABLE;
    case STEP_ENTRY:
    case STEP_CLASS_OBJECT:
        return CAUSE_NO_CLASS_OBJECT;
    case STEP_INTERFACE:
        return CAUSE_NO_IBASEFILTER;
    case STEP_FACTORY:
    case STEP_NOT_TRIED:
    case STEP_ALL_SUCCEEDED:
        break;
    }
    /* The factory failed, or COM failed where the server's own road did not. */
    return CAUSE_CREATION_FAILED;
}

Cause DecideCause(const ServerFacts &server, const CreationTrial &trial)
{
    if (trial.outcome == CALL_RETURNED && trial.call.created)
        return CAUSE_CREATED;
    if (server.view == VIEW_NONE)
        return CAUSE_NOT_REGISTERED;
    if (server.view == VIEW_64_BIT)
        return CAUSE_REGISTERED_64_BIT_ONLY;
    if (!server.has_path)
        return CAUSE_NO_SERVER;
    if (!server.exists)
        return CAUSE_SERVER_MISSING;
    if (server.machine != MACHINE_X86)
        return CAUSE_SERVER_NOT_32_BIT;
    if (trial.outcome == CALL_CRASHED)
        return CAUSE_CRASHED;
    if (trial.outcome == CALL_TIMED_OUT)
        return CAUSE_TIMED_OUT;
    return CauseOfServerStep(trial.call);
}

const char *CauseCode(Cause cause)
{
    static const char *const codes[] = {
        "created",        "not-registered",  "registered-64-bit-only", "no-server",
        "server-missing", "server-not-32-bit", "server-not-loadable",  "no-class-object",
        "creation-failed", "no-ibasefilter", "crashed",                "timed-out",
    };
    return codes[cause];
}

LPCWSTR LoadableServerFile(const ServerFacts &server)
{
    bool loadable = server.view == VIEW_32_BIT && server.has_path && server.exists && server.machine == MACHINE_X86;
    return loadable ? server.expanded : NULL;
}
