/* Shared fixture of the unit tests: a fresh fake world per test. */
#ifndef PELLORVANE_LISTING_FIXTURE_H
#define PELLORVANE_LISTING_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "fake_platform.h"
#include "pellorvane.h"

inline void PrintTo(const GUID &id, std::ostream *out)
{
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                  id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    *out << text;
}

typedef LONG(__cdecl *ListingFunction)(LPWSTR *formats);

struct Outcome {
    LONG result;
    bool written;        /* the out-parameter was changed */
    std::u16string list; /* its text, when written */
};

/* Calls a listing with a sentinel in the out-parameter and frees what it returns. */
inline Outcome CallListing(ListingFunction listing)
{
    WCHAR sentinel[] = u"untouched";
    LPWSTR formats = sentinel;
    Outcome outcome = {listing(&formats), formats != sentinel, {}};
    if (outcome.written)
    {
        outcome.list = formats;
        CoTaskMemFree(formats);
    }
    return outcome;
}

class FakeWorldTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { fake::Reset(); }

    static fake::World &World() { return fake::world(); }

    /* A fresh world for one case of a table: empty but for the category named. */
    static fake::Category &FreshWorld(const std::u16string &category)
    {
        fake::Reset();
        return fake::AddCategory(category);
    }

    /* A fresh world for one case of a table, holding the registry and COM saved before the cases. */
    static void FreshWorld(const fake::Registry &registry, const fake::Com &com)
    {
        fake::Reset();
        World().registry = registry;
        World().com = com;
    }

    static fake::Component &AddComponent(fake::Category &category, uint32_t n,
                                         std::initializer_list<fake::Property> properties)
    {
        category.components.push_back(fake::Component{fake::Id(n), properties});
        return category.components.back();
    }
};

#endif
