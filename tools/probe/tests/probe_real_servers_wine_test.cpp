/*
 * The probe over servers that nobody here wrote: every in-process class that
 * the prefix registers for 32-bit programs, each one registered as an
 * encoder component, is explained by the probe, which isolates them.  Then:
 * - the JSON is whole, and no process the run started is left;
 * - when the encoder listing did not return but no trial of the walk ended
 *   its child (a crash that needs company: in a 32-bit prefix the heap's
 *   layout decides it), the report says what the search for the culprit
 *   found, consistently with its components;
 * - the DLL's own encoder list, taken with the classes whose trial did not
 *   return and the culprit left out, is the probe's recreated list, unless
 *   the listing needs company to fail and fails again without them;
 * - for a sample of classes whose trial returned, CoCreateInstance in a
 *   fresh process (this program, run as "create {CLSID}") gives the same
 *   HRESULT and the same created-or-not.
 *
 *   probe_real_servers_wine_test              the test
 *   probe_real_servers_wine_test create GUID  prints "hresult 0x... created N"
 */
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "encoder_classes.h"
#include "probe_run.h"

namespace
{

const unsigned sample_size = 24;
/* The walk, and a search for company within its bounds (PROBE_COMPANY_MAX_SECONDS and a trial's limit). */
const DWORD probe_limit_ms = 300000;

/*
 * Every class of the 32-bit view with an InprocServer32 path on the system
 * drive: the prefix's own, not those that other tests register meanwhile
 * for servers in the build tree.
 */
std::vector<std::wstring> InProcessClasses()
{
    std::vector<std::wstring> classes;
    WCHAR windows[MAX_PATH];
    if (GetWindowsDirectoryW(windows, MAX_PATH) < 3)
        return classes;
    HKEY root = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", 0, KEY_READ | KEY_WOW64_32KEY, &root) !=
        ERROR_SUCCESS)
        return classes;
    WCHAR name[64];
    for (DWORD i = 0;; ++i)
    {
        DWORD length = 64;
        LONG status = RegEnumKeyExW(root, i, name, &length, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        CLSID clsid;
        if (status != ERROR_SUCCESS || length != 38 || CLSIDFromString(name, &clsid) != S_OK)
            continue;
        WCHAR path[MAX_PATH];
        LONG size = sizeof path;
        if (RegQueryValueW(root, (std::wstring(name) + L"\\InprocServer32").c_str(), path, &size) == ERROR_SUCCESS &&
            !_wcsnicmp(path, windows, 3))
            classes.push_back(name);
    }
    RegCloseKey(root);
    /* Other tests add and remove classes meanwhile, which shifts the enumeration's indices: a key may come twice. */
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    return classes;
}

/* ---- The JSON, read as far as this test needs it ---- */

/* Whether text is one whole JSON value: strings closed with valid escapes, brackets balanced, nothing after. */
bool IsWholeJson(const std::string &text)
{
    std::vector<char> open;
    bool began = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (began && open.empty())
            return c == '\n' && i + 1 == text.size();
        if (c == '"')
        {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (static_cast<unsigned char>(text[i]) < 0x20 ||
                    (text[i] == '\\' && (++i == text.size() || !std::strchr("\"\\/bfnrtu", text[i]))))
                    return false;
            if (i == text.size())
                return false;
        }
        else if (c == '{' || c == '[')
        {
            open.push_back(c == '{' ? '}' : ']');
            began = true;
        }
        else if (c == '}' || c == ']')
        {
            if (open.empty() || open.back() != c)
                return false;
            open.pop_back();
        }
    }
    return began && open.empty();
}

/* The string member key's value after from, before end; "" when there is none. */
std::string StringMember(const std::string &text, const std::string &key, size_t from, size_t end)
{
    const std::string member = "\"" + key + "\": \"";
    size_t at = text.find(member, from);
    if (at == std::string::npos || at >= end)
        return "";
    at += member.size();
    return text.substr(at, text.find('"', at) - at);
}

struct Verdict
{
    std::wstring clsid;
    std::string outcome; /* of the trial: "returned", "crashed", "timed-out", "exited"; "" when none was made */
    std::string hresult; /* when it returned */
    bool created;
};

