// The tests run inside the office network's own namespaces.

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/network/OfficeNetwork.h"
#include "tests/e2e/network/PrivateNetwork.h"

namespace {

// Without root there are no namespaces to build the network in: every test skips, saying why.
class NeedsRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        GTEST_SKIP() << "needs root: the office network is made of network namespaces, with "
                        "smbd and nmbd on their own ports";
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        ::testing::InitGoogleTest(&argc, argv);
        ::testing::AddGlobalTestEnvironment(new NeedsRoot);
        // CTest reports the program as skipped on this status (SKIP_RETURN_CODE).
        return RUN_ALL_TESTS() == 0 ? 77 : 1;
    }
    return sandpiper::e2e::run_in_private_network("e2e_tests", [&] {
        ::testing::InitGoogleTest(&argc, argv);
        const int result = RUN_ALL_TESTS();
        sandpiper::e2e::OfficeNetwork::shut_down();
        return result;
    });
}
