#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "tests/cli/SurveyFolder.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {

// The command line's tests against one private Samba host. `Suite` describes the host in
// `static test::SambaConfig host_config()` and names its folders in `kFolderTag`. The server
// is started once for the suite and stopped after it; each test gets a SurveyFolder of its
// own for the host's first account. A suite's own SetUp calls this one first.
template <typename Suite>
class SambaHostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const test::SambaConfig config = Suite::host_config();
        account_ = config.users.front();
        server_ = test::SambaServer::start(config, start_error_);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ASSERT_NE(server_, nullptr) << start_error_;
        folder_ =
            std::make_unique<SurveyFolder>(Suite::kFolderTag, account_.first, account_.second);
        ASSERT_TRUE(folder_->ready());
    }
    void TearDown() override { folder_.reset(); }

    static inline std::unique_ptr<test::SambaServer> server_;
    static inline std::string start_error_;
    static inline std::pair<std::string, std::string> account_;
    std::unique_ptr<SurveyFolder> folder_;
};

}  // namespace sandpiper::testing
