#include "base/AsciiText.h"

#include <gtest/gtest.h>

namespace sandpiper {
namespace {

// Only A-Z and a-z change case: the bytes of a UTF-8 sequence and the Latin-1 range stay as
// they are whatever the locale, so a name with a Japanese or accented part keeps it.
TEST(AsciiText, FoldsOnlyAsciiLetters) {
    const std::string mixed = "Ab_z\xC3\xA9\xE3\x81\x82@[`{";
    EXPECT_EQ(upper_ascii(mixed), "AB_Z\xC3\xA9\xE3\x81\x82@[`{");
    EXPECT_EQ(lower_ascii(mixed), "ab_z\xC3\xA9\xE3\x81\x82@[`{");
    EXPECT_TRUE(equals_ignoring_ascii_case("SOFTWARE\\Microsoft", "software\\MICROSOFT"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));
    EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
}

TEST(AsciiText, TrimsBlanksAtBothEndsOnly) {
    EXPECT_EQ(trim_ascii(" \t\r\n user name \r\n"), "user name");
    EXPECT_EQ(trim_ascii(" \t "), "");
    EXPECT_EQ(trim_ascii("\vx\f"), "\vx\f");  // only space, tab, CR and LF are blanks
}

}  // namespace
}  // namespace sandpiper