/* The encoder components of a --explain --json report. */
std::vector<Verdict> Verdicts(const std::string &json)
{
    std::vector<Verdict> verdicts;
    size_t encoder = json.find("\n  \"encoder\": {\n");
    size_t at = encoder;
    while (at != std::string::npos && (at = json.find("\"identifier\": \"", at + 1)) != std::string::npos)
    {
        size_t end = json.find("\"identifier\": \"", at + 1);
        end = end == std::string::npos ? json.size() : end;
        Verdict verdict;
        std::string identifier = StringMember(json, "identifier", at, end);
        verdict.clsid.assign(identifier.begin(), identifier.end());
        size_t creation = json.find("\"creation\": {", at);
        creation = creation < end ? creation : end;
        verdict.outcome = StringMember(json, "outcome", creation, end);
        verdict.hresult = StringMember(json, "hresult", creation, end);
        verdict.created = json.find("\"created\": true", creation) < end;
        verdicts.push_back(verdict);
    }
    return verdicts;
}

/* The format list without the entry name, as the DLL would list it without that component. */
std::string WithoutEntry(const std::string &list, const std::string &name)
{
    std::string kept;
    for (size_t start = 0; start <= list.size();)
    {
        size_t comma = list.find(',', start);
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!entry.empty() && entry != name)
            kept += (kept.empty() ? "" : ",") + entry;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return kept;
}

/*
 * The search for company, when the encoder listing did not return: a
 * sequence object whose culprit and company are components of the report,
 * the company before the culprit, and words that name them.  The culprit's
 * identifier, or "" when it names none.
 */
std::string CheckSequence(const json::Value &report, bool any_trial_failed)
{
    const json::Value *sequence = report.At("encoder.sequence");
    if (any_trial_failed && !sequence)
        return ""; /* the components marked show the failure */
    ok(sequence != nullptr, "the encoder listing did not return, no trial failed, and no search for company is "
                            "reported");
    if (!sequence)
        return "";
    std::string search = json::Show(sequence->Member("search"));
    ok(search == "culprit-found" || search == "culprit-alone" || search == "no-culprit", "sequence.search is %s",
       search.c_str());
    std::string culprit = json::Show(sequence->Member("culprit"));
    std::string detail = json::Show(sequence->Member("detail"));
    const json::Value *company = sequence->Member("company");
    const json::Value *components = report.At("encoder.components");
    if (search == "no-culprit")
    {
        ok(culprit == "null" && company && company->items.empty(), "no culprit, but culprit %s", culprit.c_str());
        ok(detail.find("no culprit") != std::string::npos, "no culprit, in the words: %s", detail.c_str());
        return "";
    }
    /* Positions in the report: the company comes before the culprit, each a component of its own. */
    auto position = [&](const std::string &identifier) {
        for (size_t i = 0; components && i < components->items.size(); ++i)
            if (json::Show(components->items[i].Member("identifier")) == identifier)
                return static_cast<long>(i);
        return -1L;
    };
    long culprit_at = position(culprit);
    ok(culprit_at >= 0, "the culprit %s is no component of the report", culprit.c_str());
    ok(json::Show(sequence->Member("culprit_index")) == std::to_string(culprit_at), "culprit_index %s, at %ld",
       json::Show(sequence->Member("culprit_index")).c_str(), culprit_at);
    ok(detail.find(culprit) == 0, "the words do not name the culprit first: %s", detail.c_str());
    size_t count = company ? company->items.size() : 0;
    ok((search == "culprit-alone") == (count == 0), "%s with a company of %zu", search.c_str(), count);
    for (size_t i = 0; i < count; ++i)
    {
        std::string member = json::Show(&company->items[i]);
        long at = position(member);
        ok(at >= 0 && at < culprit_at, "company member %s at %ld, the culprit at %ld", member.c_str(), at, culprit_at);
        ok(detail.find(member) != std::string::npos, "the words do not name %s: %s", member.c_str(), detail.c_str());
    }
    std::printf("the encoder listing failed in company: %s\n", detail.c_str());
    return culprit;
}

/* ---- Processes ---- */

