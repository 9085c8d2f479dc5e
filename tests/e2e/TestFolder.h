#pragma once

#include <string>

namespace sandpiper::e2e {

// The run's own temporary folder, made before the tests start and removed after they end,
// also when the test process dies.
const std::string& test_folder();

}  // namespace sandpiper::e2e
