#include "app/cli/CliConnector.h"

#include "remote/RegistryService.h"

namespace sandpiper::cli {

std::shared_ptr<RemoteConnector> make_cli_connector() {
    return std::make_shared<NoRemoteConnector>();
}

}  // namespace sandpiper::cli
