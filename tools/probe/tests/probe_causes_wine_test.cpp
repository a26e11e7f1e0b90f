/*
 * Why a format is missing, under Wine: the real pellorvane-probe.exe over
 * one broken registration per cause, read in its text and its JSON, and
 * --isolate over filters that crash and hang.
 *
 *   probe_causes_wine_test causes    every cause, in the probe and isolated
 *   probe_causes_wine_test isolate   crashing and hanging filters, and the listings they break
 *   probe_causes_wine_test boundaries   what could take the probe down or mislead it: filters that
 *                                       write, exit or break the loader, a faulting registry library,
 *                                       server paths as COM reads them, text that could fake lines
 *   probe_causes_wine_test overrun   a registry library that writes past the identifier array and the
 *                                    property buffer, among healthy encoders
 *   probe_causes_wine_test worker   the worker against what runs inside it: forged answers, a crash in
 *                                   a later component's reading, an object that lies, a child that
 *                                   cannot start, a registry library that loads slowly
 *   probe_causes_wine_test effects  filters that change the process's state, named on their trial, and
 *                                   the encoders that then fail naming them
 *   probe_causes_wine_test channel  filters that break the child's channel, end their thread or process,
 *                                   or sleep in DllMain, and a registry library whose calls hang
 *
 * Every class is registered under a fresh CLSID and removed again; Wine's
 * own File Writer stands for a filter that is really created.
 */
#include "broken_servers.h"
#include "misbehaving_servers.h"
#include "probe_run.h"
#include "standin_registration.h"
#include "wine_check.h"

#include <cstdlib>
#include <string>
#include <vector>

using standin::FilterClassRegistration;
using standin::FilterKind;
using standin::GuidText;
using standin::NewGuid;
using standin::RegistryRoot;

// Short names for the two registry categories. In this test a decoder component is listed for
// playback without any class behind it, while an encoder component is listed only if its class can
// be created, so nearly all the broken registrations go under encoders.
static const wchar_t *const decoders = standin::decoder_category;
static const wchar_t *const encoders = standin::encoder_category;

/* Wine's File Writer: a real DirectShow filter, created with IBaseFilter. */
static const CLSID file_writer = {0x8596e5f0, 0x0da5, 0x11d0, {0xbd, 0x21, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

// Drops the first and last character of what check::Text returns, so that plain text can be
// compared with the probe's output. Text shorter than two characters comes back as it is, which
// keeps substr from being given a negative length.
static std::string Narrow(const std::wstring &text)
{
    std::string narrow = check::Text(text);
    return narrow.size() >= 2 ? narrow.substr(1, narrow.size() - 2) : narrow;
}

// Tells whether the machine has two registry views. A failed call counts as no, just like 32-bit
// Windows. TestEveryCause and TestServerPathsAndText choose the expected cause of a 64-bit
// registration by this answer.
static bool RunningUnderWow64()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

/*
 * A class key of the test's own, HKLM\Software\Classes\CLSID\{clsid}, in
 * one registry view (KEY_WOW64_64KEY: the 64-bit one), removed with
 * everything below it on destruction.
 */
class ClassKey
{
public:
    // Leaves a class key with a default value and nothing below it; SetServer and SetText add the
    // rest. The object has to outlive each probe run that should see the class, since the
    // destructor takes the key away.
    explicit ClassKey(const CLSID &clsid, REGSAM view = 0)
        : clsid_(clsid), name_(GuidText(clsid)), key_(L"Software\\Classes\\CLSID\\" + name_), view_(view)
    {
        // Clears the key first, so that no value or subkey under the same name from before can mix
        // with what the test writes.
        Remove();
        status_ = Write(key_, NULL, REG_SZ, L"Pellorvane probe test class");
    }
    // Removes the key even when a setter failed halfway, because Remove works from the name and
    // does not look at status_.
    ~ClassKey() { Remove(); }
    // Not copyable: two objects for one key would both delete it, and the first to go would pull
    // the registration from under the other.
    ClassKey(const ClassKey &) = delete;
    ClassKey &operator=(const ClassKey &) = delete;

    // The class identifier. The tests mostly use it as the component's identifier too, which is
    // how they find the class again in the report.
    const CLSID &clsid() const { return clsid_; }
    // The first error met by the constructor or a setter. After an error the setters write
    // nothing, so one check after the whole setup is enough, and the code it shows is that of the
    // step that failed.
    LONG status() const { return status_; }

    /* InprocServer32 with its default value (of type kind) and ThreadingModel; an empty key for a NULL path. */
    void SetServer(const wchar_t *path, DWORD kind = REG_SZ, const wchar_t *threading_model = L"Both")
    {
        // The server lives in a subkey of the class key. Write creates it when it is not there
        // yet, so the first value written below also makes the key.
        std::wstring server = key_ + L"\\InprocServer32";
        // For a NULL path a value with another name is written. The key then exists but has no
        // default value, which is a different registration from a class key with no InprocServer32
        // at all; TestEveryCause checks both.
        if (status_ == ERROR_SUCCESS)
            status_ = path ? Write(server, NULL, kind, path) : Write(server, L"Unused", REG_SZ, L"");
        // A NULL threading model leaves the value out altogether, and the report then says null
        // for it, as the row for a bare server name found nowhere expects.
        if (status_ == ERROR_SUCCESS && threading_model)
            status_ = Write(server, L"ThreadingModel", REG_SZ, threading_model);
    }
    // Writes on the class key itself, not on InprocServer32: this is where the test's servers find
    // which behaviour they should show. A second call with the same name replaces the value, which
    // TestServersLostToAChangedDirectory uses to switch one class from one effect to another.
    void SetText(const wchar_t *name, const wchar_t *text)
    {
        if (status_ == ERROR_SUCCESS)
            status_ = Write(key_, name, REG_SZ, text);
    }
    /* A DWORD that the class's server wrote, or 0. */
    DWORD ReadDword(const wchar_t *name) const
    {
        // size goes in as the room there is, four bytes, so data that is longer makes the query
        // fail instead of writing past value.
        DWORD value = 0, size = sizeof value, kind = 0;
        HKEY key = NULL;
        // The view has to be the one the key was written in, otherwise a 64-bit registration would
        // be looked for among the 32-bit ones and reported as 0.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_QUERY_VALUE | view_, &key) != ERROR_SUCCESS)
            return 0;
        // The type is checked as well as the status: a short string would fit into the four bytes
        // and look like a number. In both cases value is set back to 0, as the query may have left
        // something in it. Callers therefore cannot tell a stored 0 from no value, and expect
        // nonzero records.
        if (RegQueryValueExW(key, name, NULL, &kind, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
            kind != REG_DWORD)
            value = 0;
        RegCloseKey(key);
        return value;
    }
    // Clears a record that a server left, so that the next probe run has to write its own. A key
    // or value that is not there is passed over without a word, and status_ stays as it was.
    void DeleteValue(const wchar_t *name) const
    {
        HKEY key = NULL;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_SET_VALUE | view_, &key) != ERROR_SUCCESS)
            return;
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }

private:
    // Sets one string value below HKEY_LOCAL_MACHINE, creating the key on the way, and returns the
    // first error. A NULL name means the key's default value. It leaves status_ alone; storing the
    // result is up to the caller.
    LONG Write(const std::wstring &subkey, const wchar_t *name, DWORD kind, const wchar_t *text) const
    {
        HKEY key = NULL;
        // Opens the key or creates it with any missing parents, in the view of this object.
        // Without view_ here, a registration meant for 64-bit programs would land in the 32-bit
        // view and change what the probe should find.
        LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, NULL, 0, KEY_SET_VALUE | view_, NULL,
                                      &key, NULL);
        // No key was opened in this case, so there is nothing to close.
        if (status != ERROR_SUCCESS)
            return status;
        // The length is in bytes and includes the terminator: for "Both" that is (4 + 1) * 2 = 10.
        status = RegSetValueExW(key, name, 0, kind, reinterpret_cast<const BYTE *>(text),
                                static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return status;
    }
    // Called before the first write and again on destruction. It reports nothing: a key that does
    // not exist is the normal case the first time.
    void Remove() const
    {
        // Opens the parent, since a key is deleted by its name below an open one. view_ picks the
        // same registry view that Write used.
        HKEY classes = NULL;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", 0, KEY_ALL_ACCESS | view_, &classes) !=
            ERROR_SUCCESS)
            return;
        // First everything below the class key goes, then the key itself by name in the same view.
        // Both results are ignored, so it does not matter if the first call has already taken the
        // key.
        RegDeleteTreeW(classes, name_.c_str());
        RegDeleteKeyExW(classes, name_.c_str(), view_, 0);
        RegCloseKey(classes);
    }

    // The order of these members matters: they are initialised in the order of declaration, and
    // key_ is put together from name_, so name_ has to stay above it.
    CLSID clsid_;
    std::wstring name_;
    std::wstring key_;
    REGSAM view_;
    // Starts as success and is then set by the constructor's write; from there on the setters
    // change it only while it is still success.
    LONG status_ = ERROR_SUCCESS;
};

/* A file of the test's own beside it, deleted on destruction. */
class TestFile
{
public:
    // Writes the bytes to a file beside the test program, replacing one of the same name. Failure
    // is not raised but kept for written(), which the tests check before they trust a verdict
    // about the file.
    TestFile(const wchar_t *name, const std::vector<unsigned char> &bytes)
        : path_(standin::ProgramDirectory() + name)
    {
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written = 0;
        // True only when the file was opened and all bytes went in. A file cut short would still
        // be diagnosed, but perhaps for another reason than the one under test.
        written_ = file != INVALID_HANDLE_VALUE &&
                   WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
                   written == bytes.size();
        // The file was opened without sharing, so it has to be closed here: while this handle is
        // open neither the probe nor the loader could open it.
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    // The object must live until the last probe run that needs the file is over. A file that was
    // never created is simply not found here.
    ~TestFile() { DeleteFileW(path_.c_str()); }
    TestFile(const TestFile &) = delete;
    TestFile &operator=(const TestFile &) = delete;

    // The full path, in the form in which the tests register it as a server.
    const std::wstring &path() const { return path_; }
    bool written() const { return written_; }

private:
    std::wstring path_;
    bool written_ = false;
};

// Returns the bytes of a file, or an empty vector when it cannot be opened or read in full.
// Callers tell failure by the size, not by a status.
static std::vector<unsigned char> ReadWholeFile(const std::wstring &path)
{
    std::vector<unsigned char> bytes;
    // Shares reading, so a DLL that some process has mapped or is reading can be opened as well.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, NULL));
    DWORD got = 0;
    // A read that stops short is treated like one that failed: half an image would make the
    // patched copies built from it invalid in ways the tests do not expect.
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, NULL) || got != bytes.size())
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

/* The 64-bit server's bytes with another machine in its PE header. */
static std::vector<unsigned char> WithMachine(std::vector<unsigned char> image, unsigned machine)
{
    // The offset of the PE header is held in the four bytes from 0x3c to 0x3f, so fewer than 0x40
    // bytes cannot hold it. An empty vector from a failed read passes through unchanged here.
    if (image.size() < 0x40)
        return image;
    // The offset is stored lowest byte first: the bytes 80 00 00 00 give 0x80. The casts come
    // before the shifts so that each byte is widened first and the top one cannot reach a sign
    // bit.
    size_t header = static_cast<size_t>(image[0x3c]) | static_cast<size_t>(image[0x3d]) << 8 |
                    static_cast<size_t>(image[0x3e]) << 16 | static_cast<size_t>(image[0x3f]) << 24;
    // The header begins with four bytes of signature, followed by the two bytes of the machine, so
    // six bytes have to lie inside the image.
    if (header + 6 <= image.size())
    {
        // Lowest byte first again: 0xaa64 is written as 64 aa. Only these two bytes change, so
        // whatever the probe says differently about the copy is due to the machine field.
        image[header + 4] = static_cast<unsigned char>(machine);
        image[header + 5] = static_cast<unsigned char>(machine >> 8);
    }
    return image;
}

