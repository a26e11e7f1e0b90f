/*
 * The stand-in registry library's own contract, which every Pellorvane test
 * under Wine builds on: enumeration order, capacity and fill limits,
 * injected failures, value types and the no-truncation rule.
 */
#include "qxintrfu.h"
#include "standin_registration.h"
#include "wine_check.h"

#include <vector>

using standin::RegistryRoot;

static const wchar_t category[] = L"CATEGORY_Test_Unicode";

// Only Data1 differs between these GUIDs, so a test can name a component by one small number and
// messages can print just that.
static GUID MakeGuid(unsigned long data1)
{
    GUID guid = {data1, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78}};
    return guid;
}

// A capacity of 0 means "as many as the count call reports"; any other value is passed on even
// when more components exist. The caller's line goes to ok_at so that a failure points at the test
// step and not at this helper.
static std::vector<GUID> Enumerate(int line, const wchar_t *name, UINT32 capacity)
{
    UINT32 count = 0xdead;
    LONG result = QXEnumComponents(name, NULL, &count);
    ok_at(line, result == 0, "count call returned %#lx", result);
    // For an empty category the vector has no elements, so the fill call gets a capacity of 0 and
    // a data() pointer that may be null, and must still return 0.
    std::vector<GUID> identifiers(capacity ? capacity : count);
    UINT32 filled = static_cast<UINT32>(identifiers.size());
    result = QXEnumComponents(name, identifiers.data(), &filled);
    ok_at(line, result == 0, "fill call returned %#lx", result);
    ok_at(line, filled <= identifiers.size(), "filled %u of %zu", filled, identifiers.size());
    // Drops the unused tail, so the size the caller sees is the number the fill call reported.
    identifiers.resize(filled);
    return identifiers;
}

// Sizes are compared first, which is the only check that catches surplus components; the loop then
// compares position by position.
static void ExpectOrder(int line, const std::vector<GUID> &seen, std::initializer_list<unsigned long> expected)
{
    std::string text;
    for (const GUID &guid : seen)
        text += std::to_string(guid.Data1) + " ";
    ok_at(line, seen.size() == expected.size(), "got %zu components (%s), expected %zu", seen.size(), text.c_str(),
          expected.size());
    size_t i = 0;
    for (unsigned long data1 : expected)
    {
        // A list that came back too short has already failed the size check; this guard keeps the
        // loop from reading past its end.
        if (i < seen.size())
            ok_at(line, IsEqualGUID(seen[i], MakeGuid(data1)), "component %zu is %s, expected %lu", i, text.c_str(),
                  data1);
        ++i;
    }
}

static void TestEnumerationOrder()
{
    check::context = "order";
    RegistryRoot root(L"standin-order");
    /* Registered out of order; 5 has no order value, 6 and 7 tie. */
    ok(root.AddComponent(category, MakeGuid(3), 30) == 0, "registration failed");
    ok(root.AddComponent(category, MakeGuid(1), 10) == 0, "registration failed");
    // Writing a property is enough to create component 5, and leaves it without an order value.
    ok(root.SetText(category, MakeGuid(5), L"Media Format", L"x") == 0, "registration failed");
    ok(root.AddComponent(category, MakeGuid(7), 20) == 0, "registration failed");
    ok(root.AddComponent(category, MakeGuid(6), 20) == 0, "registration failed");
    // The key name is no GUID, yet its order value 0 is below component 1's 10. Were it counted,
    // it would come first in the lists below.
    ok(standin::WriteDword(HKEY_CURRENT_USER, root.CategoryKey(category) + L"\\not a guid", QXSTANDIN_ORDER_VALUE,
                           0) == 0,
       "registration failed");

    // By order value: 1 (10), 6 and 7 (20 each), 3 (30), then 5, which has none. 7 was registered
    // before 6, so registration order does not settle the tie.
    ExpectOrder(__LINE__, Enumerate(__LINE__, category, 0), {1, 6, 7, 3, 5});
    /* The fill call honours the capacity it is given. */
    ExpectOrder(__LINE__, Enumerate(__LINE__, category, 2), {1, 6});
    /* And the fill limit, as if components had gone after the count call. */
    ok(root.SetFillLimit(category, 3) == 0, "registration failed");
    ExpectOrder(__LINE__, Enumerate(__LINE__, category, 0), {1, 6, 7});
    // With both limits in force the smaller one wins: capacity 2 against a fill limit of 3.
    ExpectOrder(__LINE__, Enumerate(__LINE__, category, 2), {1, 6});
    // This lifts the fill limit too; otherwise the next list would stop after three of its four
    // components.
    ok(root.ClearFailures(category) == 0, "clearing failed");
    root.RemoveComponent(category, MakeGuid(6));
    ExpectOrder(__LINE__, Enumerate(__LINE__, category, 0), {1, 7, 3, 5});

    /* Unknown categories, and a root with nothing registered, are empty. */
    ExpectOrder(__LINE__, Enumerate(__LINE__, L"CATEGORY_Unknown_Unicode", 0), {});
    // The first root still exists and holds components in this category, so an empty list shows
    // that calls now read the newer root.
    RegistryRoot empty(L"standin-empty");
    ExpectOrder(__LINE__, Enumerate(__LINE__, category, 0), {});
}