struct Process
{
    DWORD id;
    DWORD parent;
    std::wstring name;
};

std::vector<Process> Processes()
{
    std::vector<Process> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); snapshot != INVALID_HANDLE_VALUE && more;
         more = Process32NextW(snapshot, &entry))
        processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    if (snapshot != INVALID_HANDLE_VALUE)
        CloseHandle(snapshot);
    return processes;
}

/* The processes that came from root since before, root's descendants; it has ended, so none should be left. */
std::vector<Process> LeftBehind(const std::vector<Process> &before, DWORD root)
{
    std::vector<Process> now = Processes(), left;
    std::set<DWORD> old, family = {root};
    for (const Process &process : before)
        old.insert(process.id);
    /* Parents come before their children in no particular order: repeat until nothing joins. */
    for (bool joined = true; joined;)
    {
        joined = false;
        for (const Process &process : now)
            if (!old.count(process.id) && !family.count(process.id) && family.count(process.parent))
            {
                family.insert(process.id);
                left.push_back(process);
                joined = true;
            }
    }
    return left;
}

/* ---- A class created alone ---- */

int CreateAlone(const wchar_t *text)
{
    CLSID clsid;
    if (CLSIDFromString(text, &clsid) != S_OK)
        return 2;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    CoInitialize(NULL);
    void *filter = NULL;
    HRESULT status = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, encoding_filter_iid, &filter);
    char line[64];
    int length = std::snprintf(line, sizeof line, "hresult 0x%08lX created %d\n", static_cast<unsigned long>(status),
                               filter != NULL);
    /* Written whole and as it is (the C runtime's text mode would add a carriage return). */
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, NULL);
    /* Released as the library does; what its release does is not asked. */
    if (filter)
        static_cast<IUnknown *>(filter)->Release();
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

std::wstring ThisProgram()
{
    WCHAR path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    return path;
}

/* ---- The test ---- */

