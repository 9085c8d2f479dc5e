#include "remote/NetbiosName.h"

#include <gtest/gtest.h>

#include <string>

namespace sandpiper {
namespace {

std::string encoded(const NetbiosName& name) {
    ByteWriter w;
    put_encoded_name(w, name);
    const Bytes b = w.take();
    return std::string(b.begin(), b.end());
}

// RFC 1001 14.1's own example: "FRED" padded with blanks, the type byte a blank as well.
TEST(NetbiosName, FirstLevelEncodingMatchesTheRfcExample) {
    EXPECT_EQ(encoded(padded_netbios_name("fred", 0x20)),
              std::string("\x20"
                          "EGFCEFEECACACACACACACACACACACACA") +
                  std::string(1, '\0'));
}

TEST(NetbiosName, KeepsFifteenCharactersThenTheType) {
    const NetbiosName name = padded_netbios_name("workstation-abcdef", 0x00);
    EXPECT_EQ(std::string(name.begin(), name.begin() + 15), "WORKSTATION-ABC");
    EXPECT_EQ(name[15], 0x00);
    // The type's half-bytes are the last two letters before the empty scope.
    EXPECT_EQ(encoded(name).substr(31, 3), std::string("AA") + std::string(1, '\0'));
}

}  // namespace
}  // namespace sandpiper