static void TestInjectedFailures()
{
    check::context = "failures";
    RegistryRoot root(L"standin-failures");
    ok(root.AddComponent(category, MakeGuid(1), 1) == 0, "registration failed");
    static const struct
    {
        // Codes are stored as DWORD and come back as LONG with the same bits, so 0xffffffff is
        // expected as -1.
        DWORD count_result, fill_result;
        LONG expected_count_call, expected_fill_call;
    } cases[] = {
        {0x51580042, 0, 0x51580042, 0},
        {0, 0x51580043, 0, 0x51580043},
        {0x80004005, 7, static_cast<LONG>(0x80004005), 7},
        {0xffffffff, 0, -1, 0},
    };
    for (const auto &c : cases)
    {
        // Both codes are set in each round, zeros included, so none carries over: row two's 0
        // replaces row one's 0x51580042.
        root.SetCountResult(category, c.count_result);
        root.SetFillResult(category, c.fill_result);
        // The real count is 1, so a 99 that survives shows that a failing count call left the
        // variable alone.
        UINT32 count = 99;
        LONG result = QXEnumComponents(category, NULL, &count);
        ok(result == c.expected_count_call, "count call returned %#lx, expected %#lx", result, c.expected_count_call);
        ok(count == (result ? 99u : 1u), "count is %u after result %#lx", count, result);
        GUID identifier = MakeGuid(0xaaaa);
        count = 1;
        // The non-null buffer makes this a fill call, which must ignore a code injected for the
        // count call, as row one expects.
        result = QXEnumComponents(category, &identifier, &count);
        ok(result == c.expected_fill_call, "fill call returned %#lx, expected %#lx", result, c.expected_fill_call);
        ok(IsEqualGUID(identifier, MakeGuid(result ? 0xaaaa : 1)), "identifier %lx after result %#lx",
           identifier.Data1, result);
    }

    /* Bad arguments and a malformed root are the stand-in's own codes. */
    UINT32 count = 0;
    LONG result = QXEnumComponents(NULL, NULL, &count);
    ok(result == QXSTANDIN_E_INVALID_ARGUMENT, "null category gave %#lx", result);
    // The last row's count failure is still injected here, so the argument check has to come
    // before it.
    result = QXEnumComponents(category, NULL, NULL);
    ok(result == QXSTANDIN_E_INVALID_ARGUMENT, "null count gave %#lx", result);
    // The variable holds for the whole process, so this step comes last: later calls would no
    // longer reach the components registered above.
    SetEnvironmentVariableW(QXSTANDIN_ROOT_VARIABLE, L"HKCR\\Software\\Nowhere");
    result = QXEnumComponents(category, NULL, &count);
    ok(result == QXSTANDIN_E_BAD_ROOT, "root in HKCR gave %#lx", result);
}

