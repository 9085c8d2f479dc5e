#include "app/cli/CliConnector.h"

#include "app/cli/TerminalPrompt.h"

namespace sandpiper::cli {

std::optional<smb::Credentials> ask_credentials_on_terminal() {
    auto user = ask_on_terminal("Account for the remote registries (DOMAIN\\user): ", true);
    if (!user || user->empty()) return std::nullopt;
    auto password = ask_on_terminal("Password: ", false);
    if (!password) return std::nullopt;
    smb::Credentials account;
    account.user = std::move(*user);
    account.password = std::move(*password);
    return smb::split_user_domain(std::move(account));
}

std::shared_ptr<smb::SmbConnector> make_cli_connector() {
    return smb::make_smb_connector(ask_credentials_on_terminal);
}

}  // namespace sandpiper::cli
