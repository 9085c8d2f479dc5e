#pragma once

#include <memory>

#include "remote/RegistryRoot.h"

namespace sandpiper::cli {

// The remote registry connector of the command line.
std::shared_ptr<RemoteConnector> make_cli_connector();

}  // namespace sandpiper::cli
