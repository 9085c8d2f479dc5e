#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/network/Inventory.h"
#include "tests/e2e/network/OfficeNetwork.h"

namespace sandpiper::e2e {

// A test on the office network. SetUp gets the network, or fails the test with the reason
// it could not be started; a fixture's own SetUp calls it first.
class OfficeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        network_ = OfficeNetwork::get(error);
        ASSERT_NE(network_, nullptr) << error;
    }

    // The running test's name, which names the database of its own.
    static std::string test_name() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // A new inventory file "<tag>-<test name>.db" in the network's folder, made by init-db;
    // null, with `error` saying why, when it could not be made.
    std::unique_ptr<Inventory> new_inventory(const std::string& tag, std::string& error) const {
        const std::string path = network_->folder() + "/" + tag + "-" + test_name() + ".db";
        if (!Inventory::create(path, network_->credentials_file(), error)) return nullptr;
        return std::make_unique<Inventory>(path);
    }

    OfficeNetwork* network_ = nullptr;
};

}  // namespace sandpiper::e2e
