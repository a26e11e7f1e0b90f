/*
 * Checks that a path ends in .reg and makes the matching .lists path from it. Both functions use
 * the same test, so a path accepted while parsing also converts when given the same capacity.
 */
#include "options/probe_scenario_path.h"
#include "text/probe_text.h"

bool IsScenarioPath(LPCWSTR reg_path, size_t capacity)
{
    size_t length = TextLength(reg_path);
    static const char ending[] = ".reg";
    static const char lists[] = ".lists";
    // sizeof lists counts the terminator: "a.reg" needs 1 + 7 = 8 units for "a.lists". Testing the
    // length first keeps the subtraction from wrapping.
    if (length < 4 || length - 4 + sizeof lists > capacity)
        return false;
    for (size_t i = 0; i < 4; ++i)
    {
        WCHAR unit = reg_path[length - 4 + i];
        if (unit >= 'A' && unit <= 'Z')
            unit = static_cast<WCHAR>(unit - 'A' + 'a');
        if (unit != static_cast<WCHAR>(ending[i]))
            return false;
    }
    return true;
}

bool ScenarioListsPath(LPCWSTR reg_path, WCHAR *lists_path, size_t capacity)
{
    if (!IsScenarioPath(reg_path, capacity))
        return false;
    static const char lists[] = ".lists";
    size_t length = TextLength(reg_path);
    for (size_t i = 0; i < length - 4; ++i)
        lists_path[i] = reg_path[i];
    for (size_t i = 0; i < sizeof lists; ++i)
        lists_path[length - 4 + i] = static_cast<WCHAR>(lists[i]);
    return true;
}
