#include <gtest/gtest.h>

#include "tests/support/domain/SambaDomain.h"

namespace {
// The domain is brought up by the first case that needs it and stopped once, at the end.
class DomainEnvironment final : public ::testing::Environment {
  public:
    void TearDown() override { sandpiper::test::SambaDomain::shut_down(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DomainEnvironment);
}  // namespace