static void TestPropertyReads()
{
    check::context = "properties";
    RegistryRoot root(L"standin-properties");
    const GUID component = MakeGuid(1);
    ok(root.AddComponent(category, component, 1, {{L"Media Format", L"mp3,wma"}}) == 0, "registration failed");
    const DWORD number = 42;
    const ULONGLONG number64 = 42;
    const BYTE bytes[3] = {1, 2, 3};
    // Three characters and no NUL, 6 bytes in all. The read must add the terminator and report 8.
    const wchar_t unterminated[3] = {'w', 'a', 'v'};
    // The literal's own NUL follows the two written out, giving the double terminator that
    // REG_MULTI_SZ needs: 9 characters, 18 bytes.
    const wchar_t list[] = L"mp3\0wav\0";
    const wchar_t expandable[] = L"%TEMP%";
    root.SetValue(category, component, L"Number", REG_DWORD, &number, sizeof(number));
    root.SetValue(category, component, L"Number64", REG_QWORD, &number64, sizeof(number64));
    root.SetValue(category, component, L"Bytes", REG_BINARY, bytes, sizeof(bytes));
    root.SetValue(category, component, L"Unterminated", REG_SZ, unterminated, sizeof(unterminated));
    root.SetValue(category, component, L"List", REG_MULTI_SZ, list, sizeof(list));
    root.SetValue(category, component, L"Expandable", REG_EXPAND_SZ, expandable, sizeof(expandable));
    // Zero bytes are stored, not even a NUL; the read must still yield an empty string of 2 bytes.
    root.SetValue(category, component, L"Empty", REG_SZ, L"", 0);
    root.SetValue(category, component, L"None", REG_NONE, NULL, 0);

    static const struct
    {
        const wchar_t *property;
        // Capacity passed to the call, in bytes. "mp3,wma" takes 7 characters and a NUL, so 16 is
        // just enough and 15 is too small. "Unterminated" fails at 6 although its stored bytes
        // would fit, because the added NUL counts.
        UINT32 size;
        LONG result;
        LONG type;
        // Bytes written, or bytes needed when the buffer is too small. In the rows without a
        // property, 0xdead and type -1 are the starting values, which the call must leave alone.
        UINT32 written;
        const wchar_t *text; /* expected start of the buffer, for texts */
    } cases[] = {
        {L"Media Format", 1024, 0, QXSTANDIN_TYPE_TEXT, 16, L"mp3,wma"},
        {L"Media Format", 16, 0, QXSTANDIN_TYPE_TEXT, 16, L"mp3,wma"},
        {L"Media Format", 15, QXSTANDIN_E_BUFFER_TOO_SMALL, QXSTANDIN_TYPE_TEXT, 16, NULL},
        {L"Unterminated", 1024, 0, QXSTANDIN_TYPE_TEXT, 8, L"wav"},
        {L"Unterminated", 6, QXSTANDIN_E_BUFFER_TOO_SMALL, QXSTANDIN_TYPE_TEXT, 8, NULL},
        {L"Empty", 1024, 0, QXSTANDIN_TYPE_TEXT, 2, L""},
        {L"Number", 1024, 0, QXSTANDIN_TYPE_NUMBER, 4, NULL},
        {L"Number64", 1024, 0, QXSTANDIN_TYPE_NUMBER64, 8, NULL},
        {L"Bytes", 1024, 0, QXSTANDIN_TYPE_BYTES, 3, NULL},
        {L"List", 1024, 0, QXSTANDIN_TYPE_TEXT_LIST, sizeof(list), L"mp3"},
        {L"Expandable", 1024, 0, QXSTANDIN_TYPE_EXPANDABLE_TEXT, sizeof(expandable), L"%TEMP%"},
        {L"None", 1024, 0, QXSTANDIN_TYPE_OTHER, 0, NULL},
        {L"Media Format Ex", 1024, QXSTANDIN_E_NO_PROPERTY, -1, 0xdead, NULL},
        {L"media format", 1024, 0, QXSTANDIN_TYPE_TEXT, 16, L"mp3,wma"}, /* registry names fold case */
        {QXSTANDIN_ORDER_VALUE, 1024, QXSTANDIN_E_NO_PROPERTY, -1, 0xdead, NULL},
    };
    for (const auto &c : cases)
    {
        BYTE buffer[1024];
        // The pattern shows up stray writes, both on failure and past the reported size.
        memset(buffer, 0xcc, sizeof(buffer));
        tagQXVALUETYPE type = static_cast<tagQXVALUETYPE>(-1);
        UINT32 written = 0xdead;
        LONG result = QXRetrieveComponentPropertyValue(component, c.property, &type, buffer, c.size, &written);
        std::string name = check::Text(c.property);
        ok(result == c.result, "%s: result %#lx, expected %#lx", name.c_str(), result, c.result);
        ok(type == c.type, "%s: type %ld, expected %ld", name.c_str(), static_cast<LONG>(type), c.type);
        ok(written == c.written, "%s: written %u, expected %u", name.c_str(), written, c.written);
        // wcscmp stops at the first NUL, so for "List" only its first entry is compared.
        if (c.text)
            ok(!wcscmp(reinterpret_cast<wchar_t *>(buffer), c.text), "%s: buffer holds %s", name.c_str(),
               check::Text(reinterpret_cast<wchar_t *>(buffer)).c_str());
        // On success the first byte after the value must keep the pattern, byte 16 for "mp3,wma".
        // The size comparison avoids an index past the buffer when a value fills it.
        if (result != 0)
            ok(buffer[0] == 0xcc, "%s: buffer written on failure", name.c_str());
        else
            ok(c.written == sizeof(buffer) || buffer[c.written] == 0xcc, "%s: wrote beyond %u bytes", name.c_str(),
               c.written);
    }

    tagQXVALUETYPE type;
    UINT32 written;
    BYTE buffer[16];
    LONG result = QXRetrieveComponentPropertyValue(MakeGuid(2), L"Media Format", &type, buffer, 16, &written);
    ok(result == QXSTANDIN_E_NO_COMPONENT, "unknown component gave %#lx", result);
    // A null buffer is accepted with size 0, as a way to ask for the size; with size 16, below, it
    // is an invalid argument.
    result = QXRetrieveComponentPropertyValue(component, L"Media Format", &type, NULL, 0, &written);
    ok(result == QXSTANDIN_E_BUFFER_TOO_SMALL && written == 16, "size query gave %#lx, %u bytes", result, written);
    result = QXRetrieveComponentPropertyValue(component, L"Media Format", NULL, buffer, 16, &written);
    ok(result == QXSTANDIN_E_INVALID_ARGUMENT, "null type gave %#lx", result);
    result = QXRetrieveComponentPropertyValue(component, L"Media Format", &type, NULL, 16, &written);
    ok(result == QXSTANDIN_E_INVALID_ARGUMENT, "null buffer gave %#lx", result);

    /* A component is found in whichever category holds it. */
    const GUID encoder = MakeGuid(3);
    ok(root.AddComponent(standin::encoder_category, encoder, 1, {{L"Media Format", L"wav"}}) == 0,
       "registration failed");
    // The call takes no category, so the GUID alone must lead to the encoder entry.
    result = QXRetrieveComponentPropertyValue(encoder, L"Media Format", &type, buffer, 16, &written);
    ok(result == 0 && !wcscmp(reinterpret_cast<wchar_t *>(buffer), L"wav"), "encoder property gave %#lx", result);
}

int main()
{
    TestEnumerationOrder();
    TestInjectedFailures();
    TestPropertyReads();
    return check::Finish("qxintrfu_standin_test");
}
