#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/gui/Form1.h"

namespace sandpiper {

// The box that follows the fixed "no rights" message when no account was to be had: no
// credentials file at `path`, and none typed into the login dialog. It names the file and
// says how to make it, which the fixed message, pointing at the account's rights, does not.
std::string missing_account_text(std::string_view path);

// Makes `form` show that box after the fixed message whenever `missing_file` names the
// credentials file that was looked for and not found.
void explain_missing_account(Form1& form, std::function<std::string()> missing_file);

}  // namespace sandpiper
