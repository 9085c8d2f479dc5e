// The tests run inside the office network's own namespaces.

#include <gtest/gtest.h>

#include "tests/e2e/network/OfficeNetwork.h"
#include "tests/e2e/network/PrivateNetwork.h"

int main(int argc, char** argv) {
    return sandpiper::e2e::run_in_private_network("e2e_tests", [&] {
        ::testing::InitGoogleTest(&argc, argv);
        const int result = RUN_ALL_TESTS();
        sandpiper::e2e::OfficeNetwork::shut_down();
        return result;
    });
}
