#include <gtest/gtest.h>

#include <string>

#include "remote/reach/Reachability.h"

namespace sandpiper {
namespace {

struct AddressCase {
    const char* typed;
    const char* target;
};

TEST(AddressCheck, NormalisesTypedAddresses) {
    const AddressCase cases[] = {
        {"192.168.001.010", "192.168.1.10"},  // leading zeros dropped
        {"10. 0.0.5", "10.0.0.5"},            // blanks around a piece dropped
        {" 7 .8 . 9 . 10 ", "7.8.9.10"},
        {"", "..."},
        {" ", "..."},
        {"pc01", "..."},
        {"12", "...12"},  // no dot: the whole text is the fourth piece
        {"1.2.3", "1.2.."},
        {"1.2.3.40000", "1.2.3."},  // above 32767
        {"32767.-32768.32768.-32769", "32767.-32768.."},
        {"-0.+5.0.1", "0.5.0.1"},
        {"00000000000000000001.0.0.0", "1.0.0.0"},
        {"1.2.3.4.5", "1.2.3."},  // the fourth piece "4.5" is no number
        {"1.2", "1..1.2"},        // the third dot search starts again at position 1
        {"...", "..."},
        {"a.b.c.d", "..."},
        {"1 0.2.3.4", ".2.3.4"},  // a blank inside a piece
        {"1.2.3.9x", "1.2.3."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Address_Check(c.typed), c.target) << "typed \"" << c.typed << "\"";
    }
}

struct LongCase {
    const char* text;
    std::uint32_t bits;
};

TEST(AddressToLong, PutsTheFirstPartInTheLowestByte) {
    const LongCase cases[] = {
        {"192.168.1.10", 0x0A01A8C0U},
        {"255.255.255.255", 0xFFFFFFFFU},
        {"127.0.0.1", 0x0100007FU},
        {"300.0.0.1", 0x0100002CU},  // only the low eight bits of a part
        {"-1.0.0.0", 0x000000FFU},
        {"10. 0.0.5", 0x0500000AU},
        {"1.2.3.4.5", 0x04030201U},  // parts past the fourth are not used
        {"1.2.3", 0U},
        {"1.2.3.", 0U},
        {"a.2.3.4", 0U},
        {"", 0U},
        {"...", 0U},
        {"99999999999.1.1.1", 0U},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(Address_To_Long(c.text)), c.bits)
            << "text \"" << c.text << "\"";
    }
    EXPECT_EQ(Address_To_Long("255.255.255.255"), -1);
}

}  // namespace
}  // namespace sandpiper