/* The part of the probe's text that describes one component, up to the next line indented by two spaces only. */
static std::string ComponentPart(const std::string &out, const GUID &identifier)
{
    // The identifier in the spelling the probe prints, with braces.
    std::string guid = Narrow(GuidText(identifier));
    // The heading of a component is its identifier alone on a line after two spaces. The newline
    // in the pattern keeps out lines where more text follows the identifier, such as a detail that
    // names a class.
    size_t start = out.find("  " + guid + "\n");
    // An unknown component gives an empty text, so the checks for something in it fail and print
    // nothing after "in".
    if (start == std::string::npos)
        return "";
    // Steps from one line indented by two spaces to the next. One with a third space belongs to
    // the component, and the search goes on; the first without it is the next heading and ends the
    // part. Lines indented by less than two spaces do not match the pattern and so do not end it.
    size_t end = start;
    while ((end = out.find("\n  ", end + 1)) != std::string::npos && out.compare(end + 3, 1, " ") == 0)
    {
    }
    // When no further heading was found, the part runs to the end of the output.
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/* ---- Every cause ---- */

/* Fields of the "server" object ("path.registered", "machine", ...) and what each holds. */
using ServerFields = std::vector<std::pair<std::string, std::string>>;

// What the probe must say about one class. TestEveryCause checks each row four ways, in text and
// JSON, in the probe's own process and in a child, so a row may hold only what is the same in all
// of them.
struct CauseCase
{
    const char *what;
    const ClassKey *key;  /* registered by the test, or NULL */
    GUID clsid;
    // The cause's name exactly as both the text and the JSON give it; the list of created formats
    // is also made from the rows where this is "created".
    std::string cause;
    std::string detail;  /* a part of the detail, as text */
    ServerFields server; /* empty when there must be no "server" object */
};

// Compares one class's verdict in a text run and a JSON run of the same mode. line is the
// caller's, so a failure points at the loop it came from, and how tells the modes apart in the
// message.
static void CheckCause(int line, const CauseCase &c, const ProbeRun &text, const json::Value &report,
                       const char *how)
{
    // Only the component's own part is searched, otherwise the same cause on a neighbour would
    // satisfy the check.
    std::string text_part = ComponentPart(text.out, c.clsid);
    // The label and the run of spaces are the probe's column layout, so a change of the layout
    // shows up here. The detail may stand anywhere in the part, while the cause must follow the
    // label directly and end in a colon.
    ok_at(line, text_part.find("    cause              " + c.cause + ": ") != std::string::npos &&
                    text_part.find(c.detail) != std::string::npos,
          "%s, %s: expected cause %s with \"%s\" in\n%s", c.what, how, c.cause.c_str(), c.detail.c_str(),
          text_part.c_str());
    std::string what = std::string(c.what) + ", " + how;
    // A class that the report lacks leaves creation NULL, and it is tested before each use of
    // Member in this function.
    const json::Value *creation = ComponentOf(report, "encoder", c.clsid);
    creation = creation ? creation->Member("creation") : nullptr;
    ExpectField(line, creation, "cause", c.cause, what.c_str());
    const json::Value *detail = creation ? creation->Member("detail") : nullptr;
    // Only a part of the detail is compared, so a row can leave out text that follows or precedes
    // it, such as a path.
    ok_at(line, detail && json::Show(detail).find(c.detail) != std::string::npos, "%s: a detail without \"%s\": %s",
          what.c_str(), c.detail.c_str(), json::Show(detail).c_str());
    // An empty list is a claim of its own: the report must have no "server" object, as for a class
    // that is registered nowhere. The loop after it then has nothing to do.
    if (c.server.empty())
        ExpectField(line, creation, "server", "(absent)", what.c_str());
    for (const auto &field : c.server)
        ExpectField(line, creation, "server." + field.first, field.second, what.c_str());
}

// Registers one class per cause, lists them all as encoders, and runs the probe over the same set
// in its own process and in a child. The registrations, files and environment variable have to
// stay in place until the last run, so they live as long as this function.
static void TestEveryCause()
{
    check::context = "causes";
    // On 32-bit Windows the flag for the 64-bit view has no second view to point to, so the class
    // registered with it becomes an ordinary one, and its row in the table expects another cause.
    const bool wow64 = RunningUnderWow64();
    printf("probe_causes_wine_test: %s\n", wow64 ? "64-bit Windows (WoW64): both registry views exist"
                                                 : "32-bit Windows: there is no 64-bit registry view");
    RegistryRoot root(L"probe-causes");
    // Ends in a backslash: file names are appended to it directly, and the last character is cut
    // off where a plain directory is needed.
    const std::wstring here = standin::ProgramDirectory();
    const std::wstring server64 = here + SERVER_64_DLL;
    const std::vector<unsigned char> image64 = ReadWholeFile(server64);
    // An unreadable file gives an empty vector, from which the arm and arm64 files below would be
    // made empty too. This check names the real reason before their rows fail.
    ok(image64.size() > 0x200, "cannot read %s", check::Text(server64).c_str());
    // Both files are the 64-bit server with another machine number, which the report should give
    // as arm64 and arm. They are never run, only looked at.
    TestFile arm64(L"ProbeTestArm64.dll", WithMachine(image64, 0xaa64));
    TestFile arm(L"ProbeTestArm.dll", WithMachine(image64, 0x01c4));
    // Text with the extension of a DLL. sizeof counts the terminator, so one is taken off when the
    // bytes are copied into the vector.
    const char not_a_dll[] = "This is a text file that someone named .dll.\n";
    TestFile text_file(L"ProbeTestText.dll", std::vector<unsigned char>(not_a_dll, not_a_dll + sizeof not_a_dll - 1));
    ok(arm64.written() && arm.written() && text_file.written(), "cannot write the test's server files");
    /* Inherited by the probe, which expands it in a REG_EXPAND_SZ server path. */
    SetEnvironmentVariableW(L"PELLORVANE_PROBE_TEST_DIR", here.substr(0, here.size() - 1).c_str());

    // Written to the 64-bit view only, so a 32-bit program does not see this class at all although
    // its server exists.
    ClassKey only64(NewGuid(), KEY_WOW64_64KEY);
    only64.SetServer(server64.c_str());
    // A class key with no InprocServer32 below it; the next one has the subkey but no path in it.
    // Both end as no-server, but the second still reports its threading model.
    ClassKey no_server(NewGuid());
    ClassKey empty_server(NewGuid());
    empty_server.SetServer(NULL);
    ClassKey missing(NewGuid());
    // Nothing creates this file. The three classes from here on register it by full path, by a
    // path with a variable, and by name alone, and the detail has to describe each in its own way.
    missing.SetServer((here + L"PellorvaneNowhere.dll").c_str());
    ClassKey missing_expanded(NewGuid());
    missing_expanded.SetServer(L"%PELLORVANE_PROBE_TEST_DIR%\\PellorvaneNowhere.dll", REG_EXPAND_SZ);
    ClassKey missing_bare(NewGuid());
    // A bare name goes through the DLL search, so the message is that it was found nowhere on the
    // search path and not that a certain file does not exist. The threading model is left out here
    // to see null in the report.
    missing_bare.SetServer(L"PellorvaneNowhere.dll", REG_SZ, NULL);
    ClassKey x64(NewGuid());
    // The same server file as for only64, but registered where 32-bit programs look: the class is
    // found, and it is the file that does not fit.
    x64.SetServer(server64.c_str());
    ClassKey arm64_key(NewGuid());
    arm64_key.SetServer(arm64.path().c_str());
    ClassKey arm_key(NewGuid());
    arm_key.SetServer(arm.path().c_str());
    ClassKey text_key(NewGuid());
    // "Apartment" instead of the usual "Both" shows that the report repeats what is registered and
    // not a fixed word.
    text_key.SetServer(text_file.path().c_str(), REG_SZ, L"Apartment");
    ClassKey missing_import(NewGuid());
    // This server is a proper 32-bit DLL, but one that it imports does not exist. The loader only
    // says that a module was not found, while the expected detail names the missing import.
    missing_import.SetServer((here + MISSING_IMPORT_DLL).c_str());
    ClassKey no_entry(NewGuid());
    no_entry.SetServer((here + NO_CLASS_OBJECT_DLL).c_str());
    ClassKey refused(NewGuid());
    // The DLL loads and has its entry point, but refuses this class: the kind value on the class
    // key tells the server which way to fail.
    refused.SetServer((here + BROKEN_SERVER_DLL).c_str());
    refused.SetText(BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_NO_CLASS);
    // Each ClassKey above has to be in this list. One left out and not written would show up much
    // later as a wrong cause instead of a failed registration.
    const ClassKey *keys[] = {&only64, &no_server, &empty_server, &missing, &missing_expanded, &missing_bare, &x64,
                              &arm64_key, &arm_key, &text_key, &missing_import, &no_entry, &refused};
    for (const ClassKey *key : keys)
        ok(key->status() == ERROR_SUCCESS, "registering %s failed: %ld", Narrow(GuidText(key->clsid())).c_str(),
           key->status());

    // Nothing is registered for the last of these, unregistered; the others get their registration
    // below.
    const GUID failing_class = NewGuid(), no_filter_class = NewGuid(), expanded_class = NewGuid(),
               bare_class = NewGuid(), unregistered = NewGuid();
    // The server fails with a code of its own choice, E_OUTOFMEMORY, which the detail must carry
    // twice: from COM's attempt and from the step by step one through the class factory.
    FilterClassRegistration failing(failing_class, FilterKind::failing, E_OUTOFMEMORY);
    FilterClassRegistration no_filter(no_filter_class, FilterKind::unknown_only);
    /* Servers that are found only by expanding the path, and by searching for a bare name. */
    FilterClassRegistration expanded(expanded_class, FilterKind::filter, E_FAIL,
                                     L"%PELLORVANE_PROBE_TEST_DIR%\\" STANDIN_FILTERS_DLL);
    // The bare name is found because the DLL lies in the directory of the probe's program, where
    // the loader looks. That is why path.expanded is expected to be the full path.
    FilterClassRegistration bare(bare_class, FilterKind::filter, E_FAIL, STANDIN_FILTERS_DLL);
    // Written over the server value below with the type REG_EXPAND_SZ, the type for strings whose
    // variables are meant to be expanded. The byte count again includes the terminator.
    const std::wstring expanded_server = L"%PELLORVANE_PROBE_TEST_DIR%\\" STANDIN_FILTERS_DLL;
    ok(failing.status() == 0 && no_filter.status() == 0 && expanded.status() == 0 && bare.status() == 0 &&
           standin::WriteValue(HKEY_LOCAL_MACHINE,
                               L"Software\\Classes\\CLSID\\" + GuidText(expanded_class) + L"\\InprocServer32", NULL,
                               REG_EXPAND_SZ, expanded_server.c_str(),
                               static_cast<DWORD>((expanded_server.size() + 1) * sizeof(wchar_t))) == 0,
       "filter registration failed");

    const std::string dir = Narrow(here);
    const std::string text_dir = dir;
    // Wine registers its File Writer with this path, and the report shows the path as registered.
    // The row therefore expects the Windows directory of the test machine to be C:\windows.
    const std::string qcap = "C:\\windows\\system32\\qcap.dll";
    const std::string filters = dir + "StandinFilters.dll";
    const std::string x64_server = Narrow(server64);
    // The order of the rows gives the components their order and their format names, c1, c2 and so
    // on. The three rows that are created come first, so the list the probe has to arrive at is
    // "c1,c2,c3"; the other rows must not add to it.
    const std::vector<CauseCase> cases = {
        {"Wine's File Writer", NULL, file_writer, "created", "the filter was created with IBaseFilter",
         {{"path.registered", qcap}, {"path.expanded", qcap}, {"exists", "true"}, {"machine", "x86"},
          {"threading_model", "Both"}, {"view", "32-bit"}}},
        {"a server path to expand", NULL, expanded_class, "created", "created with IBaseFilter",
         {{"path.registered", "%PELLORVANE_PROBE_TEST_DIR%\\StandinFilters.dll"}, {"path.expanded", filters},
          {"exists", "true"}, {"machine", "x86"}}},
        {"a bare server name", NULL, bare_class, "created", "created with IBaseFilter",
         {{"path.registered", "StandinFilters.dll"}, {"path.expanded", filters}}},
        {"no registration", NULL, unregistered, "not-registered",
         "no class " + Narrow(GuidText(unregistered)) + " is registered", {}},
        /* 32-bit Windows has one view only: the "64-bit" registration is the 32-bit program's own. */
        wow64 ? CauseCase{"a 64-bit registration only", &only64, only64.clsid(), "registered-64-bit-only",
                          "is registered only for 64-bit programs",
                          {{"path.registered", x64_server}, {"path.expanded", x64_server}, {"exists", "true"},
                           {"machine", "x64"}, {"threading_model", "Both"}, {"view", "64-bit"}}}
              : CauseCase{"a 64-bit server (on 32-bit Windows, KEY_WOW64_64KEY writes the only view)", &only64,
                          only64.clsid(), "server-not-32-bit", "is a 64-bit x64 DLL",
                          {{"path.registered", x64_server}, {"view", "32-bit"}}},
        {"a class key without InprocServer32", &no_server, no_server.clsid(), "no-server",
         "has no InprocServer32 server path",
         {{"path", "null"}, {"exists", "false"}, {"machine", "null"}, {"threading_model", "null"}, {"view", "32-bit"}}},
        {"an InprocServer32 without a path", &empty_server, empty_server.clsid(), "no-server",
         "has no InprocServer32 server path",
         {{"path", "null"}, {"exists", "false"}, {"machine", "null"}, {"threading_model", "Both"}}},
        {"a deleted server file", &missing, missing.clsid(), "server-missing",
         "the server file " + text_dir + "PellorvaneNowhere.dll does not exist",
         {{"path.registered", dir + "PellorvaneNowhere.dll"}, {"path.expanded", dir + "PellorvaneNowhere.dll"},
          {"exists", "false"}, {"machine", "null"}}},
        {"a deleted server file, path to expand", &missing_expanded, missing_expanded.clsid(), "server-missing",
         "the server file " + text_dir +
             "PellorvaneNowhere.dll does not exist (registered as %PELLORVANE_PROBE_TEST_DIR%\\PellorvaneNowhere.dll)",
         {{"path.registered", "%PELLORVANE_PROBE_TEST_DIR%\\PellorvaneNowhere.dll"},
          {"path.expanded", dir + "PellorvaneNowhere.dll"}, {"exists", "false"}}},
        {"a bare server name found nowhere", &missing_bare, missing_bare.clsid(), "server-missing",
         "the server PellorvaneNowhere.dll is found nowhere on the DLL search path",
         {{"path.registered", "PellorvaneNowhere.dll"}, {"path.expanded", "PellorvaneNowhere.dll"},
          {"exists", "false"}, {"machine", "null"}, {"threading_model", "null"}}},
        {"an x64 server", &x64, x64.clsid(), "server-not-32-bit",
         "the server file " + x64_server + " is a 64-bit x64 DLL, which a 32-bit program cannot load",
         {{"path.registered", x64_server}, {"path.expanded", x64_server}, {"exists", "true"}, {"machine", "x64"},
          {"threading_model", "Both"}, {"view", "32-bit"}}},
        {"an arm64 server", &arm64_key, arm64_key.clsid(), "server-not-32-bit", " is a 64-bit arm64 DLL",
         {{"path.registered", Narrow(arm64.path())}, {"path.expanded", Narrow(arm64.path())}, {"exists", "true"},
          {"machine", "arm64"}}},
        {"an arm server", &arm_key, arm_key.clsid(), "server-not-32-bit", " is a 32-bit arm DLL",
         {{"path.registered", Narrow(arm.path())}, {"path.expanded", Narrow(arm.path())}, {"exists", "true"},
          {"machine", "arm"}}},
        {"a server that is no PE file", &text_key, text_key.clsid(), "server-not-32-bit",
         " is not a PE file at all (no DLL), which a 32-bit program cannot load",
         {{"path.registered", Narrow(text_file.path())}, {"path.expanded", Narrow(text_file.path())},
          {"exists", "true"}, {"machine", "not-pe"}, {"threading_model", "Apartment"}, {"view", "32-bit"}}},
        {"a server whose import is missing", &missing_import, missing_import.clsid(), "server-not-loadable",
         Narrow(here + MISSING_IMPORT_DLL) + " cannot be loaded: error 126: Module not found.; it imports " +
             ABSENT_IMPORT_DLL + ", which is nowhere to be found",
         {{"path.registered", dir + "MissingImport.dll"}, {"path.expanded", dir + "MissingImport.dll"},
          {"exists", "true"}, {"machine", "x86"}}},
        {"a server without DllGetClassObject", &no_entry, no_entry.clsid(), "no-class-object",
         Narrow(here + NO_CLASS_OBJECT_DLL) + " loads, but has no DllGetClassObject",
         {{"path.registered", dir + "NoClassObject.dll"}}},
        {"a DllGetClassObject that refuses the class", &refused, refused.clsid(), "no-class-object",
         "DllGetClassObject of " + Narrow(here + BROKEN_SERVER_DLL) +
             " fails for this class: CLASS_E_CLASSNOTAVAILABLE (0x80040111)",
         {{"path.registered", dir + "BrokenServer.dll"}}},
        {"a failing class factory", NULL, failing_class, "creation-failed",
         "COM's creation fails with E_OUTOFMEMORY (0x8007000E); the server's own class factory, asked step by step, "
         "fails too: E_OUTOFMEMORY (0x8007000E)",
         {{"path.registered", filters}}},
        {"an object without IBaseFilter", NULL, no_filter_class, "no-ibasefilter",
         "COM's creation fails with E_NOINTERFACE (0x80004002); the server's own class factory, asked step by step, "
         "makes an object that does not give IBaseFilter: E_NOINTERFACE (0x80004002)",
         {{"path.registered", filters}}},
    };

    // Counts the components from 1. The same number is the sort order and the end of the format
    // name, so a format in a failed comparison leads back to its row.
    DWORD order = 1;
    std::string created_formats;
    for (const CauseCase &c : cases)
    {
        std::wstring format = L"c" + std::to_wstring(order);
        // The class identifier also serves as the component's identifier, which lets CheckCause
        // find the component by c.clsid.
        ok(root.AddComponent(encoders, c.clsid, order, {{L"Media Format", format}}) == 0, "registration failed");
        // Builds the expected list from the table itself, with a comma before every format but the
        // first. A new row with the cause "created" is thus counted without a change here.
        if (c.cause == "created")
            created_formats += (created_formats.empty() ? "" : ",") + Narrow(format);
        ++order;
    }
    // No class exists for this identifier, yet playback is expected to list mp3: for a decoder the
    // listing does not depend on creating anything.
    ok(root.AddComponent(decoders, NewGuid(), 1, {{L"Media Format", L"mp3"}}) == 0, "registration failed");

    /* The probe's own diagnosis never changes the list, and agrees with it. */
    ExpectRun(__LINE__, RunProbe({L"--raw"}), 0, "playback: mp3\nencoder: " + created_formats + "\n");
    // Two runs, as the text and the JSON are separate outputs. --in-process makes the calls in the
    // probe itself, without a child.
    ProbeRun text = RunProbe({L"--explain", L"--in-process"});
    ProbeRun json = RunProbe({L"--explain", L"--json", L"--in-process"});
    ok(text.exit_code == 0 && json.exit_code == 0, "exit codes %lu and %lu: %s%s", text.exit_code, json.exit_code,
       text.err.c_str(), json.err.c_str());
    json::Value report = ParseReport(__LINE__, json.out);
    // The list that the probe puts together from its own trials must be the one the listing gave,
    // and the probe must say so.
    ExpectField(__LINE__, &report, "encoder.recreated_list", created_formats);
    ExpectField(__LINE__, &report, "encoder.agrees", "true");
    for (const CauseCase &c : cases)
        CheckCause(__LINE__, c, text, report, "in the probe");
    /* In-process nothing says how a call ended. */
    ok(json.out.find("\"outcome\"") == std::string::npos, "an outcome with --in-process in\n%s", json.out.c_str());

    /* The same facts from the child process, by default and with the old --isolate. */
    ProbeRun isolated_text = RunProbe({L"--explain"});
    // The text run uses the default and the JSON run names --isolate, so the two ways of asking
    // for a child are both covered and must give the same facts.
    ProbeRun isolated_json = RunProbe({L"--explain", L"--json", L"--isolate"});
    ok(isolated_text.exit_code == 0 && isolated_json.exit_code == 0, "isolated exit codes %lu and %lu: %s%s",
       isolated_text.exit_code, isolated_json.exit_code, isolated_text.err.c_str(), isolated_json.err.c_str());
    json::Value isolated = ParseReport(__LINE__, isolated_json.out);
    for (const CauseCase &c : cases)
    {
        // The same table as for the run inside the probe: moving the trial to a child must not
        // change a cause, a detail or a server field.
        CheckCause(__LINE__, c, isolated_text, isolated, "isolated");
        const json::Value *component = ComponentOf(isolated, "encoder", c.clsid);
        // Even a failed creation has the outcome "returned": the call came back with an error.
        // Only crashes, hangs and exits give other outcomes.
        ExpectField(__LINE__, component, "creation.outcome", "returned", c.what);
    }
    // Both listings came back, gave 0, and match the probe's own reconstruction, although most
    // encoders in the set are broken.
    for (const char *listing : {"playback", "encoder"})
    {
        ExpectField(__LINE__, &isolated, std::string(listing) + ".outcome", "returned");
        ExpectField(__LINE__, &isolated, std::string(listing) + ".result", "0");
        ExpectField(__LINE__, &isolated, std::string(listing) + ".agrees", "true");
    }
    ExpectField(__LINE__, &isolated, "encoder.list", created_formats);

    // Takes the variable out of this process again, from which the probes it starts inherit their
    // environment.
    SetEnvironmentVariableW(L"PELLORVANE_PROBE_TEST_DIR", NULL);
}

/* ---- Crashing and hanging filters under --isolate ---- */

/*
 * Both processes that the hanging class blocked in have ended: each held a
 * mutex of its own while it lived (process ids can be reused, names cannot
 * outlive their holders).  One that still runs is released to end by itself.
 */
static void ExpectHungProcessesEnded(int line, const ClassKey &hang)
{
    // The name starts with the class identifier after a fixed prefix, and that identifier is new
    // for each test, so objects of another run cannot be taken for these.
    const std::wstring objects = BROKEN_SERVER_OBJECT_PREFIX + GuidText(hang.clsid());
    const struct
    {
        // The registry value in which the hanging server recorded a process, and the end of the
        // name of the mutex that this process holds.
        const wchar_t *recorded;
        const wchar_t *mutex_suffix;
    } blocked[] = {{BROKEN_SERVER_HUNG_PROCESS_VALUE, BROKEN_SERVER_PROCESS_MUTEX_SUFFIX},
                   {BROKEN_SERVER_HUNG_HELPER_VALUE, BROKEN_SERVER_HELPER_MUTEX_SUFFIX}};
    bool any_left = false;
    for (const auto &b : blocked)
    {
        // Without a record the class was never reached or did not hang, and the missing mutex
        // below would then look like success.
        ok_at(line, hang.ReadDword(b.recorded) != 0, "the hanging filter did not record its %s",
              Narrow(b.recorded).c_str());
        // Deleted once it is seen, so the next call of this function asks for a record from the
        // next probe run.
        hang.DeleteValue(b.recorded);
        /* Ending a process is asynchronous; the probe only promises that it was ended. */
        HANDLE alive = NULL;
        // Up to 100 tries with 100 ms between them, about 10 s in all, before a process counts as
        // still running.
        for (int wait = 0; wait < 100; ++wait)
        {
            // A mutex lives as long as some process has a handle to it. Opening it fails once its
            // holder is gone, and this ends the wait.
            alive = OpenMutexW(SYNCHRONIZE, FALSE, (objects + b.mutex_suffix).c_str());
            if (!alive)
                break;
            // The handle has to be closed before the sleep: held open, it would keep the mutex
            // alive by itself and the wait would never see it go.
            CloseHandle(alive);
            Sleep(100);
        }
        // The handle was already closed if the loop ran out; here it only tells whether the last
        // attempt still found the mutex.
        ok_at(line, alive == NULL, "the %s is still running after the probe returned", Narrow(b.recorded).c_str());
        any_left |= alive != NULL;
    }
    if (!any_left)
        return;
    // One event releases both processes, so a failed check does not leave them behind for the
    // tests that follow. If it cannot be opened there is nothing more to do.
    HANDLE release = OpenEventW(EVENT_MODIFY_STATE, FALSE, (objects + BROKEN_SERVER_RELEASE_SUFFIX).c_str());
    if (release)
    {
        SetEvent(release);
        CloseHandle(release);
    }
}

// One filter that crashes and one that hangs among healthy and merely failing ones. First the walk
// with its trials is checked, then, with the crashing one removed, the listing that hangs, and at
// last the yes/no questions.
static void TestCrashingAndHangingFilters()
{
    check::context = "isolate";
    RegistryRoot root(L"probe-isolate");
    const std::wstring broken = standin::ProgramDirectory() + BROKEN_SERVER_DLL;
    // Crash and hang are two behaviours of the same server DLL, chosen by the kind value on each
    // class key.
    ClassKey crash(NewGuid());
    crash.SetServer(broken.c_str());
    crash.SetText(BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_CRASH);
    ClassKey hang(NewGuid());
    hang.SetServer(broken.c_str());
    hang.SetText(BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_HANG);
    const GUID failing_class = NewGuid(), later_class = NewGuid();
    FilterClassRegistration failing(failing_class, FilterKind::failing, E_FAIL);
    FilterClassRegistration later(later_class, FilterKind::filter);
    ok(crash.status() == 0 && hang.status() == 0 && failing.status() == 0 && later.status() == 0,
       "registration failed");
    ok(root.AddComponent(decoders, NewGuid(), 1, {{L"Media Format", L"mp3"}}) == 0, "registration failed");
    // The order matters: the listing meets the crashing class before the hanging one and so ends
    // at once, while the walk meets both. The last component shows that the walk goes on after
    // them.
    ok(root.AddComponent(encoders, file_writer, 1, {{L"Media Format", L"fw"}}) == 0 &&
           root.AddComponent(encoders, crash.clsid(), 2, {{L"Media Format", L"crash"}}) == 0 &&
           root.AddComponent(encoders, hang.clsid(), 3, {{L"Media Format", L"hang"}}) == 0 &&
           root.AddComponent(encoders, failing_class, 4, {{L"Media Format", L"fails"}}) == 0 &&
           root.AddComponent(encoders, later_class, 5, {{L"Media Format", L"later"}}) == 0,
       "registration failed");

    /*
     * A hang costs its limit once: here one creation trial hangs (the encoder
     * listing crashes before it meets the hanging filter).  The slack, for
     * starting children under Wine, stays below what the default limit of
     * 10 s would add, so a call that ignored --timeout fails the bound.
     */
    const unsigned timeout = 2;
    const double slack_seconds = 7;
    // One hang at 2 s plus the slack makes 9 s. If --timeout were ignored, the hanging trial alone
    // would take the default 10 s and miss the bound.
    const double bound_seconds = 1 * timeout + slack_seconds;
    ProbeRun text = RunProbe({L"--explain", L"--isolate", L"--timeout", std::to_wstring(timeout)});
    ok(text.finished && text.seconds < bound_seconds, "the probe ran %.1f s (finished: %d), bound %.0f s",
       text.seconds, text.finished, bound_seconds);
    // Checked after each run that meets the hanging class: every run leaves its own records, and
    // the probe must have ended both processes.
    ExpectHungProcessesEnded(__LINE__, hang);
    // Exit code 5 stands for a listing that did not return. It is expected although the walk
    // itself finished and described every component.
    ok(text.exit_code == 5, "exit code %lu: %s", text.exit_code, text.err.c_str());
    ExpectContains(__LINE__, text.err, "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (exception 0xC0000005)\n");
    ExpectContains(__LINE__, text.out,
                   "Playback formats:\n  mp3\nEncoder formats:\n"
                   "  (the encoder listing crashed (exception 0xC0000005); see the components marked crashed)\n");
    struct Expected
    {
        GUID clsid;
        std::string creation;
        std::string cause;
    };
    // The pair of lines wanted for each component. The spaces after each label are part of the
    // comparison, and the timed-out texts contain the limit of 2 s from this run.
    const Expected expected[] = {
        {file_writer, "    creation           created, S_OK (0x00000000)", "created: the filter was created"},
        {crash.clsid(), "    creation           crashed (exception 0xC0000005), ",
         "crashed: creating the filter raised exception 0xC0000005"},
        {hang.clsid(), "    creation           timed out after 2 s, ",
         "timed-out: creating the filter did not return within 2 s; the probe's child process was ended"},
        {failing_class, "    creation           not created, E_FAIL (0x80004005)",
         "creation-failed: COM's creation fails with E_FAIL (0x80004005); the server's own class factory, asked step "
         "by step, fails too: E_FAIL (0x80004005)"},
        {later_class, "    creation           created, S_OK (0x00000000)", "created: the filter was created"},
    };
    for (const Expected &e : expected)
    {
        // Looks only into the component's part, since "created" and "crashed" both occur elsewhere
        // in the output.
        std::string part = ComponentPart(text.out, e.clsid);
        ExpectContains(__LINE__, part, e.creation);
        ExpectContains(__LINE__, part, "    cause              " + e.cause);
    }
    // Only the first and the last component could be created. The listing crashed, so there is no
    // list to compare the result with, and the probe says that instead of a mismatch.
    ExpectContains(__LINE__, text.out, "  recreated list       \"fw,later\" (nothing to compare with)\n");

    // The same registrations again as JSON; the class hangs anew, so the bound and the check for
    // leftover processes apply once more.
    ProbeRun json = RunProbe({L"--explain", L"--json", L"--isolate", L"--timeout", std::to_wstring(timeout)});
    ok(json.finished && json.seconds < bound_seconds, "the JSON probe ran %.1f s (finished: %d)", json.seconds,
       json.finished);
    ExpectHungProcessesEnded(__LINE__, hang);
    ok(json.exit_code == 5, "JSON exit code %lu: %s", json.exit_code, json.err.c_str());
    json::Value report = ParseReport(__LINE__, json.out);
    // A call that crashed gave no result, so its HRESULT and the listing's result are null and not
    // 0, which would read as S_OK. For the same reason agrees is null and neither true nor false.
    const struct
    {
        const json::Value *object;
        const char *path;
        std::string value;
    } fields[] = {
        {&report, "encoder.outcome", "crashed"},
        {&report, "encoder.exception", "0xC0000005"},
        {&report, "encoder.result", "null"},
        {&report, "encoder.formats", "(an array of 0)"},
        {&report, "encoder.recreated_list", "fw,later"},
        {&report, "encoder.agrees", "null"},
        {&report, "playback.outcome", "returned"},
        {&report, "playback.result", "0"},
        {&report, "playback.list", "mp3"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.created", "false"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.hresult", "null"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.hresult_name", "null"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.outcome", "crashed"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.exception", "0xC0000005"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.cause", "crashed"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.detail",
         "creating the filter raised exception 0xC0000005; the probe's child process ended; tried once more, alone "
         "in a fresh child process, it crashed again (exception 0xC0000005): the class crashes alone"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.retried_alone.outcome", "crashed"},
        {ComponentOf(report, "encoder", crash.clsid()), "creation.server.path.registered", Narrow(broken)},
        {ComponentOf(report, "encoder", hang.clsid()), "creation.outcome", "timed-out"},
        {ComponentOf(report, "encoder", hang.clsid()), "creation.cause", "timed-out"},
        {ComponentOf(report, "encoder", hang.clsid()), "creation.detail",
         "creating the filter did not return within 2 s; the probe's child process was ended"},
        {ComponentOf(report, "encoder", later_class), "creation.created", "true"},
        {ComponentOf(report, "encoder", later_class), "creation.hresult", "0x00000000"},
        {ComponentOf(report, "encoder", later_class), "creation.hresult_name", "S_OK"},
    };
    for (const auto &field : fields)
        ExpectField(__LINE__, field.object, field.path, field.value);

    /* Without the crashing filter, the encoder listing meets the hanging one and is ended. */
    /* Its key goes with the tree; what follows shows that it is gone. */
    root.RemoveComponent(encoders, crash.clsid());
    // Without --explain there are no trials, so only the listing can hang. Both limits are set to
    // 2 s here; leaving out --listing-timeout gives the longer limit that is checked further down.
    ProbeRun hung = RunProbe({L"--raw", L"--isolate", L"--timeout", std::to_wstring(timeout), L"--listing-timeout",
                              std::to_wstring(timeout)});
    /* The listing child is bounded by --listing-timeout, not by the default limit. */
    ok(hung.finished && hung.seconds < timeout + slack_seconds, "the probe over a hanging listing ran %.1f s, bound %.0f s",
       hung.seconds, timeout + slack_seconds);
    printf("probe_causes_wine_test: over a hanging listing the probe ran %.1f s with --timeout %u\n", hung.seconds,
           timeout);
    ExpectHungProcessesEnded(__LINE__, hang);
    // The playback list is still printed in full; only the encoder line is replaced by what
    // happened to it.
    ExpectRun(__LINE__, hung, 5,
              "playback: mp3\nencoder: (the encoder listing did not return within 2 s and was ended; "
              "--explain looks for the component that did it)\n");
    ExpectContains(__LINE__, hung.err,
                   "pellorvane-probe: QXGetSupportedMediaEncoderFormat did not return within 2 s and was ended\n");
    /* By default a listing may take what its trials may: --timeout for the enumeration and for each of the four
     * components, and 25 ms each, rounded up. */
    const unsigned listing_limit = 5 * timeout + 1;
    // No --listing-timeout now. For the enumeration and the four remaining components that is 5 *
    // 2 = 10 s, and 4 * 25 ms rounded up add 1 s, which makes the 11 s in the message below.
    hung = RunProbe({L"--raw", L"--timeout", std::to_wstring(timeout)});
    ok(hung.finished && hung.seconds >= listing_limit && hung.seconds < listing_limit + slack_seconds,
       "the probe over a hanging listing ran %.1f s, bound %.0f s", hung.seconds, listing_limit + slack_seconds);
    ExpectHungProcessesEnded(__LINE__, hang);
    ExpectContains(__LINE__, hung.err,
                   "pellorvane-probe: QXGetSupportedMediaEncoderFormat did not return within 11 s and was ended\n");
    // JSON without --explain: the encoder object tells how the listing ended, with no result and
    // no formats.
    hung = RunProbe({L"--json", L"--isolate", L"--timeout", std::to_wstring(timeout)});
    ExpectHungProcessesEnded(__LINE__, hang);
    json::Value hung_report = ParseReport(__LINE__, hung.out);
    ExpectField(__LINE__, &hung_report, "encoder.outcome", "timed-out");
    ExpectField(__LINE__, &hung_report, "encoder.result", "null");
    ExpectField(__LINE__, &hung_report, "encoder.formats", "(an array of 0)");

    /* The yes/no questions: a broken listing is exit code 5, the other one still answers. */
    ProbeRun question = RunProbe({L"--can-encode", L"fw", L"--isolate", L"--timeout", std::to_wstring(timeout)});
    ExpectHungProcessesEnded(__LINE__, hang);
    // fw comes before the hanging class, but a listing that was ended gave no answer, so the
    // question stays open: exit code 5, not a yes or a no.
    ok(question.exit_code == 5 && question.out.empty(), "--can-encode: exit code %lu, printed %s", question.exit_code,
       question.out.c_str());
    // The hanging encoder is still registered. That this run ends with 0 and an empty stderr shows
    // that the playback question does not need the encoder listing.
    question = RunProbe({L"--can-play", L"mp3", L"--isolate"});
    ok(question.exit_code == 0 && question.out.empty() && question.err.empty(), "--can-play: exit code %lu, %s",
       question.exit_code, question.err.c_str());
}

/* ---- The boundaries ---- */

/* A copy of Pellorvane.dll in a directory of its own, beside a registry library of the test's choosing. */
class LibraryCopy
{
public:
    // Puts the library and the chosen registry library, renamed to QXIntrfu.dll, into one new
    // directory. The path from library() is then given to the probe with --dll, so the real files
    // beside the test are not touched.
    LibraryCopy(const wchar_t *directory, const std::wstring &registry_library)
        : directory_(standin::ProgramDirectory() + directory + L"\\")
    {
        // The result is ignored: a directory that is already there does just as well, and the
        // copies below replace files of the same name. If it could not be made, the copies fail
        // and copied() says so.
        CreateDirectoryW(directory_.c_str(), NULL);
        copied_ = CopyFileW((standin::ProgramDirectory() + L"Pellorvane.dll").c_str(), library().c_str(), FALSE) &&
                  CopyFileW(registry_library.c_str(), (directory_ + L"QXIntrfu.dll").c_str(), FALSE);
    }
    // The files go first, as only an empty directory can be removed. The probe runs that use the
    // copy must be over by then, since a loaded DLL cannot be deleted.
    ~LibraryCopy()
    {
        DeleteFileW(library().c_str());
        DeleteFileW((directory_ + L"QXIntrfu.dll").c_str());
        RemoveDirectoryW(directory_.c_str());
    }
    LibraryCopy(const LibraryCopy &) = delete;
    LibraryCopy &operator=(const LibraryCopy &) = delete;

    // Put together on each call from the directory, and used by the constructor, the destructor
    // and the tests alike.
    std::wstring library() const { return directory_ + L"Pellorvane.dll"; }
    bool copied() const { return copied_; }

private:
    std::wstring directory_;
    bool copied_ = false;
};

/* A server file at the end of nested directories, its whole path longer than length characters. */
class DeepFile
{
public:
    // Grows the path one directory at a time, because CreateDirectoryW makes a single level per
    // call.
    DeepFile(const std::wstring &source, size_t length) : path_(standin::ProgramDirectory())
    {
        // Each round adds 206 characters: "deep-", 200 letters and the backslash. Every name stays
        // below the 255 characters allowed for one, so only the whole path is long. The file name
        // comes on top, so the final path is always longer than length.
        while (path_.size() < length)
        {
            path_ += L"deep-" + std::wstring(200, L'd') + L"\\";
            // Remembers each level for the destructor. The paths are kept without the prefix used
            // for the calls, as the tests register the plain form.
            directories_.push_back(path_);
            CreateDirectoryW((L"\\\\?\\" + path_).c_str(), NULL);
        }
        path_ += L"Deep.dll";
        copied_ = CopyFileW(source.c_str(), (L"\\\\?\\" + path_).c_str(), FALSE);
    }
    // The file first, then the directories from the innermost outwards, since each must be empty
    // when it is removed.
    ~DeepFile()
    {
        DeleteFileW((L"\\\\?\\" + path_).c_str());
        for (auto directory = directories_.rbegin(); directory != directories_.rend(); ++directory)
            RemoveDirectoryW((L"\\\\?\\" + *directory).c_str());
    }
    DeepFile(const DeepFile &) = delete;
    DeepFile &operator=(const DeepFile &) = delete;

    const std::wstring &path() const { return path_; }
    bool copied() const { return copied_; }

private:
    std::wstring path_;
    // Every directory created, with its full path, outermost first. The destructor depends on this
    // order when it goes through them backwards.
    std::vector<std::wstring> directories_;
    bool copied_ = false;
};

/* A DLL's bytes with its import directory pointed far outside the image. */
static std::vector<unsigned char> WithBadImportRva(std::vector<unsigned char> image)
{
    // As in WithMachine, an image too short to hold the offset of the PE header comes back
    // unchanged.
    if (image.size() < 0x40)
        return image;
    // The offset of the PE header, lowest byte first. From it 4 bytes of signature and 20 of file
    // header lead to the optional header, so the import entry lies 24 + 96 + 8 = 128 bytes further
    // on.
    size_t header = static_cast<size_t>(image[0x3c]) | static_cast<size_t>(image[0x3d]) << 8 |
                    static_cast<size_t>(image[0x3e]) << 16 | static_cast<size_t>(image[0x3f]) << 24;
    /* PE32: the data directories start 96 bytes into the optional header; imports are the second. */
    size_t imports = header + 24 + 96 + 8;
    // Writes 0x7ffffff0 as f0 ff ff 7f over the address in the entry and leaves the size after it
    // alone, so the image still claims to have imports. An image that does not reach the end of
    // the entry is left as it was.
    if (imports + 8 <= image.size())
        for (size_t i = 0; i < 4; ++i)
            image[imports + i] = static_cast<unsigned char>(0x7ffffff0u >> (8 * i));
    return image;
}

// Finds characters that could move the cursor or fake a line on a terminal. The newline is the one
// control character allowed; a tab or carriage return counts as raw.
static bool HasRawControl(const std::string &text)
{
    for (char c : text)
    {
        // char may be signed, and a byte of a UTF-8 sequence, 0xC3 for example, would then be
        // negative and fall under 0x20. As an unsigned value it passes.
        unsigned char unit = static_cast<unsigned char>(c);
        if ((unit < 0x20 && unit != '\n') || unit == 0x7f)
            return true;
    }
    return false;
}

/* stdout is one JSON document, nothing before or after, and no raw control character in it. */
static json::Value ExpectOneJsonDocument(int line, const std::string &out)
{
    // JSON writes control characters inside strings as escapes. One found raw therefore came onto
    // stdout past the report's own writer.
    ok_at(line, !HasRawControl(out), "a raw control character in\n%s", out.c_str());
    return ParseReport(line, out);
}

// Three runs over a filter that writes to the standard streams, and then the same with one that
// ends its process while loading. stdout has to hold the probe's report alone in each of them.
static void TestFiltersThatTalkOrExit()
{
    check::context = "talk or exit";
    RegistryRoot root(L"probe-talk");
    const std::wstring here = standin::ProgramDirectory();
    const GUID chatty_class = NewGuid(), later_class = NewGuid();
    FilterClassRegistration chatty(chatty_class, FilterKind::filter, E_FAIL, here + CHATTY_SERVER_DLL);
    FilterClassRegistration later(later_class, FilterKind::filter);
    // Registered now, but not yet listed: the runs with the chatty filter must not meet it.
    ClassKey exiting(NewGuid());
    exiting.SetServer((here + EXITING_SERVER_DLL).c_str());
    ok(chatty.status() == 0 && later.status() == 0 && exiting.status() == 0, "registration failed");
    // Order 2 is left free for the exiting filter that is added later, so that it will stand
    // between these two.
    ok(root.AddComponent(encoders, chatty_class, 1, {{L"Media Format", L"talks"}}) == 0 &&
           root.AddComponent(encoders, later_class, 3, {{L"Media Format", L"later"}}) == 0,
       "registration failed");

    /* The chatty filter writes stdout and stderr: none of it reaches the probe's stdout, all of it the record. */
    ProbeRun json = RunProbe({L"--explain", L"--json"});
    // Writing to the streams is not an error: the exit code stays 0.
    ok(json.exit_code == 0, "chatty: exit code %lu: %s", json.exit_code, json.err.c_str());
    json::Value report = ExpectOneJsonDocument(__LINE__, json.out);
    ExpectField(__LINE__, &report, "encoder.outcome", "returned");
    // The text imitates a cause line of the probe and carries an escape sequence for the terminal.
    // In JSON it must come back unchanged, since there it is only the content of a string.
    ExpectField(__LINE__, &report, "encoder.output",
                "chatty DllMain\n    cause              created: {\"fake\": 1}\x1b[2J\nchatty stderr\n");
    ExpectField(__LINE__, &report, "encoder.result", "0");
    ExpectField(__LINE__, &report, "encoder.list", "talks,later");
    ExpectField(__LINE__, &report, "encoder.agrees", "true");
    // The imitation also has to leave the filter's own verdict alone.
    const json::Value *talking = ComponentOf(report, "encoder", chatty_class);
    ExpectField(__LINE__, talking, "creation.created", "true");
    ExpectField(__LINE__, talking, "creation.hresult", "0x00000000");
    ExpectField(__LINE__, talking, "creation.hresult_name", "S_OK");
    ProbeRun text = RunProbe({L"--explain"});
    ok(text.exit_code == 0, "chatty text: exit code %lu: %s", text.exit_code, text.err.c_str());
    ok(!HasRawControl(text.out), "a raw control character in\n%s", text.out.c_str());
    // The pattern starts with a real newline, so it matches only if the filter managed to put a
    // line of its own into the report. The same words after an escaped newline are fine.
    ok(text.out.find("\n    cause              created: {") == std::string::npos, "a faked line in\n%s",
       text.out.c_str());
    // In the text form the newlines and the escape character are printed as \n and \x1b, which
    // keeps the whole output of the filter on the one line that belongs to it.
    ExpectContains(__LINE__, text.out, "  listing output       chatty DllMain\\n    cause              created: "
                                       "{\"fake\": 1}\\x1b[2J\\nchatty stderr\\n\n");

    /* In-process too, what the filter writes stays off stdout, which holds the one report. */
    json = RunProbe({L"--explain", L"--json", L"--in-process"});
    ok(json.exit_code == 0, "chatty in-process: exit code %lu: %s", json.exit_code, json.err.c_str());
    report = ExpectOneJsonDocument(__LINE__, json.out);
    // Run inside the probe, a call has no outcome field, as in TestEveryCause.
    ExpectField(__LINE__, &report, "encoder.outcome", "(absent)");
    const json::Value *output = report.At("encoder.output");
    // rfind from position 0 asks whether the text starts this way. Only the start is fixed here;
    // what follows it is left open.
    ok(json::Show(output).rfind("chatty DllMain\n", 0) == 0, "in-process output %s", json::Show(output).c_str());

    /* A DllMain that calls ExitProcess ends its child: an exit, not an exception; the walk goes on after it. */
    ok(root.AddComponent(encoders, exiting.clsid(), 2, {{L"Media Format", L"exits"}}) == 0, "registration failed");
    // The exiting filter now stands between the two others, so the last one shows whether the walk
    // survived.
    json = RunProbe({L"--explain", L"--json"});
    ok(json.exit_code == 5, "exiting: exit code %lu: %s", json.exit_code, json.err.c_str());
    report = ExpectOneJsonDocument(__LINE__, json.out);
    // 7 is the code this server ends its process with. It must be passed on as an exit code and
    // not turned into an exception.
    ExpectField(__LINE__, &report, "encoder.outcome", "exited");
    ExpectField(__LINE__, &report, "encoder.exit_code", "7");
    const json::Value *exited = ComponentOf(report, "encoder", exiting.clsid());
    ExpectField(__LINE__, exited, "creation.outcome", "exited");
    ExpectField(__LINE__, exited, "creation.exit_code", "7");
    ExpectField(__LINE__, exited, "creation.cause", "exited");
    ExpectField(__LINE__, exited, "creation.detail",
                "creating the filter ended the probe's child process with exit code 7: the filter or a DLL it loads "
                "called ExitProcess or abort");
    // Created after the child that met the exiting filter was gone, so the walk must have
    // continued in another one.
    ExpectField(__LINE__, ComponentOf(report, "encoder", later_class), "creation.created", "true");
    ExpectContains(__LINE__, json.err, "pellorvane-probe: QXGetSupportedMediaEncoderFormat exited (exit code 7)\n");
    // Without options the probe does no trials, so the text only points to --explain. Playback is
    // empty because this test lists no decoder.
    text = RunProbe({});
    ExpectRun(__LINE__, text, 5, "Playback formats:\n  (none)\nEncoder formats:\n  (the encoder listing exited (exit code "
                                 "7); --explain looks for the component that did it)\n");
}

// The registry library itself crashes, so both categories fail before any component is known. The
// reports have to say that of the enumeration, and no filter can be blamed.
static void TestFaultingRegistryLibrary()
{
    check::context = "faulting registry";
    LibraryCopy copy(L"faulting-registry", standin::ProgramDirectory() + FAULTING_REGISTRY_DLL);
    ok(copy.copied(), "cannot copy the library and the faulting registry library");
    const std::wstring dll = copy.library();

    ProbeRun json = RunProbe({L"--explain", L"--json", L"--dll", dll});
    ok(json.exit_code == 5, "exit code %lu: %s", json.exit_code, json.err.c_str());
    json::Value report = ExpectOneJsonDocument(__LINE__, json.out);
    // Wine prints a crash report when a program dies of an unhandled exception. Nothing of the
    // kind may get into the output.
    ok(json.out.find("wine") == std::string::npos && json.out.find("Unhandled") == std::string::npos,
       "a crash report in\n%s", json.out.c_str());
    // The listing and the probe's own enumeration both call the library and both crash.
    // components_result is null because no call returned a result, and the array is there but
    // empty.
    for (const std::string key : {"playback", "encoder"})
    {
        ExpectField(__LINE__, &report, key + ".outcome", "crashed");
        ExpectField(__LINE__, &report, key + ".exception", "0xC0000005");
        ExpectField(__LINE__, &report, key + ".result", "null");
        ExpectField(__LINE__, &report, key + ".enumeration.outcome", "crashed");
        ExpectField(__LINE__, &report, key + ".enumeration.exception", "0xC0000005");
        ExpectField(__LINE__, &report, key + ".components_result", "null");
        ExpectField(__LINE__, &report, key + ".components", "(an array of 0)");
    }
    ProbeRun text = RunProbe({L"--explain", L"--isolate", L"--dll", dll});
    ok(text.exit_code == 5, "text: exit code %lu: %s", text.exit_code, text.err.c_str());
    // The text names the enumeration under each category's heading, with the same exception code
    // as the JSON.
    ExpectContains(__LINE__, text.out, "\nDecoders (CATEGORY_Decoder_Unicode): enumerating crashed (exception 0xC0000005)\n");
    ExpectContains(__LINE__, text.out, "\nEncoders (CATEGORY_Encoder_Unicode): enumerating crashed (exception 0xC0000005)\n");

    /* In-process the crash ends the probe: a message, its own exit code, and nothing half-written on stdout. */
    ProbeRun here = RunProbe({L"--json", L"--in-process", L"--dll", dll});
    // Exit code 7 tells a crash of the probe itself from a listing that crashed in a child, which
    // gives 5. stdout must be empty, because a report that was begun could not be finished.
    ok(here.exit_code == 7 && here.out.empty(), "in-process: exit code %lu, stdout\n%s", here.exit_code,
       here.out.c_str());
    ExpectContains(__LINE__, here.err, "pellorvane-probe: crashed (exception 0xC0000005) while calling "
                                       "QXGetSupportedPlaybackFormat; without --in-process");
}

/* The encoder class table's rows (src/encoder_classes.h): mp3 and wav, which the tests register; wma, which they do not. */
static const CLSID mp3_class = {0x8269aa62, 0x4083, 0x4039, {0xa9, 0x87, 0xaa, 0xfc, 0x46, 0xf5, 0x11, 0x32}};
static const CLSID wav_class = {0x10f42382, 0x9799, 0x449b, {0x8d, 0x98, 0x49, 0x20, 0x87, 0x05, 0x02, 0x56}};

/* Fields of an overrun record ("bytes_past", ...) and what each holds; none: there must be no record. */
using OverrunFields = std::vector<std::pair<std::string, std::string>>;

/* What the overrunning registry library does in one run, and what the probe must record for it. */
struct OverrunCase
{
    const char *what;
    DWORD fill_past;        /* components the count call leaves out and the fill call writes all the same */
    DWORD reported_written; /* wav's read says it wrote this many bytes; 0: what it really wrote */
    DWORD overwritten;      /* bytes wav's read writes past the buffer */
    OverrunFields fill;     /* the encoder category's "fill_overrun" */
    OverrunFields overrun;  /* wav's "Media Format.overrun" */
};

// Checks one overrun record, or that there is none when no fields are given. An empty list is
// therefore a real expectation: an overrun reported for the wrong call fails the test.
static void ExpectOverrun(int line, const json::Value *object, const std::string &path, const OverrunFields &fields,
                          const char *what)
{
    if (fields.empty())
        ExpectField(line, object, path, "(absent)", what);
    for (const auto &field : fields)
        ExpectField(line, object, path + "." + field.first, field.second, what);
}

/*
 * A registry library that overruns the buffers it is handed, among healthy encoders (mp3, wav, a third created,
 * wma not registered): the guards record it on the enumeration or the component, the walk is not spoilt by it,
 * and no filter is blamed.
 */
static void TestOverrunningRegistryLibrary()
{
    check::context = "overrunning registry";
    // The library that overruns replaces the real one for the whole test; what it does in each
    // case is set by values in the registry.
    LibraryCopy copy(L"overrunning-registry", standin::ProgramDirectory() + OVERRUNNING_REGISTRY_DLL);
    ok(copy.copied(), "cannot copy the library and the overrunning registry library");
    // An identifier has 16 bytes, so four written into room for three give 16 bytes past the
    // array. For the reads the buffer has 1024 bytes: 8 more make 1032 written, and 65536 - 1024 =
    // 64512 past it. The second row only claims to have written that much, so nothing lies past
    // the buffer.
    const std::vector<OverrunCase> cases = {
        {"a fill call one identifier past its count", 1, 0, 0,
         {{"array_identifiers", "3"}, {"filled", "4"}, {"bytes_past", "16"}, {"identifiers_past", "1"}}, {}},
        {"a read that says it wrote 65,536 bytes", 0, 65536, 0, {},
         {{"buffer_bytes", "1024"}, {"written", "65536"}, {"bytes_past", "0"}}},
        {"a read that writes 8 bytes past the buffer", 0, 0, 8, {},
         {{"buffer_bytes", "1024"}, {"written", "1032"}, {"bytes_past", "8"}}},
        {"a read that writes 65,536 bytes into the buffer", 0, 0, 65536 - 1024, {},
         {{"buffer_bytes", "1024"}, {"written", "65536"}, {"bytes_past", "64512"}}},
    };
    // Every case builds its registrations anew and drops them at the end of the round, so the
    // values that steer the library in one case are gone in the next.
    for (const OverrunCase &c : cases)
    {
        RegistryRoot root(L"probe-overrun");
        // These identify the components. mp3, wav and wma get their classes by format from the
        // class table; for the third the identifier is the class as well, and it is registered
        // below under that GUID.
        const GUID mp3 = NewGuid(), wav = NewGuid(), wma = NewGuid(), third = NewGuid();
        FilterClassRegistration mp3_filter(mp3_class, FilterKind::filter);
        FilterClassRegistration wav_filter(wav_class, FilterKind::filter);
        FilterClassRegistration third_filter(third, FilterKind::filter);
        /* The last component is the one a short count leaves out. */
        ok(mp3_filter.status() == 0 && wav_filter.status() == 0 && third_filter.status() == 0 &&
               root.AddComponent(encoders, mp3, 1, {{L"Media Format", L"mp3"}}) == 0 &&
               root.AddComponent(encoders, wav, 2, {{L"Media Format", L"wav"}}) == 0 &&
               root.AddComponent(encoders, wma, 3, {{L"Media Format", L"wma"}}) == 0 &&
               root.AddComponent(encoders, third, 4, {{L"Media Format", L"third"}}) == 0 &&
               root.AddComponent(decoders, NewGuid(), 1, {{L"Media Format", L"mp3"}}) == 0,
           "%s: registration failed", c.what);
        // The read values go onto wav's own component, so just one read out of several misbehaves
        // and its record can be told from its neighbours'.
        const std::wstring wav_key = root.ComponentKey(encoders, wav);
        // The fill value belongs to the category and not to a component, because the call it
        // changes returns all the identifiers at once.
        if (c.fill_past)
            ok(standin::WriteDword(HKEY_CURRENT_USER, root.CategoryKey(encoders), OVERRUNNING_FILL_PAST_VALUE,
                                   c.fill_past) == 0,
               "%s: registration failed", c.what);
        // The property's name is part of the value's name, which limits the false length to the
        // read of "Media Format".
        if (c.reported_written)
            ok(standin::WriteDword(HKEY_CURRENT_USER, wav_key, L"" QXSTANDIN_PROPERTY_WRITTEN_VALUE L" Media Format",
                                   c.reported_written) == 0,
               "%s: registration failed", c.what);
        if (c.overwritten)
            ok(standin::WriteDword(HKEY_CURRENT_USER, wav_key, L"" OVERRUNNING_OVERWRITE_VALUE L" Media Format",
                                   c.overwritten) == 0,
               "%s: registration failed", c.what);

        // The exit code is not checked: whether the listing itself survives the overrun is left
        // open, and the checks below allow for both.
        ProbeRun json = RunProbe({L"--explain", L"--json", L"--dll", copy.library()});
        json::Value report = ExpectOneJsonDocument(__LINE__, json.out);
        // The fill record belongs to the encoder category, where the value was set; the playback
        // category must not have one.
        ExpectOverrun(__LINE__, &report, "encoder.fill_overrun", c.fill, c.what);
        ExpectField(__LINE__, &report, "playback.fill_overrun", "(absent)", c.what);
        /* Every component the count gave is walked, each with its true verdict. */
        ExpectField(__LINE__, &report, "encoder.components", c.fill_past ? "(an array of 3)" : "(an array of 4)",
                    c.what);
        // This field must be absent, which goes with a walk that covered every component the count
        // gave.
        ExpectField(__LINE__, &report, "encoder.components_walked", "(absent)", c.what);
        ExpectField(__LINE__, ComponentOf(report, "encoder", mp3), "creation.cause", "created", c.what);
        ExpectField(__LINE__, ComponentOf(report, "encoder", wav), "creation.cause", "created", c.what);
        ExpectField(__LINE__, ComponentOf(report, "encoder", wma), "creation.cause", "not-registered", c.what);
        // With a short count the third encoder is not among the components, so there is no verdict
        // to check.
        if (!c.fill_past)
            ExpectField(__LINE__, ComponentOf(report, "encoder", third), "creation.cause", "created", c.what);
        // Only wav carries the record of the read. mp3 was read by the same library just before
        // and must stay without one.
        ExpectOverrun(__LINE__, ComponentOf(report, "encoder", wav), "Media Format.overrun", c.overrun, c.what);
        ExpectField(__LINE__, ComponentOf(report, "encoder", mp3), "Media Format.overrun", "(absent)", c.what);
        // wma is missing in both lists, as its class is not registered. The third is missing only
        // where the count left it out.
        ExpectField(__LINE__, &report, "encoder.recreated_list", c.fill_past ? "mp3,wav" : "mp3,wav,third", c.what);
        // Searches the whole report: whatever the overrun did, no component may be marked as a
        // filter that crashed.
        ok(json.out.find("\"cause\": \"crashed\"") == std::string::npos, "%s: a filter is blamed:\n%s", c.what,
           json.out.c_str());
        // The note that the registry library overran is expected only when the encoder listing did
        // not return, as an explanation for that.
        ExpectField(__LINE__, &report, "encoder.registry_overran",
                    json::Show(report.At("encoder.outcome")) == "returned" ? "(absent)" : "true", c.what);

        /* Whatever the listing's own overrun did to it, the text points at the overrun, never at a crashed mark. */
        ProbeRun text = RunProbe({L"--explain", L"--dll", copy.library()});
        // Four components with one left out by the count make an array of 3, and the fill call
        // leaves a count of 4; the text has to give these numbers. The other cases overrun in
        // wav's read, so their line stands in wav's part.
        if (c.fill_past)
            ExpectContains(__LINE__, text.out,
                           "\n  fill overran         the registry library's fill call wrote 16 bytes (1 identifier) "
                           "past the array of 3 that its count call sized, and left a count of 4");
        else
            ExpectContains(__LINE__, ComponentPart(text.out, wav), "\n    overran            the read ");
        /* The text run's own listing, which may have fared otherwise than the JSON run's. */
        if (text.out.find("Encoder formats:\n  (the encoder listing ") != std::string::npos)
        {
            // Nothing is marked crashed in these cases, so a pointer to marked components would
            // lead nowhere; the text must point to the lines marked overran instead.
            ok(text.out.find("see the components marked") == std::string::npos,
               "%s: the listing did not return, and the text points at marked components:\n%s", c.what,
               text.out.c_str());
            ExpectContains(__LINE__, text.out, "; the registry library overran the buffers the probe handed it (see "
                                               "the lines marked overran)");
        }
    }
}

// Like CauseCase, but with several causes allowed, because Wine versions differ in what their
// loader and COM make of some of these classes. All the text parts must be found, and an empty
// server list here means that nothing is checked.
struct BoundaryCase
{
    const char *what;
    GUID clsid;
    std::vector<std::string> causes; /* any of these */
    std::vector<std::string> text;   /* parts of the component's text */
    ServerFields server;             /* fields of its "server" object */
};

// Server paths at the limits of what COM reads, files that are not quite DLLs, and a property
// value that tries to fake output. All are listed together, so each verdict also has to hold up
// beside the others.
static void TestServerPathsAndText()
{
    check::context = "paths and text";
    const bool wow64 = RunningUnderWow64();
    RegistryRoot root(L"probe-paths");
    const std::wstring here = standin::ProgramDirectory();
    const std::wstring filters = here + STANDIN_FILTERS_DLL;
    ClassKey quoted(NewGuid());
    // The quotes are part of the registered value. The class is expected to be created, and the
    // report must show the path without the quotes as the expanded one.
    quoted.SetServer((L"\"" + filters + L"\"").c_str());
    quoted.SetText(STANDIN_FILTER_KIND_VALUE, STANDIN_FILTER_KIND_FILTER);
    ClassKey multi(NewGuid());
    multi.SetServer(filters.c_str(), REG_MULTI_SZ);
    multi.SetText(STANDIN_FILTER_KIND_VALUE, STANDIN_FILTER_KIND_FILTER);
    ClassKey directory(NewGuid());
    // The last character is cut off, so the path names the directory itself without a closing
    // backslash.
    directory.SetServer(here.substr(0, here.size() - 1).c_str());
    // Set before the probe is started, which inherits it. The file it names does not exist, so the
    // expansion can be seen in the message without any server being loaded.
    SetEnvironmentVariableW(L"PELLORVANE_PROBE_MISSING_SERVER", L"C:\\PellorvaneNowhere\\server.dll");
    ClassKey only_variable(NewGuid());
    only_variable.SetServer(L"%PELLORVANE_PROBE_MISSING_SERVER%", REG_EXPAND_SZ);
    // Well past the limit of 259 characters, while the file really exists and is a good server.
    // The verdict can then only come from the length of the path.
    DeepFile deep(filters, 1100);
    ok(deep.copied(), "cannot copy the filters DLL to a path of %u characters", unsigned(deep.path().size()));
    ClassKey long_path(NewGuid());
    long_path.SetServer(deep.path().c_str());
    long_path.SetText(STANDIN_FILTER_KIND_VALUE, STANDIN_FILTER_KIND_FILTER);
    /* COM's buffer holds 259 characters and the terminator: the edge, from both sides. */
    const std::wstring nowhere = L"C:\\PellorvaneNowhere\\";
    // The directory has 21 characters and ".dll" has 4, so 259 - 21 - 4 = 234 letters fill the
    // path to exactly 259. The next one has 235 letters and 260 characters.
    const std::wstring at_limit = nowhere + std::wstring(259 - nowhere.size() - 4, L'a') + L".dll";
    const std::wstring past_limit = nowhere + std::wstring(260 - nowhere.size() - 4, L'a') + L".dll";
    ClassKey limit_path(NewGuid());
    limit_path.SetServer(at_limit.c_str());
    ClassKey past_limit_path(NewGuid());
    past_limit_path.SetServer(past_limit.c_str());
    ClassKey long_threading(NewGuid());
    // 64 characters, far longer than any real threading model; the report must not cut it.
    const std::wstring threading_model = L"Both" + std::wstring(60, L'x');
    long_threading.SetServer((here + NO_CLASS_OBJECT_DLL).c_str(), REG_SZ, threading_model.c_str());
    // No case of the report's machine names fits this number, so the report must say "other" and
    // give the code itself.
    TestFile odd_machine(L"ProbeTestMachine.dll", WithMachine(ReadWholeFile(here + SERVER_64_DLL), 0x1234));
    ClassKey odd(NewGuid());
    odd.SetServer(odd_machine.path().c_str());
    // Made from a DLL that loads without trouble, so the import address is the only thing wrong
    // with it.
    TestFile bad_rva(L"ProbeTestBadRva.dll", WithBadImportRva(ReadWholeFile(here + NO_CLASS_OBJECT_DLL)));
    ClassKey bad(NewGuid());
    bad.SetServer(bad_rva.path().c_str());
    // For a 32-bit program on 64-bit Windows, system32 is silently redirected to the 32-bit
    // directory. The probe has to look at the real one, since a 64-bit registration means that
    // file; only then is the machine x64.
    ClassKey system64(NewGuid(), KEY_WOW64_64KEY);
    system64.SetServer(L"C:\\windows\\system32\\qcap.dll");
    ClassKey faulting_dllmain(NewGuid());
    // These two fail in DllMain in different ways, by an exception and by returning FALSE, which
    // the loader reports as errors 998 and 1114.
    faulting_dllmain.SetServer((here + FAULTING_DLLMAIN_DLL).c_str());
    ClassKey failing_dllmain(NewGuid());
    failing_dllmain.SetServer((here + FAILING_DLLMAIN_DLL).c_str());
    const GUID later_class = NewGuid();
    FilterClassRegistration later(later_class, FilterKind::filter);
    ok(odd_machine.written() && bad_rva.written(), "cannot write the test's server files");
    // All the class keys of this test; a failed registration is reported here under its own
    // identifier and not later as a wrong cause.
    const ClassKey *keys[] = {&quoted, &multi, &directory, &only_variable, &long_path, &limit_path, &past_limit_path,
                              &long_threading, &odd, &bad,
                              &system64, &faulting_dllmain, &failing_dllmain};
    for (const ClassKey *key : keys)
        ok(key->status() == ERROR_SUCCESS, "registering %s failed: %ld", Narrow(GuidText(key->clsid())).c_str(),
           key->status());
    ok(later.status() == 0, "registration failed");

    // The class with the broken import address may end in any of five ways, so neither text nor
    // server fields are checked for it. The last row is a healthy class that shows the walk got
    // through all the others.
    std::vector<BoundaryCase> cases = {
        {"a quoted path, which COM follows", quoted.clsid(), {"created"}, {"(32-bit view, registered as \"" +
             Narrow(filters) + "\", x86"}, {{"path.expanded", Narrow(filters)}, {"exists", "true"}, {"machine", "x86"}}},
        {"a REG_MULTI_SZ path, whose first string COM takes", multi.clsid(), {"created"}, {"    server             " +
             Narrow(filters) + " (32-bit view, x86"}, {{"exists", "true"}, {"machine", "x86"}}},
        {"a directory", directory.clsid(), {"server-missing"}, {" is a directory, not a DLL", ", a directory"},
         {{"exists", "false"}, {"machine", "null"}, {"directory", "true"}}},
        {"a path that is only a variable, expanding to a file that does not exist", only_variable.clsid(),
         {"server-missing"}, {"the server file C:\\PellorvaneNowhere\\server.dll does not exist (registered as "
                              "%PELLORVANE_PROBE_MISSING_SERVER%)"},
         {{"path.expanded", "C:\\PellorvaneNowhere\\server.dll"}, {"exists", "false"}}},
        {"a path longer than COM reads", long_path.clsid(), {"server-path-too-long"},
         {"server-path-too-long: the server path has " + std::to_string(deep.path().size()) + " characters"},
         {{"path.length", std::to_string(deep.path().size())}, {"path.too_long", "true"}}},
        {"a path of 259 characters, which COM reads", limit_path.clsid(), {"server-missing"},
         {"the server file " + Narrow(at_limit) + " does not exist"},
         {{"path.expanded", Narrow(at_limit)}, {"exists", "false"}}},
        /* Wine 10's COM does not return from creating it (timed-out); Wine 8's and Windows' refuse it. */
        {"a path of 260 characters, one more than COM reads", past_limit_path.clsid(),
         {"server-path-too-long", "timed-out"}, {" (32-bit view, 260 characters, no such file"},
         {{"path.length", "260"}, {"path.too_long", "true"}}},
        {"a long ThreadingModel, in full", long_threading.clsid(), {"no-class-object"},
         {"ThreadingModel " + Narrow(threading_model) + ")"}, {{"threading_model", Narrow(threading_model)}}},
        {"an unknown machine, by its code", odd.clsid(), {"server-not-32-bit"},
         {"is a PE file for machine 0x00001234", ", machine 0x1234, ThreadingModel Both)"},
         {{"machine", "other"}, {"machine_code", "0x1234"}}},
        {"a server that breaks the loader", bad.clsid(),
         {"crashed", "timed-out", "server-not-loadable", "no-class-object", "server-not-32-bit"}, {}, {}},
        {"a DllMain that faults", faulting_dllmain.clsid(), {"server-not-loadable"},
         {"cannot be loaded: error 998", "; its DllMain raised an exception while the DLL was loaded"}, {}},
        {"a DllMain that fails", failing_dllmain.clsid(), {"server-not-loadable"},
         {"cannot be loaded: error 1114", "; its DllMain returned FALSE: the DLL refused to initialise"}, {}},
        {"a class that only follows", later_class, {"created"}, {}, {}},
    };
    // Added only where there is a second registry view. On 32-bit Windows the class is registered
    // all the same, but not listed.
    if (wow64)
        cases.push_back({"a 64-bit view's system32, read without redirection", system64.clsid(),
                         {"registered-64-bit-only"}, {"    server             C:\\windows\\system32\\qcap.dll (64-bit view, x64"},
                         {{"machine", "x64"}, {"threading_model", "Both"}, {"view", "64-bit"}}});
    // Raised before use, so the formats are b1, b2 and so on in the order of the table.
    DWORD order = 0;
    for (const BoundaryCase &c : cases)
    {
        ++order;
        ok(root.AddComponent(encoders, c.clsid, order, {{L"Media Format", L"b" + std::to_wstring(order)}}) == 0,
           "registration failed");
    }
    /* A value that would fake a line and drive the terminal. */
    const std::wstring faking = L"x\ncause created: fake\x1b[31m";
    // As a decoder the value goes straight into the playback list, where it has to be escaped in
    // text and kept whole in JSON.
    ok(root.AddComponent(decoders, NewGuid(), 1, {{L"Media Format", faking}}) == 0, "registration failed");

    /* Under Wine 10 the 260-character path hangs COM's creation, and so the encoder listing: its own limit is
     * set short, since by default it covers every trial's limit over these fourteen components. */
    const unsigned timeout = 3;
    const std::wstring listing_timeout = L"4";
    // The text and the JSON run get the same limits, so that their verdicts can be compared class
    // by class.
    ProbeRun text =
        RunProbe({L"--explain", L"--timeout", std::to_wstring(timeout), L"--listing-timeout", listing_timeout});
    ProbeRun json = RunProbe(
        {L"--explain", L"--json", L"--timeout", std::to_wstring(timeout), L"--listing-timeout", listing_timeout});
    /* The server that breaks the loader breaks the encoder listing too, and only that. */
    for (const ProbeRun *run : {&text, &json})
        ok(run->exit_code == 5 && run->err.find("pellorvane-probe: QXGetSupportedMediaEncoderFormat ") == 0 &&
               run->err.find("QXGetSupportedPlaybackFormat") == std::string::npos,
           "exit code %lu: %s", run->exit_code, run->err.c_str());
    // 2 * 3 + 20 = 26 s for each run. By the default rule the listing of fourteen components alone
    // could take 15 * 3 + 1 = 46 s, so a --listing-timeout that was ignored can be noticed here.
    ok(text.finished && json.finished && text.seconds < 2 * timeout + 20 && json.seconds < 2 * timeout + 20,
       "the probe took %.1f s and %.1f s", text.seconds, json.seconds);
    // Printed for the log, since the way in which the loader breaks is allowed to differ.
    printf("probe_causes_wine_test: the server that breaks the loader: %s", json.err.c_str());
    json::Value report = ExpectOneJsonDocument(__LINE__, json.out);
    ok(!HasRawControl(text.out), "a raw control character in\n%s", text.out.c_str());
    for (const BoundaryCase &c : cases)
    {
        std::string text_part = ComponentPart(text.out, c.clsid);
        const json::Value *creation = ComponentOf(report, "encoder", c.clsid);
        creation = creation ? creation->Member("creation") : nullptr;
        std::string json_cause = creation ? json::Show(creation->Member("cause")) : "(no component)";
        // The text and the JSON come from two runs, and one and the same allowed cause has to
        // stand in both. Two different allowed causes do not pass.
        bool known = false;
        for (const std::string &cause : c.causes)
            known |= text_part.find("    cause              " + cause + ": ") != std::string::npos &&
                     json_cause == cause;
        ok(known, "%s: expected the cause %s in\n%s\nand JSON's cause %s", c.what, c.causes[0].c_str(),
           text_part.c_str(), json_cause.c_str());
        for (const std::string &part : c.text)
            ok(text_part.find(part) != std::string::npos, "%s: no \"%s\" in\n%s", c.what, part.c_str(),
               text_part.c_str());
        // These fields are checked whatever the cause was, so where a row allows several causes
        // they must be facts about the registration or the file.
        for (const auto &field : c.server)
            ExpectField(__LINE__, creation, "server." + field.first, field.second, c.what);
    }
    // The newline and the escape character are printed as \n and \x1b, so the value stays on one
    // line of the list.
    ExpectContains(__LINE__, text.out, "Playback formats:\n  x\\ncause created: fake\\x1b[31m\n");
    ExpectContains(__LINE__, RunProbe({L"--raw", L"--listing-timeout", listing_timeout}).out,
                   "playback: x\\ncause created: fake\\x1b[31m\n");
    // In JSON the value has to come back exactly as registered. One item in the array shows that
    // the newline inside it did not split it into two formats.
    const json::Value *formats = report.At("playback.formats");
    ok(formats && formats->items.size() == 1 && json::Show(&formats->items[0]) == "x\ncause created: fake\x1b[31m",
       "playback formats %s", json::Show(formats).c_str());
    SetEnvironmentVariableW(L"PELLORVANE_PROBE_MISSING_SERVER", NULL);
}

/* The in-process crash: a message and exit code 7, stdout empty. */
static void TestCrashInProcess()
{
    // Without a child nothing can catch the crash and go on, so the run is expected to end with a
    // message that says what was being called and advises against --in-process.
    check::context = "in-process crash";
    RegistryRoot root(L"probe-crash-here");
    ClassKey crash(NewGuid());
    crash.SetServer((standin::ProgramDirectory() + BROKEN_SERVER_DLL).c_str());
    crash.SetText(BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_CRASH);
    ok(crash.status() == 0 && root.AddComponent(encoders, crash.clsid(), 1, {{L"Media Format", L"crash"}}) == 0,
       "registration failed");
    // --explain and --json ask for the longest report. Still nothing of it may reach stdout,
    // because the crash comes in the encoder listing before the report is complete.
    ProbeRun run = RunProbe({L"--explain", L"--json", L"--in-process"});
    ok(run.exit_code == 7 && run.out.empty(), "exit code %lu, stdout\n%s", run.exit_code, run.out.c_str());
    ExpectContains(__LINE__, run.err, "pellorvane-probe: crashed (exception 0xC0000005) while calling "
                                      "QXGetSupportedMediaEncoderFormat; without --in-process");
}

/* ---- The worker against what runs inside it ---- */

/* The creation object of the encoder component with this identifier, or NULL. */
static const json::Value *CreationOf(const json::Value &report, const GUID &identifier)
{
    // Saves the callers a step: a component that is missing and one without a creation both give
    // NULL.
    const json::Value *component = ComponentOf(report, "encoder", identifier);
    return component ? component->Member("creation") : nullptr;
}

/* Answers that a class forges in the worker child are refused: the trial is a crash with a bad answer, which
 * --isolate does not try again alone (a forger forges again, and its trial says no more). */
static void TestForgedAnswers()
{
    // Two ways of forging an answer, each tried with and without --isolate. Each combination must
    // end in the same verdict and in the same number of forgeries.
    check::context = "forged answers";
    RegistryRoot root(L"probe-forged");
    const std::wstring forging = standin::ProgramDirectory() + FORGING_SERVER_DLL;
    const GUID later_class = NewGuid();
    // Registered once for both kinds. Its component is written again in each round under the same
    // identifier, which leaves a single entry.
    FilterClassRegistration later(later_class, FilterKind::filter);
    for (const wchar_t *kind : {FORGING_SERVER_KIND_MAGIC, FORGING_SERVER_KIND_SEQUENCE})
    {
        // A new class for each kind, so that the counter and the verdict belong to this kind
        // alone.
        ClassKey forger(NewGuid());
        forger.SetServer(forging.c_str());
        forger.SetText(FORGING_SERVER_KIND_VALUE, kind);
        ok(forger.status() == 0 && later.status() == 0 &&
               root.AddComponent(encoders, forger.clsid(), 1, {{L"Media Format", L"forged"}}) == 0 &&
               root.AddComponent(encoders, later_class, 2, {{L"Media Format", L"later"}}) == 0,
           "registration failed");
        for (bool isolate : {false, true})
        {
            // The server counts its forgeries on the class key. The counter is cleared before each
            // run, otherwise the second run would add to the first one's two.
            forger.DeleteValue(FORGING_SERVER_COUNT_VALUE);
            ProbeRun run =
                isolate ? RunProbe({L"--explain", L"--json", L"--isolate"}) : RunProbe({L"--explain", L"--json"});
            const std::string what = Narrow(kind) + (isolate ? " --isolate" : "");
            ok(run.exit_code == 5, "%s: exit code %lu: %s", what.c_str(), run.exit_code, run.err.c_str());
            /* Once in the listing, once in the trial. */
            ok(forger.ReadDword(FORGING_SERVER_COUNT_VALUE) == 2, "%s: forged %lu times, expected 2", what.c_str(),
               forger.ReadDword(FORGING_SERVER_COUNT_VALUE));
            // A forged answer is reported as a crash with its own reason in place of an exception
            // code.
            ExpectContains(__LINE__, run.err,
                           "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (its answer to the probe was not "
                           "valid)\n");
            json::Value report = ParseReport(__LINE__, run.out);
            // The listing meets the same class before the walk does, so it is marked as well as
            // the trial.
            ExpectField(__LINE__, &report, "encoder.invalid_answer", "true", what.c_str());
            const json::Value *creation = CreationOf(report, forger.clsid());
            ExpectField(__LINE__, creation, "outcome", "crashed", what.c_str());
            ExpectField(__LINE__, creation, "invalid_answer", "true", what.c_str());
            ExpectField(__LINE__, creation, "created", "false", what.c_str());
            ExpectField(__LINE__, creation, "cause", "crashed", what.c_str());
            ExpectField(__LINE__, creation, "detail",
                        "while creating the filter the probe's child process gave an answer that is not valid; it was "
                        "ended",
                        what.c_str());
            /* The walk goes on in a new child. */
            ExpectField(__LINE__, CreationOf(report, later_class), "cause", "created", what.c_str());
        }
        // Takes the component away as well; the class key goes at the end of the round. Left in
        // place, the entry would stay in the list as an unregistered class and put off the next
        // round.
        root.RemoveComponent(encoders, forger.clsid());
    }
}

/*
 * The child crashes while it reads a later component, after an earlier one
 * published its reading: the channel still holds that reading, which is not
 * the later component's.
 */
static void TestCrashInALaterReading()
{
    check::context = "crash in a later reading";
    RegistryRoot root(L"probe-later-reading");
    // This class is created normally, but it leaves behind a change in the child that makes the
    // next reading crash.
    ClassKey patcher(NewGuid());
    patcher.SetServer((standin::ProgramDirectory() + FORGING_SERVER_DLL).c_str());
    patcher.SetText(FORGING_SERVER_KIND_VALUE, FORGING_SERVER_KIND_CRASH_NEXT_READ);
    /* Created, so that no step by step follows: the next request is the later component's. */
    patcher.SetText(STANDIN_FILTER_KIND_VALUE, STANDIN_FILTER_KIND_FILTER);
    // No class is registered for read_class. It makes no difference, because its component is
    // never read to the end and no creation follows.
    const GUID read_class = NewGuid(), later_class = NewGuid();
    FilterClassRegistration later(later_class, FilterKind::filter);
    ok(patcher.status() == 0 && later.status() == 0 &&
           root.AddComponent(encoders, patcher.clsid(), 1, {{L"Media Format", L"patches"}}) == 0 &&
           root.AddComponent(encoders, read_class, 2, {{L"Media Format", L"unread"}}) == 0 &&
           root.AddComponent(encoders, later_class, 3, {{L"Media Format", L"later"}}) == 0,
       "registration failed");
    ProbeRun run = RunProbe({L"--explain", L"--json"});
    ok(run.exit_code == 5, "exit code %lu: %s", run.exit_code, run.err.c_str());
    json::Value report = ParseReport(__LINE__, run.out);
    ExpectField(__LINE__, CreationOf(report, patcher.clsid()), "cause", "created");
    // The component is looked up by its position, so that a wrong identifier in it is found by the
    // check below instead of making the component impossible to find.
    const json::Value *components = report.At("encoder.components");
    ok(components && components->items.size() == 3, "components: %s", json::Show(components).c_str());
    // The check above only reports; without this condition a shorter array would be read past its
    // end.
    if (components && components->items.size() == 3)
    {
        /* The crashed reading is its own component's, whose identifier the child published before the read:
         * neither the earlier component's identifier nor its value again. */
        const json::Value &unread = components->items[1];
        ExpectField(__LINE__, &unread, "identifier", Narrow(GuidText(read_class)));
        ExpectField(__LINE__, &unread, "read.outcome", "crashed");
        ExpectField(__LINE__, &unread, "read.exception", "0xC0000005");
        // "unread" is registered as the value, but the crash came before it was read. Null shows
        // that neither this value nor the earlier component's was put in.
        ExpectField(__LINE__, &unread, "Media Format", "null");
        ExpectField(__LINE__, &unread, "creation", "null");
    }
    // The child that crashed is gone, so a new one must have read and created the last component.
    ExpectField(__LINE__, CreationOf(report, later_class), "cause", "created");
}

/* COM says S_OK for IBaseFilter, and the object refuses it, or says S_OK without a pointer: listed as the DLL
 * lists it, and said. */
static void TestObjectThatLies()
{
    // The two ways of lying and the answer the probe gets when it asks the object itself. In both,
    // COM's creation reports success.
    static const struct
    {
        const wchar_t *kind;
        const char *again; /* what the object answers when asked for IBaseFilter again */
    } cases[] = {
        {BROKEN_SERVER_KIND_LYING, "E_NOINTERFACE (0x80004002)"},
        {BROKEN_SERVER_KIND_LYING_NULL, "S_OK (0x00000000) but gives no pointer"},
    };
    for (const auto &c : cases)
    {
        // check::context only holds the pointer, so the string must stay alive while checks run;
        // it lives until the end of the round.
        const std::string kind = Narrow(c.kind);
        check::context = kind.c_str();
        RegistryRoot root(L"probe-lying");
        ClassKey lying(NewGuid());
        lying.SetServer((standin::ProgramDirectory() + BROKEN_SERVER_DLL).c_str());
        lying.SetText(BROKEN_SERVER_KIND_VALUE, c.kind);
        ok(lying.status() == 0 && root.AddComponent(encoders, lying.clsid(), 1, {{L"Media Format", L"lies"}}) == 0,
           "registration failed");
        // The listing goes by COM's answer and so includes the format. The diagnosis below must
        // explain this and not contradict it.
        ExpectRun(__LINE__, RunProbe({L"--raw"}), 0, "playback: \nencoder: lies\n");
        // An object that lies does no damage to the process, so the probe reaches the same verdict
        // with and without a child.
        for (const wchar_t *where : {L"--isolate", L"--in-process"})
        {
            ProbeRun run = RunProbe({L"--explain", L"--json", where});
            const std::string what = Narrow(where);
            ok(run.exit_code == 0, "%s: exit code %lu: %s", what.c_str(), run.exit_code, run.err.c_str());
            json::Value report = ParseReport(__LINE__, run.out);
            const json::Value *creation = CreationOf(report, lying.clsid());
            ExpectField(__LINE__, creation, "created", "true", what.c_str());
            ExpectField(__LINE__, creation, "hresult_name", "S_OK", what.c_str());
            ExpectField(__LINE__, creation, "cause", "not-a-filter", what.c_str());
            ExpectField(__LINE__, creation, "detail",
                        "the class answered S_OK (0x00000000) for IBaseFilter, but the object it gave is not one "
                        "(asked for IBaseFilter again, it answers " +
                            std::string(c.again) +
                            "): hosts that use this filter will fail; Pellorvane.dll lists its format, as COM said "
                            "yes",
                        what.c_str());
            // The probe's reconstructed list follows the same rule as the listing, by COM's
            // answer, so the format is in it although the cause is "not-a-filter".
            ExpectField(__LINE__, &report, "encoder.recreated_list", "lies", what.c_str());
            ExpectField(__LINE__, &report, "encoder.agrees", "true", what.c_str());
        }
    }
    // The last string that the pointer was set to is gone by now, so it is cleared before another
    // test can print it.
    check::context = NULL;
}

/* Environment strings with TMP and TEMP pointing where nothing exists. */
static std::vector<wchar_t> EnvironmentWithoutTemporaryDirectory()
{
    // An environment block is a row of strings, each with its terminator, closed by an empty one.
    // It is built as a vector so that it can be handed to the new process as one piece.
    std::vector<wchar_t> block;
    wchar_t *strings = GetEnvironmentStringsW();
    // Goes from string to string by length until it meets the empty one at the end. The
    // comparisons give 0 on a match and ignore case, as Windows does for variable names, so all
    // strings but TMP and TEMP are copied.
    for (const wchar_t *at = strings; *at; at += wcslen(at) + 1)
        if (_wcsnicmp(at, L"TMP=", 4) && _wcsnicmp(at, L"TEMP=", 5))
            block.insert(block.end(), at, at + wcslen(at) + 1);
    // The copy is complete, so the block from the system can be given back here.
    FreeEnvironmentStringsW(strings);
    for (const wchar_t *variable : {L"TMP=C:\\PellorvaneNowhere\\temp", L"TEMP=C:\\PellorvaneNowhere\\temp"})
        block.insert(block.end(), variable, variable + wcslen(variable) + 1);
    // The empty string that closes the block. Without it the system would read on past the
    // vector's end.
    block.push_back(0);
    return block;
}

/* The child cannot be started (it has nowhere to write its output): the listings failed, exit code 5. */
static void TestChildThatCannotStart()
{
    check::context = "child cannot start";
    std::vector<wchar_t> environment = EnvironmentWithoutTemporaryDirectory();
    // Only this probe gets the changed environment; the test's own temporary directory is not
    // affected.
    ProbeRun run = RunProbe({L"--raw"}, standin::ProgramDirectory() + L"pellorvane-probe.exe", 120000,
                            environment.data());
    // Neither listing could be started, so there is nothing to print. The message on stderr is
    // checked up to the error number, which is left open.
    ok(run.exit_code == 5 && run.out.empty(), "exit code %lu, stdout %s", run.exit_code, run.out.c_str());
    ExpectContains(__LINE__, run.err, "pellorvane-probe: cannot start the probe as its own child process (error ");
}

/* Loading the library takes longer than --timeout: starting a child has a floor of its own. */
static void TestSlowLibraryLoad()
{
    // The same library is loaded three times, once against a short --timeout and twice to see
    // where the text that it prints while loading ends up.
    check::context = "slow library load";
    LibraryCopy copy(L"slow-registry", standin::ProgramDirectory() + SLOW_REGISTRY_DLL);
    ok(copy.copied(), "cannot copy the library and the slow registry library");
    // One second is less than the library sleeps while it loads. The run still has to succeed,
    // since the limit is meant for calls and not for starting the child.
    ProbeRun run = RunProbe({L"--raw", L"--timeout", L"1", L"--dll", copy.library()});
    ExpectRun(__LINE__, run, 0, "playback: \nencoder: \n");
    // Makes sure the slow library was loaded at all. If it had not been, the run would be quick
    // and successful and prove nothing.
    ok(run.seconds * 1000 >= SLOW_REGISTRY_DLLMAIN_MS, "the probe took only %.1f s", run.seconds);
    /* What the library's loading printed is the run's output, in the child as in the probe's own process. */
    for (const wchar_t *where : {L"--isolate", L"--in-process"})
    {
        run = RunProbe({L"--json", where, L"--dll", copy.library()});
        json::Value report = ParseReport(__LINE__, run.out);
        // The empty stderr is part of the point: the library's text must have gone into the report
        // and not past it.
        ok(run.exit_code == 0 && run.err.empty(), "%s: exit code %lu: %s", Narrow(where).c_str(), run.exit_code,
           run.err.c_str());
        ExpectField(__LINE__, &report, "output", SLOW_REGISTRY_DLLMAIN_TEXT, Narrow(where).c_str());
    }
}

/* A line without its end, which the C runtime of a child writes as "\r\n". */
static std::string Line(const char *text)
{
    std::string line = text;
    // A text without a newline comes back whole, as find then gives npos and substr takes all
    // there is.
    return line.substr(0, line.find('\n'));
}

/* Whatever route a filter writes by, and whenever, it is the output of a call, never the probe's stderr. */
static void TestOutputByEveryRoute()
{
    // Four texts, each written by its own route, must appear in the output of the first trial and
    // not on the probe's stderr, with and without a child.
    check::context = "output by every route";
    RegistryRoot root(L"probe-routes");
    const std::wstring lingering = standin::ProgramDirectory() + LINGERING_SERVER_DLL;
    const GUID first = NewGuid(), second = NewGuid();
    // Both classes come from the same DLL, so the probe's process or child loads it once and what
    // it left from one creation can still be writing during the next.
    FilterClassRegistration first_class(first, FilterKind::filter, E_FAIL, lingering);
    FilterClassRegistration second_class(second, FilterKind::filter, E_FAIL, lingering);
    ok(first_class.status() == 0 && second_class.status() == 0 &&
           root.AddComponent(encoders, first, 1, {{L"Media Format", L"first"}}) == 0 &&
           root.AddComponent(encoders, second, 2, {{L"Media Format", L"second"}}) == 0,
       "registration failed");
    // One text per route, so a failed check names the route that is not captured.
    const char *const texts[] = {LINGERING_SERVER_STDOUT_TEXT, LINGERING_SERVER_STDERR_TEXT,
                                 LINGERING_SERVER_WRITEFILE_TEXT, LINGERING_SERVER_THREAD_TEXT};
    for (const wchar_t *where : {L"--isolate", L"--in-process"})
    {
        const std::string what = Narrow(where);
        ProbeRun run = RunProbe({L"--explain", L"--json", where});
        ok(run.exit_code == 0, "%s: exit code %lu: %s", what.c_str(), run.exit_code, run.err.c_str());
        json::Value report = ParseReport(__LINE__, run.out);
        /* The listing created both classes before the walk: the first trial's call meets the thread of the
         * listing's second creation, which writes while it runs. */
        const json::Value *creation = CreationOf(report, first);
        // The output of this one trial. The texts are compared without their line ends, which are
        // not the same in both modes.
        std::string trial = json::Show(creation ? creation->Member("output") : nullptr);
        for (const char *text : texts)
        {
            ok(trial.find(Line(text)) != std::string::npos, "%s: no \"%s\" in the first trial's output: %s",
               what.c_str(), Line(text).c_str(), trial.c_str());
            // A text that got into the report could still have been printed a second time, so its
            // absence from stderr is checked separately.
            ok(run.err.find(Line(text)) == std::string::npos, "%s: \"%s\" on the probe's stderr:\n%s", what.c_str(),
               Line(text).c_str(), run.err.c_str());
        }
        /* What the C runtime held when the listing returned is the listing's. */
        std::string listing = json::Show(report.At("encoder.output"));
        // Text that the C runtime still held in its buffer has to be flushed before the listing's
        // output is read. Otherwise it would show up in the first trial and be missing here.
        ok(listing.find(Line(LINGERING_SERVER_STDOUT_TEXT)) != std::string::npos, "%s: the listing's output: %s",
           what.c_str(), listing.c_str());
    }
}

/* Wine's AVI Mux: another real filter that owes nothing to the stand-ins. */
static const CLSID avi_mux = {0xe2510970, 0xf137, 0x11ce, {0x8b, 0x67, 0x00, 0xaa, 0x00, 0xa3, 0xf1, 0xa6}};

/* The identifiers of a JSON array of strings, as GuidText gives them. */
static std::vector<std::string> TextsOf(const json::Value *array)
{
    // Anything that is not an array, or is not there, gives an empty vector. The result can be
    // compared as a whole, number and order included.
    std::vector<std::string> texts;
    for (size_t i = 0; array && array->kind == json::Value::array && i < array->items.size(); ++i)
        texts.push_back(json::Show(&array->items[i]));
    return texts;
}

/*
 * A class that crashes only after another was created in the same process
 * (StandinFilters.dll's, which it trips over), among healthy filters: tried
 * again alone it does not crash, and the search names the one whose
 * creation before it makes it crash, not its healthy neighbours.  A class
 * that crashes alone too says so after its retry.
 */
static void TestCrashAfterEarlierTrials()
{
    // The search for a cause runs over six encoders of which two crash, one only in company and
    // one always. The report must tell them apart.
    check::context = "crash after earlier trials";
    RegistryRoot root(L"probe-crash-after");
    const std::wstring broken = standin::ProgramDirectory() + BROKEN_SERVER_DLL;
    ClassKey after(NewGuid());
    after.SetServer(broken.c_str());
    after.SetText(BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_CRASH_AFTER);
    ClassKey always(NewGuid());
    always.SetServer(broken.c_str());
    always.SetText(BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_CRASH);
    const GUID first = NewGuid(), later = NewGuid();
    FilterClassRegistration first_class(first, FilterKind::filter);
    FilterClassRegistration later_class(later, FilterKind::filter);
    // The crashing class stands fourth, after two of Wine's filters and the one it cannot bear.
    // The search therefore has three suspects of which two are innocent. The class that crashes
    // always follows it and must not be taken for company.
    ok(after.status() == 0 && always.status() == 0 && first_class.status() == 0 && later_class.status() == 0 &&
           root.AddComponent(encoders, file_writer, 1, {{L"Media Format", L"fw"}}) == 0 &&
           root.AddComponent(encoders, first, 2, {{L"Media Format", L"first"}}) == 0 &&
           root.AddComponent(encoders, avi_mux, 3, {{L"Media Format", L"avi"}}) == 0 &&
           root.AddComponent(encoders, after.clsid(), 4, {{L"Media Format", L"after"}}) == 0 &&
           root.AddComponent(encoders, always.clsid(), 5, {{L"Media Format", L"always"}}) == 0 &&
           root.AddComponent(encoders, later, 6, {{L"Media Format", L"later"}}) == 0,
       "registration failed");
    ProbeRun run = RunProbe({L"--explain", L"--json"});
    ok(run.exit_code == 5, "exit code %lu: %s", run.exit_code, run.err.c_str());
    json::Value report = ParseReport(__LINE__, run.out);
    /* The listing is not tried again: it crashed. */
    ExpectField(__LINE__, &report, "encoder.outcome", "crashed");
    const json::Value *creation = CreationOf(report, after.clsid());
    ExpectField(__LINE__, creation, "outcome", "crashed");
    ExpectField(__LINE__, creation, "cause", "crashed");
    // A first trial that crashed and a retry that returned: this pair is what starts the search
    // for the company.
    ExpectField(__LINE__, creation, "retried_alone.outcome", "returned");
    ExpectField(__LINE__, creation, "detail",
                "creating the filter raised exception 0xC0000005; the probe's child process ended; tried once more, "
                "alone in a fresh child process, it did not crash (returned): the class crashed after the earlier "
                "trials and not alone, so a host may or may not crash");
    /* A retry is said whatever it gave. */
    ExpectField(__LINE__, CreationOf(report, always.clsid()), "retried_alone.outcome", "crashed");
    ExpectField(__LINE__, CreationOf(report, always.clsid()), "retried_alone.exception", "0xC0000005");
    ExpectField(__LINE__, CreationOf(report, always.clsid()), "detail",
                "creating the filter raised exception 0xC0000005; the probe's child process ended; tried once more, "
                "alone in a fresh child process, it crashed again (exception 0xC0000005): the class crashes alone");
    // The healthy classes keep their verdicts on both sides of the two crashes.
    ExpectField(__LINE__, CreationOf(report, later), "cause", "created");
    ExpectField(__LINE__, CreationOf(report, file_writer), "cause", "created");
    ExpectField(__LINE__, CreationOf(report, avi_mux), "cause", "created");
    // All but the two crashing classes, in the order of the registry.
    ExpectField(__LINE__, &report, "encoder.recreated_list", "fw,first,avi,later");

    /* The culprit, and of its three healthy predecessors only the one it trips over. */
    const std::string after_text = Narrow(GuidText(after.clsid())), first_text = Narrow(GuidText(first));
    ExpectField(__LINE__, &report, "encoder.sequence.search", "culprit-found");
    // Not replayed, because a trial had already crashed and the search could start from there. A
    // listing that crashes with no crashed trial is the case that needs a replay, as in the next
    // test.
    ExpectField(__LINE__, &report, "encoder.sequence.replayed", "false");
    ExpectField(__LINE__, &report, "encoder.sequence.culprit", after_text);
    // Counted from 0 in the listing's order: the class is the fourth component.
    ExpectField(__LINE__, &report, "encoder.sequence.culprit_index", "3");
    ExpectField(__LINE__, &report, "encoder.sequence.culprit_end.outcome", "crashed");
    ExpectField(__LINE__, &report, "encoder.sequence.culprit_end.exception", "0xC0000005");
    std::vector<std::string> company = TextsOf(report.At("encoder.sequence.company"));
    // The whole list is compared, so a healthy neighbour left in the company fails the test even
    // if the right class is in it too.
    ok(company == std::vector<std::string>{first_text}, "the company is %zu classes, the first %s; expected %s",
       company.size(), company.empty() ? "(none)" : company[0].c_str(), first_text.c_str());
    ExpectField(__LINE__, &report, "encoder.sequence.company_count", "1");
    ExpectField(__LINE__, &report, "encoder.sequence.narrowed", "true");
    ExpectField(__LINE__, &report, "encoder.sequence.detail",
                after_text + " crashes only after " + first_text + " was created in the same process");
    /* A confirmation with all three, then halves and single ones: a handful of children, well inside the bound. */
    const json::Value *children = report.At("encoder.sequence.child_processes");
    // A report without the number gives 0, which the range below rejects.
    int started = children ? atoi(json::Show(children).c_str()) : 0;
    // The limits leave the search free to halve in its own way, but not to start a child for every
    // combination of the suspects.
    ok(started >= 2 && started <= 6, "the search started %d child processes", started);

    /* The text: the listing points at the marked crashes, and the culprit's component says its company. */
    ProbeRun text = RunProbe({L"--explain"});
    ExpectContains(__LINE__, text.out, "(the encoder listing crashed (exception 0xC0000005); see the components "
                                       "marked crashed)\n");
    // The sentence stands in the component's own part, so a reader who looks up the crashed class
    // finds its company there.
    ExpectContains(__LINE__, ComponentPart(text.out, after.clsid()),
                   "    in company         " + after_text + " crashes only after " + first_text +
                       " was created in the same process (");
}

/*
 * A listing that crashes where no trial does (a class that crashes only in
 * the listing's call, as a heap fault can): nothing is marked crashed, the
 * creations are repeated in the listing's order, and since that sequence
 * does not fail either, the report says that no culprit was found.
 */
static void TestListingCrashWithoutACulprit()
{
    check::context = "listing crash without a culprit";
    RegistryRoot root(L"probe-crash-in-listing");
    const std::wstring forging = standin::ProgramDirectory() + FORGING_SERVER_DLL;
    // This class tells the listing's call from the probe's own trial and crashes in the first
    // only.
    ClassKey in_listing(NewGuid());
    in_listing.SetServer(forging.c_str());
    in_listing.SetText(FORGING_SERVER_KIND_VALUE, FORGING_SERVER_KIND_CRASH_IN_LISTING);
    ok(in_listing.status() == 0 && root.AddComponent(encoders, file_writer, 1, {{L"Media Format", L"fw"}}) == 0 &&
           root.AddComponent(encoders, in_listing.clsid(), 2, {{L"Media Format", L"odd"}}) == 0 &&
           root.AddComponent(encoders, avi_mux, 3, {{L"Media Format", L"avi"}}) == 0,
       "registration failed");
    ProbeRun run = RunProbe({L"--explain", L"--json"});
    ok(run.exit_code == 5, "exit code %lu: %s", run.exit_code, run.err.c_str());
    json::Value report = ParseReport(__LINE__, run.out);
    ExpectField(__LINE__, &report, "encoder.outcome", "crashed");
    // Each class is created in its trial, so nothing in the walk explains the crash of the
    // listing.
    for (const GUID &clsid : {file_writer, in_listing.clsid(), avi_mux})
        ExpectField(__LINE__, CreationOf(report, clsid), "cause", "created");
    ExpectField(__LINE__, &report, "encoder.sequence.search", "no-culprit");
    // Here the creations had to be repeated, because no trial had crashed that the search could
    // start from.
    ExpectField(__LINE__, &report, "encoder.sequence.replayed", "true");
    ExpectField(__LINE__, &report, "encoder.sequence.culprit", "null");
    ExpectField(__LINE__, &report, "encoder.sequence.company", "(an array of 0)");
    // One child for the repetition. As that did not crash, there is nothing to narrow down and no
    // further child is started.
    ExpectField(__LINE__, &report, "encoder.sequence.child_processes", "1");
    ExpectField(__LINE__, &report, "encoder.sequence.detail",
                "repeating the creations in the listing's order in one child process found no culprit");

    ProbeRun text = RunProbe({L"--explain"});
    ExpectContains(__LINE__, text.out,
                   "  (the encoder listing crashed (exception 0xC0000005); no component is marked crashed: repeating "
                   "the creations in the listing's order in one child process found no culprit)\n");
    // Neither of these phrases may appear: no component is marked, and none has company to report.
    ok(text.out.find("see the components marked") == std::string::npos && text.out.find("in company") == std::string::npos,
       "the text points at what is not there:\n%s", text.out.c_str());
}

/*
 * Slow filters, each well inside its trial's limit, are never a listing
 * that hangs by default: three of 2 s at --timeout 3 take 6 s, more than
 * one limit.  Given a --listing-timeout below that, the same listing is
 * ended, as it was by default before (the negative control).
 */
static void TestSlowFiltersAreNoHang()
{
    check::context = "slow filters";
    RegistryRoot root(L"probe-slow-filters");
    // Three classes of the same kind, which differ only in their format, and each takes 2 s to
    // create.
    const GUID slow[] = {NewGuid(), NewGuid(), NewGuid()};
    FilterClassRegistration one(slow[0]), two(slow[1]), three(slow[2]);
    bool registered = one.status() == 0 && two.status() == 0 && three.status() == 0;
    const wchar_t *const formats[] = {L"s1", L"s2", L"s3"};
    for (int i = 0; i < 3; ++i)
        registered = registered && root.AddComponent(encoders, slow[i], static_cast<DWORD>(i + 1),
                                                     {{L"Media Format", formats[i]}}) == 0;
    for (const GUID &clsid : slow)
        registered = registered && standin::WriteDword(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\" + GuidText(clsid),
                                                       STANDIN_FILTER_DELAY_VALUE, 2000) == ERROR_SUCCESS;
    ok(registered, "registration failed");
    // By the default rule the limit is 3 s for the enumeration and for each of three components,
    // and 75 ms rounded up to 1 s, so 13 s. The listing needs about 6 s and must be allowed to
    // finish.
    ProbeRun run = RunProbe({L"--json", L"--timeout", L"3"});
    ok(run.exit_code == 0, "exit code %lu: %s", run.exit_code, run.err.c_str());
    json::Value report = ParseReport(__LINE__, run.out);
    ExpectField(__LINE__, &report, "encoder.outcome", "returned");
    ExpectField(__LINE__, &report, "encoder.list", "s1,s2,s3");
    // Shows that the delays took effect. Filters created at once would pass the checks above
    // without testing the limit.
    ok(run.seconds >= 6, "three filters of 2 s were listed in %.1f s", run.seconds);

    // 4 s lie above the limit of one trial but below the 6 s needed, so this listing has to be
    // ended.
    ProbeRun cut = RunProbe({L"--json", L"--timeout", L"3", L"--listing-timeout", L"4"});
    ok(cut.exit_code == 5, "--listing-timeout 4: exit code %lu: %s", cut.exit_code, cut.err.c_str());
    json::Value cut_report = ParseReport(__LINE__, cut.out);
    ExpectField(__LINE__, &cut_report, "encoder.outcome", "timed-out");
}

/* ---- What a filter leaves changed in the process ---- */

static unsigned long HexField(const json::Value *effect, const char *name)
{
    // Reads a state's value for bit comparisons. Base 16 accepts the 0x in front, and text that is
    // no number gives 0.
    return std::strtoul(json::Show(effect ? effect->Member(name) : nullptr).c_str(), NULL, 16);
}

static std::wstring WindowsDirectory()
{
    // The call returns the length on success and the size it would need when the buffer is too
    // small. A result of MAX_PATH or more is therefore a failure, as is 0, and both give an empty
    // string.
    wchar_t directory[MAX_PATH];
    UINT length = GetWindowsDirectoryW(directory, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(directory, length) : std::wstring();
}

static std::wstring CurrentDirectory()
{
    // The same rule for the length as in WindowsDirectory. The probe inherits this directory
    // unless a test gives it another one.
    wchar_t directory[MAX_PATH];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
    return length && length < MAX_PATH ? std::wstring(directory, length) : std::wstring();
}

// One change of state and how it must be reported. states is compared in full and in order with
// what the culprit's trial and the encoder listing recorded, so an extra effect fails as well as a
// missing one.
struct SideEffectCase
{
    const wchar_t *effect;
    std::vector<std::string> states; /* of the culprit's side_effects, in order */
    /* What the first effect holds besides its state; "" when nothing is checked. */
    std::string (*expected_after)(const json::Value &effect);
};

/* The culprit's component, "culprit" of its own class, after mp3's and before wav's and wma's. */
static bool AddBetweenHealthy(const RegistryRoot &root, const CLSID &culprit, const GUID &mp3, const GUID &wav,
                              const GUID &wma)
{
    // The orders are fixed, with the culprit always second. mp3 then shows the state before the
    // change, and wav and wma are created after it.
    return root.AddComponent(encoders, mp3, 1, {{L"Media Format", L"mp3"}}) == 0 &&
           root.AddComponent(encoders, culprit, 2, {{L"Media Format", L"culprit"}}) == 0 &&
           root.AddComponent(encoders, wav, 3, {{L"Media Format", L"wav"}}) == 0 &&
           root.AddComponent(encoders, wma, 4, {{L"Media Format", L"wma"}}) == 0;
}

// A neighbour must not be given the culprit's side effect. wav matters most here, since it is
// tried after the change; wma has to fail for its own reason, that its class is not registered.
static void ExpectHealthyNeighbours(int line, const json::Value &report, const GUID &mp3, const GUID &wav,
                                    const GUID &wma, const char *what)
{
    ExpectField(line, CreationOf(report, mp3), "cause", "created", what);
    ExpectField(line, CreationOf(report, mp3), "side_effects", "(absent)", what);
    ExpectField(line, CreationOf(report, wav), "cause", "created", what);
    ExpectField(line, CreationOf(report, wav), "side_effects", "(absent)", what);
    ExpectField(line, CreationOf(report, wma), "cause", "not-registered", what);
    ExpectField(line, CreationOf(report, wma), "hresult_name", "REGDB_E_CLASSNOTREG", what);
}

/*
 * Each state that a filter changes during its creation is named on its
 * trial, between healthy encoders (mp3 and wav created, wma not
 * registered) whose verdicts stay their own; the lists agree.
 */
static void TestSideEffectsNamed()
{
    check::context = "side effects";
    RegistryRoot root(L"probe-side-effects");
    const GUID mp3 = NewGuid(), wav = NewGuid(), wma = NewGuid();
    // These two registrations serve all the rounds; only the culprit is new each time.
    FilterClassRegistration mp3_filter(mp3_class, FilterKind::filter);
    FilterClassRegistration wav_filter(wav_class, FilterKind::filter);
    const std::wstring windows = WindowsDirectory();
    // Each function turns the first recorded effect into a string for the comparison with the
    // entry of expected at the same index. They capture nothing, which is what allows them to be
    // stored as plain function pointers.
    const SideEffectCase cases[] = {
        {SIDE_EFFECT_DIRECTORY, {"directory"},
         [](const json::Value &effect) {
             // The probe was started in the test's own current directory, so that must be the
             // value before. If it is not, the function returns what it found instead, and the
             // failed check shows it.
             return json::Show(effect.Member("before")) == Narrow(CurrentDirectory()) &&
                            json::Show(effect.Member("from")) == "0"
                        ? json::Show(effect.Member("after"))
                        : "before " + json::Show(effect.Member("before")) + ", from " + json::Show(effect.Member("from"));
         }},
        {SIDE_EFFECT_PATH, {"path"}, [](const json::Value &effect) {
             // Only the first entry is compared, up to and including its semicolon, as the rest of
             // PATH depends on the machine. An entry without a semicolon gives an empty text and
             // fails.
             std::string after = json::Show(effect.Member("after"));
             return json::Show(effect.Member("from")) + " " + after.substr(0, after.find(';') + 1);
         }},
        {SIDE_EFFECT_X87, {"x87-control-word"}, [](const json::Value &effect) {
             // The expected value is worked out from the recorded one before, with the precision
             // bits cleared, so the test does not depend on the control word the process started
             // with. A match gives "1".
             return std::to_string(HexField(&effect, "after") ==
                                   (HexField(&effect, "before") & ~SIDE_EFFECT_X87_PRECISION_BITS));
         }},
        {SIDE_EFFECT_MXCSR, {"mxcsr"}, [](const json::Value &effect) {
             // Here the bits must have been added to the value before, with everything else
             // unchanged.
             return std::to_string(HexField(&effect, "after") == (HexField(&effect, "before") | SIDE_EFFECT_MXCSR_BITS));
         }},
        {SIDE_EFFECT_LOCALE, {"locale"}, [](const json::Value &effect) { return json::Show(effect.Member("after")); }},
        {SIDE_EFFECT_ERROR_MODE, {"error-mode"}, [](const json::Value &effect) {
             return std::to_string(HexField(&effect, "after") ==
                                   (HexField(&effect, "before") | SIDE_EFFECT_ERROR_MODE_BITS));
         }},
        {SIDE_EFFECT_HEAP, {"heap"}, [](const json::Value &effect) { return json::Show(effect.Member("after")); }},
        /* The worker child's stdout and stderr are one handle. */
        {SIDE_EFFECT_CLOSE_STDOUT, {"handle", "handle"}, [](const json::Value &effect) {
             // Two records are expected for one closed handle, because both standard streams used
             // it. The first must be the one for standard output.
             return json::Show(effect.Member("handle")) + " " + json::Show(effect.Member("after"));
         }},
    };
    // One entry for each row of cases, in the same order, since both are read with the same index.
    // Where the row compares bits itself, the entry is "1".
    const std::string expected[] = {Narrow(windows), "0 " + Narrow(SIDE_EFFECT_PATH_ENTRY) + ";",
                                    "1", "1", "0x00000407", "1", "invalid", "standard-output closed"};
    const std::wstring server = standin::ProgramDirectory() + SIDE_EFFECT_SERVER_DLL;
    // One culprit at a time: with two in the list it could not be told which of them the listing's
    // record came from.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        const SideEffectCase &c = cases[i];
        const std::string what = Narrow(c.effect);
        ClassKey culprit(NewGuid());
        culprit.SetServer(server.c_str());
        culprit.SetText(SIDE_EFFECT_VALUE, c.effect);
        ok(mp3_filter.status() == 0 && wav_filter.status() == 0 && culprit.status() == 0 &&
               AddBetweenHealthy(root, culprit.clsid(), mp3, wav, wma),
           "%s: registration failed", what.c_str());
        ProbeRun run = RunProbe({L"--explain", L"--json"});
        // A changed state is no failure of the listing, so the exit code stays 0.
        ok(run.exit_code == 0, "%s: exit code %lu: %s", what.c_str(), run.exit_code, run.err.c_str());
        json::Value report = ParseReport(__LINE__, run.out);
        const json::Value *creation = CreationOf(report, culprit.clsid());
        ExpectField(__LINE__, creation, "cause", "created", what.c_str());
        const json::Value *effects = creation ? creation->Member("side_effects") : nullptr;
        std::vector<std::string> states;
        for (size_t e = 0; effects && e < effects->items.size(); ++e)
            states.push_back(json::Show(effects->items[e].Member("state")));
        // Prints the whole report on failure, as the missing effect may have been recorded on
        // another component.
        ok(states == c.states, "%s: side effects %s in %s", what.c_str(), json::Show(effects).c_str(), run.out.c_str());
        if (effects && !effects->items.empty())
        {
            // Only the first effect is looked at in detail. The number and the names of all of
            // them were compared above.
            std::string held = c.expected_after(effects->items[0]);
            ok(held == expected[i], "%s: the side effect gives %s, expected %s", what.c_str(), held.c_str(),
               expected[i].c_str());
        }
        // The neighbours are checked in every round, because each kind of change could spoil them
        // in its own way.
        ExpectHealthyNeighbours(__LINE__, report, mp3, wav, wma, what.c_str());
        /* The listing created the same filter: its record says what its calls left, with no culprit. */
        const json::Value *listing_effects = report.At("encoder.side_effects");
        std::vector<std::string> listing_states;
        for (size_t e = 0; listing_effects && e < listing_effects->items.size(); ++e)
            listing_states.push_back(json::Show(listing_effects->items[e].Member("state")));
        // The encoder listing created the culprit too, so the same states are expected on its
        // record.
        ok(listing_states == c.states, "%s: the listing's side effects %s", what.c_str(),
           json::Show(listing_effects).c_str());
        // The playback listing creates no filter in this test and must have nothing recorded,
        // whatever the encoders did.
        ExpectField(__LINE__, &report, "playback.side_effects", "(absent)", what.c_str());
        ExpectField(__LINE__, &report, "encoder.list", "mp3,culprit,wav", what.c_str());
        ExpectField(__LINE__, &report, "encoder.recreated_list", "mp3,culprit,wav", what.c_str());
        ExpectField(__LINE__, &report, "encoder.agrees", "true", what.c_str());
        // The component has to go before the next round adds its own culprit at the same place in
        // the order.
        root.RemoveComponent(encoders, culprit.clsid());
    }
}

/*
 * A filter that uninitialises COM on the thread during its creation: the
 * encoders after it fail as they fail in a host, and each names it.
 */
static void TestComUninitialisedByAFilter()
{
    check::context = "COM uninitialised";
    RegistryRoot root(L"probe-couninitialize");
    const GUID mp3 = NewGuid(), wav = NewGuid(), wma = NewGuid();
    FilterClassRegistration mp3_filter(mp3_class, FilterKind::filter);
    FilterClassRegistration wav_filter(wav_class, FilterKind::filter);
    // Once this filter has been created, COM refuses every creation on the same thread, so the
    // classes after it fail through no fault of theirs.
    ClassKey culprit(NewGuid());
    culprit.SetServer((standin::ProgramDirectory() + SIDE_EFFECT_SERVER_DLL).c_str());
    culprit.SetText(SIDE_EFFECT_VALUE, SIDE_EFFECT_COUNINITIALIZE);
    ok(mp3_filter.status() == 0 && wav_filter.status() == 0 && culprit.status() == 0 &&
           AddBetweenHealthy(root, culprit.clsid(), mp3, wav, wma),
       "registration failed");
    const std::string culprit_text = Narrow(GuidText(culprit.clsid()));
    // The identifier appears twice, as the component's and as the class's, because this test uses
    // one GUID for both.
    const std::string named = "COM was uninitialised on this thread by the filter of " + culprit_text + " (class " +
                              culprit_text + "), created earlier in the same process: COM's creation fails with "
                              "CO_E_NOTINITIALIZED (0x800401F0), as in a host that lists encoders after it";
    // In the probe's own process as well as in a child, the walk creates the encoders one after
    // the other in one process, so the damage must look the same.
    for (const wchar_t *where : {L"--isolate", L"--in-process"})
    {
        const std::string what = Narrow(where);
        ProbeRun run = RunProbe({L"--explain", L"--json", where});
        ok(run.exit_code == 0, "%s: exit code %lu: %s", what.c_str(), run.exit_code, run.err.c_str());
        json::Value report = ParseReport(__LINE__, run.out);
        const json::Value *creation = CreationOf(report, culprit.clsid());
        ExpectField(__LINE__, creation, "created", "true", what.c_str());
        ExpectField(__LINE__, creation, "cause", "created", what.c_str());
        const json::Value *effects = creation ? creation->Member("side_effects") : nullptr;
        // Exactly one effect: the loss of COM must not be counted a second time under another
        // name.
        ok(effects && effects->items.size() == 1, "%s: side effects %s", what.c_str(), json::Show(effects).c_str());
        if (effects && effects->items.size() == 1)
        {
            ExpectField(__LINE__, &effects->items[0], "state", "com", what.c_str());
            ExpectField(__LINE__, &effects->items[0], "after", "none", what.c_str());
        }
        // Created before the culprit, so it must not be touched by the change.
        ExpectField(__LINE__, CreationOf(report, mp3), "cause", "created", what.c_str());
        /* Their verdicts and HRESULTs are the DLL's; the cause is the filter before them. */
        for (const GUID &victim : {wav, wma})
        {
            // Both fail with the same code, although one of them is healthy. The difference
            // between them is only in the detail checked below.
            const json::Value *failed = CreationOf(report, victim);
            ExpectField(__LINE__, failed, "created", "false", what.c_str());
            ExpectField(__LINE__, failed, "hresult", "0x800401F0", what.c_str());
            ExpectField(__LINE__, failed, "cause", "com-uninitialised", what.c_str());
            ExpectField(__LINE__, failed, "com_uninitialised_by.identifier", culprit_text, what.c_str());
            ExpectField(__LINE__, failed, "com_uninitialised_by.class", culprit_text, what.c_str());
        }
        // The class factory is asked directly and without COM's creation, which still works, so
        // the detail can say that this filter itself is in order.
        ExpectField(__LINE__, CreationOf(report, wav), "detail",
                    named + "; the server's own class factory makes a filter", what.c_str());
        // This one would also fail without the culprit, and the detail must give both reasons. The
        // GUID in it is the class for wma, not the component's identifier, which is new in each
        // run.
        ExpectField(__LINE__, CreationOf(report, wma), "detail",
                    named + "; besides, not-registered: no class {C3CA19EC-09CD-4E72-A5E3-46ED72AB434C} is "
                            "registered: the filter is not installed, or its registration was removed",
                    what.c_str());
        // The listing loses wav in the same way as the walk does, so the two lists agree although
        // a healthy encoder is missing from both.
        ExpectField(__LINE__, &report, "encoder.list", "mp3,culprit", what.c_str());
        ExpectField(__LINE__, &report, "encoder.recreated_list", "mp3,culprit", what.c_str());
        ExpectField(__LINE__, &report, "encoder.agrees", "true", what.c_str());
    }
    ProbeRun text = RunProbe({L"--explain"});
    ok(text.exit_code == 0, "text: exit code %lu: %s", text.exit_code, text.err.c_str());
    // The culprit's own part tells what its creation changed, with the state before and after.
    ExpectContains(__LINE__, ComponentPart(text.out, culprit.clsid()),
                   "    side effects       COM on the calling thread was main-sta, now none (uninitialised)");
    ExpectContains(__LINE__, ComponentPart(text.out, wav), "    cause              com-uninitialised: " + named);
}

/*
 * A filter that changes the current directory, before two classes whose
 * server the loader finds only through the directory the probe started in:
 * one registered by a bare name, one by a relative path.  Their verdicts
 * stay the DLL's, the lists agree, and each names the filter.  The same
 * machine with a filter that changes only the locale is the control: there
 * both are created.
 */
static void TestServersLostToAChangedDirectory()
{
    // The server lies in a directory of its own in which the probe is started, so it is found only
    // as long as that stays the current directory. One filter moves it away, and the classes after
    // it are lost.
    check::context = "search changed";
    const std::wstring start = standin::ProgramDirectory() + L"probe-search-changed\\";
    // A name that exists nowhere else beside the test. With the original name the loader would
    // find the DLL in the program's directory, and the change would do no harm.
    const std::wstring copy = start + L"VictimFilters.dll";
    CreateDirectoryW(start.c_str(), NULL);
    ok(CopyFileW(standin::FiltersDllPath().c_str(), copy.c_str(), FALSE) != 0, "cannot copy the filters to %s",
       Narrow(copy).c_str());
    RegistryRoot root(L"probe-search-changed");
    const GUID mp3 = NewGuid(), wav = NewGuid(), wma = NewGuid();
    const GUID bare = NewGuid(), relative = NewGuid();
    FilterClassRegistration mp3_filter(mp3_class, FilterKind::filter);
    FilterClassRegistration wav_filter(wav_class, FilterKind::filter);
    // Two ways to depend on the current directory: a bare name goes through the whole search, a
    // relative path is taken from that directory alone. The expected details differ accordingly.
    FilterClassRegistration bare_filter(bare, FilterKind::filter, E_FAIL, L"VictimFilters.dll");
    FilterClassRegistration relative_filter(relative, FilterKind::filter, E_FAIL, L".\\VictimFilters.dll");
    // Registered without an effect for now; each run below sets the one it needs.
    ClassKey culprit(NewGuid());
    culprit.SetServer((standin::ProgramDirectory() + SIDE_EFFECT_SERVER_DLL).c_str());
    ok(mp3_filter.status() == 0 && wav_filter.status() == 0 && bare_filter.status() == 0 &&
           relative_filter.status() == 0 && culprit.status() == 0 &&
           root.AddComponent(encoders, mp3, 1, {{L"Media Format", L"mp3"}}) == 0 &&
           root.AddComponent(encoders, culprit.clsid(), 2, {{L"Media Format", L"culprit"}}) == 0 &&
           root.AddComponent(encoders, bare, 3, {{L"Media Format", L"bare"}}) == 0 &&
           root.AddComponent(encoders, relative, 4, {{L"Media Format", L"relative"}}) == 0 &&
           root.AddComponent(encoders, wav, 5, {{L"Media Format", L"wav"}}) == 0 &&
           root.AddComponent(encoders, wma, 6, {{L"Media Format", L"wma"}}) == 0,
       "registration failed");
    const std::string culprit_text = Narrow(GuidText(culprit.clsid()));
    // The beginning of the detail for both lost classes, up to the point where COM's error
    // follows.
    const std::string named = "the current directory was changed by the filter of " + culprit_text + " (class " +
                              culprit_text + "), created earlier in the same process: COM's creation fails with ";
    const std::string finds = "; with the directory and PATH it started with, the probe finds ";
    // For the bare name the probe can name the file it would have found from the start, and it
    // goes on to load it from there to show that the class is in order.
    const std::string bare_tail = "; the server is registered as VictimFilters.dll, which the loader looks for by "
                                  "the directory and PATH" +
                                  finds + Narrow(copy) +
                                  " and every DLL it imports, and loaded from there step by step, its class factory "
                                  "makes a filter";
    // Ends before the error number, which is left open. The relative path still points to the
    // wrong place when it is loaded step by step, so here loading is expected to fail.
    const std::string relative_tail = "; the server is registered as .\\VictimFilters.dll, which the loader looks "
                                      "for by the directory and PATH; loaded step by step in that process, "
                                      ".\\VictimFilters.dll cannot be loaded: error ";
    const std::string relative_found = finds + ".\\VictimFilters.dll and every DLL it imports";
    // The order counts: the control comes first and the change of directory last, so the class is
    // still set to that effect when the text run after the loop uses it.
    struct Run
    {
        const wchar_t *effect;
        const char *list;
    } runs[] = {
        {SIDE_EFFECT_LOCALE, "mp3,culprit,bare,relative,wav"},
        {SIDE_EFFECT_DIRECTORY, "mp3,culprit,wav"},
    };
    for (const Run &r : runs)
    {
        const std::string what = Narrow(r.effect);
        // Replaces the effect of the run before on the same class key.
        culprit.SetText(SIDE_EFFECT_VALUE, r.effect);
        // The last argument is the directory in which the probe is started, the one that holds the
        // copied server.
        ProbeRun run = RunProbe({L"--explain", L"--json"}, standin::ProgramDirectory() + L"pellorvane-probe.exe",
                                120000, NULL, NULL, start);
        ok(run.exit_code == 0, "%s: exit code %lu: %s", what.c_str(), run.exit_code, run.err.c_str());
        json::Value report = ParseReport(__LINE__, run.out);
        ExpectHealthyNeighbours(__LINE__, report, mp3, wav, wma, what.c_str());
        ExpectField(__LINE__, CreationOf(report, culprit.clsid()), "cause", "created", what.c_str());
        // With the change of directory both dependent formats drop out of the list, and the walk
        // must lose the same two.
        ExpectField(__LINE__, &report, "encoder.list", r.list, what.c_str());
        ExpectField(__LINE__, &report, "encoder.recreated_list", r.list, what.c_str());
        ExpectField(__LINE__, &report, "encoder.agrees", "true", what.c_str());
        for (bool is_bare : {true, false})
        {
            const json::Value *creation = CreationOf(report, is_bare ? bare : relative);
            // lstrcmpW gives 0 for equal strings, so moved is true only in the run that changes
            // the directory.
            bool moved = !lstrcmpW(r.effect, SIDE_EFFECT_DIRECTORY);
            ExpectField(__LINE__, creation, "created", moved ? "false" : "true", what.c_str());
            ExpectField(__LINE__, creation, "cause", moved ? "search-changed" : "created", what.c_str());
            if (!moved)
            {
                // In the control run both classes were created, so there must be no filter to
                // blame, even though the culprit did change something.
                ExpectField(__LINE__, creation, "state_changed_by", "(absent)", what.c_str());
                continue;
            }
            const json::Value *by = creation ? creation->Member("state_changed_by") : nullptr;
            // One entry: of all the filters created before, only the culprit changed something
            // that the search for a DLL depends on.
            ok(by && by->items.size() == 1, "%s: state_changed_by %s", what.c_str(), json::Show(by).c_str());
            if (by && by->items.size() == 1)
            {
                ExpectField(__LINE__, &by->items[0], "state", "directory", what.c_str());
                ExpectField(__LINE__, &by->items[0], "identifier", culprit_text, what.c_str());
                ExpectField(__LINE__, &by->items[0], "class", culprit_text, what.c_str());
            }
            std::string detail = creation ? json::Show(creation->Member("detail")) : "";
            const std::string &tail = is_bare ? bare_tail : relative_tail;
            // The detail has to begin with the culprit and contain the tail somewhere after it,
            // with COM's error in between. For the relative path there is a second piece that
            // follows an error text left open here.
            ok(detail.rfind(named, 0) == 0 && detail.find(tail) != std::string::npos &&
                   (is_bare || detail.find(relative_found) != std::string::npos),
               "%s: detail %s", what.c_str(), detail.c_str());
        }
    }
    // Uses the effect left by the last round, the change of directory, and again starts in the
    // directory with the server.
    ProbeRun text = RunProbe({L"--explain"}, standin::ProgramDirectory() + L"pellorvane-probe.exe", 120000, NULL,
                             NULL, start);
    ok(text.exit_code == 0, "text: exit code %lu: %s", text.exit_code, text.err.c_str());
    ExpectContains(__LINE__, ComponentPart(text.out, bare), "    cause              search-changed: " + named);
    ExpectContains(__LINE__, ComponentPart(text.out, bare), bare_tail);
    /* The listing created the same filter: its record says what its calls left, and names no filter. */
    ExpectContains(__LINE__, text.out,
                   "\n  listing side effects the current directory was \"" + Narrow(start.substr(0, start.size() - 1)) +
                       "\", now \"" + Narrow(WindowsDirectory()) +
                       "\"; the listing's calls left this, and do not tell which of its filters did it; the walk "
                       "began in a fresh child process\n");
    // The copy has to be deleted before its directory, which can only be removed when it is empty.
    root.RemoveComponent(encoders, culprit.clsid());
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(start.c_str());
    check::context = NULL;
}

static void TestSideEffects()
{
    TestComUninitialisedByAFilter();
    TestSideEffectsNamed();
    TestServersLostToAChangedDirectory();
}


/* ---- Calls that break the channel, and hangs of the registry library ---- */

/* A hostile encoder between two healthy ones, and what its trial must say. */
struct ChannelCase
{
    const char *what;
    const wchar_t *server;    /* beside the test */
    const wchar_t *kind_value; /* the server's kind value on the class key, or NULL */
    const wchar_t *kind;
    std::string outcome;       /* of the trial, and of the encoder listing that met the class first */
    std::string cause;
    ServerFields fields;       /* of the creation object */
    std::string detail;        /* a part of the detail */
};

// Each of these filters ends or disables the child in its own way. The probe must notice it, name
// the way, and go on with the next component in a new child.
static void TestHostileFilters()
{
    check::context = "hostile filters";
    RegistryRoot root(L"probe-channel");
    const GUID later_class = NewGuid();
    FilterClassRegistration later(later_class, FilterKind::filter);
    ok(later.status() == 0, "registration failed");
    // exit_code and exited_through tell how the process or thread ended. The two classes without a
    // kind value come from DLLs that misbehave as soon as they are loaded, so nothing has to be
    // set for them.
    const std::vector<ChannelCase> cases = {
        {"closes handles it did not open", BROKEN_SERVER_DLL, BROKEN_SERVER_KIND_VALUE,
         BROKEN_SERVER_KIND_CLOSE_HANDLES, "broke-channel", "broke-channel", {{"channel_break", "handles"}},
         "broke the channel through which the probe's child process answers: it closed or replaced the channel's "
         "handles"},
        {"overwrites and unmaps the channel", FORGING_SERVER_DLL, FORGING_SERVER_KIND_VALUE,
         FORGING_SERVER_KIND_SCRIBBLE, "broke-channel", "broke-channel", {{"channel_break", "memory"}},
         "it overwrote or unmapped the channel's memory"},
        {"ends its thread", BROKEN_SERVER_DLL, BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_EXIT_THREAD,
         "broke-channel", "broke-channel",
         {{"channel_break", "thread-ended"}, {"exit_code", std::to_string(BROKEN_SERVER_THREAD_EXIT)}},
         "it ended the thread that serves the channel, with ExitThread (exit code 5)"},
        {"terminates its process", BROKEN_SERVER_DLL, BROKEN_SERVER_KIND_VALUE, BROKEN_SERVER_KIND_TERMINATE,
         "exited", "exited",
         {{"exit_code", std::to_string(BROKEN_SERVER_TERMINATE_EXIT)}, {"exited_through", "TerminateProcess"}},
         "with exit code 42: the filter or a DLL it loads called TerminateProcess on it"},
        {"calls ExitProcess in DllMain", EXITING_SERVER_DLL, NULL, NULL, "exited", "exited",
         {{"exit_code", "7"}, {"exited_through", "ExitProcess"}}, "called ExitProcess or abort"},
        {"sleeps in DllMain", SLEEPING_DLLMAIN_DLL, NULL, NULL, "timed-out", "timed-out",
         {{"timed_out_in", "loader"}}, "loading the filter's DLL did not return within 2 s: its thread was still in "
                                       "the loader"},
    };
    for (const ChannelCase &c : cases)
    {
        // A new class in each round, so nothing recorded or registered for one case reaches the
        // next.
        ClassKey hostile(NewGuid());
        hostile.SetServer((standin::ProgramDirectory() + c.server).c_str());
        if (c.kind_value)
            hostile.SetText(c.kind_value, c.kind);
        ok(hostile.status() == 0 && root.AddComponent(encoders, file_writer, 1, {{L"Media Format", L"fw"}}) == 0 &&
               root.AddComponent(encoders, hostile.clsid(), 2, {{L"Media Format", L"hostile"}}) == 0 &&
               root.AddComponent(encoders, later_class, 3, {{L"Media Format", L"later"}}) == 0,
           "%s: registration failed", c.what);
        // The limit of 2 s is also part of the expected text for the class that sleeps in DllMain.
        ProbeRun run = RunProbe({L"--explain", L"--json", L"--timeout", L"2"});
        ok(run.exit_code == 5, "%s: exit code %lu: %s", c.what, run.exit_code, run.err.c_str());
        json::Value report = ParseReport(__LINE__, run.out);
        /* The listing met the class first, and ended as its trial does. */
        ExpectField(__LINE__, &report, "encoder.outcome", c.outcome, c.what);
        const json::Value *creation = CreationOf(report, hostile.clsid());
        // Checked on its own, because a broken channel could also cost the probe the identifier of
        // the component it was working on.
        ok(creation != nullptr, "%s: no component with the hostile class's identifier in\n%s", c.what,
           run.out.c_str());
        ExpectField(__LINE__, creation, "outcome", c.outcome, c.what);
        ExpectField(__LINE__, creation, "cause", c.cause, c.what);
        for (const auto &field : c.fields)
            ExpectField(__LINE__, creation, field.first, field.second, c.what);
        const json::Value *detail = creation ? creation->Member("detail") : nullptr;
        ok(detail && json::Show(detail).find(c.detail) != std::string::npos, "%s: a detail without \"%s\": %s",
           c.what, c.detail.c_str(), json::Show(detail).c_str());
        /* Its neighbours keep their verdicts: the walk went on in a new child. */
        ExpectField(__LINE__, CreationOf(report, file_writer), "cause", "created", c.what);
        ExpectField(__LINE__, CreationOf(report, later_class), "cause", "created", c.what);
        // The hostile class is never in the list, not even when its creation may have got some way
        // before the channel broke.
        ExpectField(__LINE__, &report, "encoder.recreated_list", "fw,later", c.what);
        // Leaves the two healthy components in place; they are written again in the next round
        // under the same identifiers.
        root.RemoveComponent(encoders, hostile.clsid());
    }
}

/* A registry library whose property read hangs: the verdict is the reading's, and the component its own. */
static void TestHangingRead()
{
    // Here it is the registry library that hangs while one component is read, so the component has
    // no format and no filter can be blamed. What must survive is its identifier.
    check::context = "hanging read";
    LibraryCopy copy(L"hanging-read", standin::ProgramDirectory() + HANGING_REGISTRY_DLL);
    ok(copy.copied(), "cannot copy the library and the hanging registry library");
    RegistryRoot root(L"probe-hanging-read");
    const GUID hung = NewGuid(), later_class = NewGuid();
    FilterClassRegistration later(later_class, FilterKind::filter);
    // The second component carries an extra property by which the library knows on which read to
    // hang. The others are read normally.
    ok(later.status() == 0 && root.AddComponent(encoders, file_writer, 1, {{L"Media Format", L"fw"}}) == 0 &&
           root.AddComponent(encoders, hung, 2, {{L"Media Format", L"hung"}, {HANGING_REGISTRY_MARK, L"x"}}) == 0 &&
           root.AddComponent(encoders, later_class, 3, {{L"Media Format", L"later"}}) == 0,
       "registration failed");
    // The probe and its child inherit the variable, and the library reads from it which of its
    // calls should hang.
    SetEnvironmentVariableW(HANGING_REGISTRY_VARIABLE, L"read");
    ProbeRun json = RunProbe({L"--explain", L"--json", L"--timeout", L"2", L"--dll", copy.library()});
    ProbeRun text = RunProbe({L"--explain", L"--timeout", L"2", L"--dll", copy.library()});
    // Cleared as soon as both runs are over, as any later probe would inherit it.
    SetEnvironmentVariableW(HANGING_REGISTRY_VARIABLE, NULL);
    ok(json.exit_code == 5 && text.exit_code == 5, "exit codes %lu and %lu: %s", json.exit_code, text.exit_code,
       json.err.c_str());
    json::Value report = ParseReport(__LINE__, json.out);
    // Found by the identifier from the enumeration, which was complete before the read began to
    // hang.
    const json::Value *component = ComponentOf(report, "encoder", hung);
    ok(component != nullptr, "no component with the identifier the enumeration gave in\n%s", json.out.c_str());
    ExpectField(__LINE__, component, "read.outcome", "timed-out");
    ExpectField(__LINE__, component, "Media Format", "null");
    ExpectField(__LINE__, CreationOf(report, file_writer), "cause", "created");
    ExpectField(__LINE__, CreationOf(report, later_class), "cause", "created");
    std::string part = ComponentPart(text.out, hung);
    ok(part.find("not read: reading did not return within 2 s") != std::string::npos,
       "the text of the component whose read hung:\n%s\nin\n%s", part.c_str(), text.out.c_str());
    // The text for a component without an identifier must not be used, since the identifier was
    // known.
    ok(text.out.find("(a component whose properties could not be read)") == std::string::npos,
       "a component without its identifier in\n%s", text.out.c_str());
}

/* The count or the fill call hangs: one hang costs its limit once, with --json and with --explain. */
static void TestHangingEnumeration()
{
    check::context = "hanging enumeration";
    LibraryCopy copy(L"hanging-enumeration", standin::ProgramDirectory() + HANGING_REGISTRY_DLL);
    ok(copy.copied(), "cannot copy the library and the hanging registry library");
    RegistryRoot root(L"probe-hanging-enumeration");
    ok(root.AddComponent(decoders, NewGuid(), 1, {{L"Media Format", L"mp3"}}) == 0 &&
           root.AddComponent(encoders, file_writer, 1, {{L"Media Format", L"fw"}}) == 0,
       "registration failed");
    /* The slack, for starting children under Wine, stays below the limit, so that a second limit fails it. */
    const unsigned timeout = 6;
    // 6 + 5 = 11 s, which is below the 12 s that two limits would take. Waiting for the same hang
    // twice would therefore be noticed.
    const double bound_seconds = timeout + 5;
    // The two calls that make up an enumeration: one for the number of components, one for their
    // identifiers.
    for (const wchar_t *where : {L"count", L"fill"})
    {
        SetEnvironmentVariableW(HANGING_REGISTRY_VARIABLE, where);
        for (bool explain : {false, true})
        {
            const std::wstring limit = std::to_wstring(timeout);
            // With --explain the probe would enumerate the category again by itself. The bound
            // requires that it does not wait a second time for a hang it has already met in the
            // listing.
            ProbeRun run = explain ? RunProbe({L"--json", L"--explain", L"--timeout", limit, L"--dll", copy.library()})
                                   : RunProbe({L"--json", L"--timeout", limit, L"--dll", copy.library()});
            std::string what = Narrow(where) + (explain ? " --explain" : "");
            printf("probe_causes_wine_test: a hang in %s, --timeout %u: %.1f s\n", what.c_str(), timeout, run.seconds);
            ok(run.finished && run.seconds < bound_seconds, "%s: the probe ran %.1f s, bound %.0f s", what.c_str(),
               run.seconds, bound_seconds);
            ok(run.exit_code == 5, "%s: exit code %lu: %s", what.c_str(), run.exit_code, run.err.c_str());
            json::Value report = ParseReport(__LINE__, run.out);
            // The playback category must come through untouched, with its one format, although the
            // same library serves it.
            ExpectField(__LINE__, &report, "playback.outcome", "returned", what.c_str());
            ExpectField(__LINE__, &report, "playback.formats", "(an array of 1)", what.c_str());
            ExpectField(__LINE__, &report, "encoder.outcome", "timed-out", what.c_str());
            // The report says "count" in both rounds, whether it is the count or the fill call
            // that hangs.
            ExpectField(__LINE__, &report, "encoder.timed_out_in", "count", what.c_str());
            if (explain)
            {
                ExpectField(__LINE__, &report, "encoder.enumeration.outcome", "timed-out", what.c_str());
                // The playback side is walked and compared as usual, although the encoder side
                // gave nothing.
                ExpectField(__LINE__, &report, "playback.agrees", "true", what.c_str());
            }
        }
    }
    // Takes the variable away again, so that no probe started later inherits a hang.
    SetEnvironmentVariableW(HANGING_REGISTRY_VARIABLE, NULL);
}

static void TestChannel()
{
    TestHostileFilters();
    TestHangingRead();
    TestHangingEnumeration();
}

// Each of these sets up its own registrations and removes them when it returns, so a failed check
// in one does not stop or change the next.
static void TestWorker()
{
    TestCrashAfterEarlierTrials();
    TestListingCrashWithoutACulprit();
    TestSlowFiltersAreNoHang();
    TestOutputByEveryRoute();
    TestForgedAnswers();
    TestCrashInALaterReading();
    TestObjectThatLies();
    TestChildThatCannotStart();
    TestSlowLibraryLoad();
}

static void TestBoundaries()
{
    TestFiltersThatTalkOrExit();
    TestFaultingRegistryLibrary();
    TestServerPathsAndText();
    TestCrashInProcess();
}

// Runs one group of tests per process, chosen by the first argument. The exit code comes from
// check::Finish after the group is through, so a failed check does not cut the group short.
int main(int argc, char **argv)
{
    // No argument gives an empty name, which fits none of the groups and leads to the usage
    // message.
    std::string which = argc > 1 ? argv[1] : "";
    if (which == "causes")
        TestEveryCause();
    else if (which == "isolate")
        TestCrashingAndHangingFilters();
    else if (which == "boundaries")
        TestBoundaries();
    else if (which == "worker")
        TestWorker();
    else if (which == "effects")
        TestSideEffects();
    else if (which == "overrun")
        TestOverrunningRegistryLibrary();
    else if (which == "channel")
        TestChannel();
    else
    {
        // A missing or unknown name must not pass for a test without failures, so it ends with 2
        // before check::Finish is reached.
        fprintf(stderr, "usage: probe_causes_wine_test causes|isolate|boundaries|worker|effects|overrun|channel\n");
        return 2;
    }
    return check::Finish("probe_causes_wine_test");
}
