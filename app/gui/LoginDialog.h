#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <string_view>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace sandpiper {

// The operator's account for the remote registries, as typed into the login dialog.
struct LoginEntry {
    std::string user;    // the account name alone
    std::string domain;  // empty when none was typed
    std::string password;
};

struct LoginUser {
    std::string user;
    std::string domain;
};

// "DOMAIN\user", "user@domain" or a bare "user"; empty for anything else (no name, an
// empty domain, a second separator).
std::optional<LoginUser> parse_login_user(std::string_view typed);

// Asks for the account once: user and masked password, OK and Cancel. The password is
// handed back and wiped from the dialog, never shown or written anywhere.
class LoginDialog : public QDialog {
  public:
    explicit LoginDialog(std::string_view host, QWidget* parent = nullptr);
    ~LoginDialog() override;

    // Shows the dialog modally; empty when the operator cancels.
    static std::optional<LoginEntry> ask(std::string_view host, QWidget* parent = nullptr);

    // What the fields hold now, when it is a usable account; reading it wipes the password
    // field.
    std::optional<LoginEntry> take_entry();

    QLineEdit* user_field() const { return user_; }
    QLineEdit* password_field() const { return password_; }
    QDialogButtonBox* buttons() const { return buttons_; }

  private:
    void update_state();

    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* hint_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace sandpiper