void ExplainRealServers()
{
    std::vector<std::wstring> classes = InProcessClasses();
    ok(classes.size() >= 200, "%zu in-process classes in the 32-bit view, expected several hundred", classes.size());
    standin::RegistryRoot root(L"probe-real-servers");
    for (size_t i = 0; i < classes.size(); ++i)
    {
        CLSID clsid;
        CLSIDFromString(classes[i].c_str(), &clsid);
        LONG status = root.AddComponent(standin::encoder_category, clsid, static_cast<DWORD>(i + 1),
                                        {{L"Media Format", L"real" + std::to_wstring(i)}});
        ok(status == ERROR_SUCCESS, "registering %s: %ld", check::Text(classes[i]).c_str(), status);
    }

    std::vector<Process> before = Processes();
    ok(before.size() >= 2, "%zu processes seen: the check for those left behind needs the list", before.size());
    ProbeRun run = RunProbe({L"--explain", L"--json"}, standin::ProgramDirectory() + L"pellorvane-probe.exe",
                            probe_limit_ms);
    ok(run.finished, "the probe ended within %lu ms", probe_limit_ms);
    /* 5: the listing in the probe's child crashed on the classes that crash a host too. */
    ok(run.exit_code == 0 || run.exit_code == 5, "exit code %lu; stderr: %s", run.exit_code, run.err.c_str());
    ok(IsWholeJson(run.out), "whole JSON (%zu bytes); it ends: %s", run.out.size(),
       run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0).c_str());
    ok(run.process_id != 0, "the probe started");
    std::vector<Process> left = LeftBehind(before, run.process_id);
    for (const Process &process : left)
        ok(false, "left behind: process %lu %s, parent %lu", process.id, check::Text(process.name).c_str(),
           process.parent);

    std::vector<Verdict> verdicts = Verdicts(run.out);
    ok(verdicts.size() == classes.size(), "%zu components in the report, %zu registered", verdicts.size(),
       classes.size());
    std::set<std::wstring> reported;
    for (const Verdict &verdict : verdicts)
        reported.insert(verdict.clsid);
    for (const std::wstring &clsid : classes)
        ok(reported.count(clsid) == 1, "%s is not in the report", check::Text(clsid).c_str());
    std::vector<const Verdict *> returned;
    unsigned left_out = 0;
    for (const Verdict &verdict : verdicts)
        if (verdict.outcome == "returned")
            returned.push_back(&verdict);
        else
        {
            /* A class whose trial did not return would take the listing down with it. */
            CLSID clsid;
            CLSIDFromString(verdict.clsid.c_str(), &clsid);
            RegDeleteTreeW(HKEY_CURRENT_USER, root.ComponentKey(standin::encoder_category, clsid).c_str());
            ++left_out;
        }
    ok(returned.size() >= classes.size() / 2, "%zu of %zu trials returned", returned.size(), verdicts.size());

    std::string recreated = StringMember(run.out, "recreated_list", run.out.find("\n  \"encoder\": {\n"), run.out.size());
    json::Value report = ParseReport(__LINE__, run.out);
    std::string culprit;
    bool listing_failed = json::Show(report.At("encoder.outcome")) != "returned";
    if (listing_failed)
        culprit = CheckSequence(report, left_out != 0);
    else
        ok(report.At("encoder.sequence") == nullptr, "a search for company over a listing that returned");
    if (!culprit.empty())
    {
        /* The culprit goes too, and its format with it. */
        CLSID clsid;
        std::wstring wide(culprit.begin(), culprit.end());
        CLSIDFromString(wide.c_str(), &clsid);
        RegDeleteTreeW(HKEY_CURRENT_USER, root.ComponentKey(standin::encoder_category, clsid).c_str());
        for (size_t i = 0; i < classes.size(); ++i)
            if (classes[i] == wide)
                recreated = WithoutEntry(recreated, "real" + std::to_string(i));
    }
    /* Again without them, explained: a listing that still fails needs company, and the report must say whom. */
    ProbeRun listing = RunProbe({L"--explain", L"--json"}, standin::ProgramDirectory() + L"pellorvane-probe.exe",
                                probe_limit_ms);
    ok(listing.exit_code == 0 || listing.exit_code == 5, "the listing without the %u classes left out: exit code %lu; "
       "stderr: %s", left_out, listing.exit_code, listing.err.c_str());
    json::Value again = ParseReport(__LINE__, listing.out);
    if (json::Show(again.At("encoder.outcome")) == "returned")
    {
        std::string list = json::Show(again.At("encoder.list"));
        ok(!list.empty() && list == recreated, "the DLL's list\n%s\nthe probe's recreated list\n%s", list.c_str(),
           recreated.c_str());
    }
    else
    {
        bool any_failed = false;
        for (const Verdict &verdict : Verdicts(listing.out))
            any_failed |= !verdict.outcome.empty() && verdict.outcome != "returned";
        CheckSequence(again, any_failed);
        std::printf("without them the encoder listing failed again: %s\n",
                    json::Show(again.At("encoder.sequence.detail")).c_str());
    }
    /* Spread over the whole registration, so that every server DLL has its chance. */
    size_t step = returned.size() > sample_size ? returned.size() / sample_size : 1;
    unsigned compared = 0;
    for (size_t i = 0; i < returned.size() && compared < sample_size; i += step, ++compared)
    {
        const Verdict &verdict = *returned[i];
        ProbeRun alone = RunProbe({L"create", verdict.clsid}, ThisProgram(), 20000);
        char expected[64];
        std::snprintf(expected, sizeof expected, "hresult %s created %d\n", verdict.hresult.c_str(), verdict.created);
        ok(alone.out == expected, "%s alone: %s(exit code %lu), the probe's trial: %s",
           check::Text(verdict.clsid).c_str(), alone.out.c_str(), alone.exit_code, expected);
    }
    ok(compared >= 20, "%u classes created alone, expected 20 or more", compared);
    std::printf("%zu classes: %zu trials returned, %u left out of the listing, %u created alone; probe exit code %lu\n",
                classes.size(), returned.size(), left_out, compared, run.exit_code);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "create"))
    {
        std::string clsid = argv[2];
        return CreateAlone(std::wstring(clsid.begin(), clsid.end()).c_str());
    }
    ExplainRealServers();
    return check::Finish("probe_real_servers_wine_test");
}
