#include <gtest/gtest.h>
#include "pellorvane_internal.h"
TEST(Merge, Smoke) { WCHAR list[512] = {}; MergeFormatValue(list, u"mp3"); EXPECT_EQ(std::u16string(list), u"mp3"); }
