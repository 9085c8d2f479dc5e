#include "app/gui/LoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sandpiper {

std::optional<LoginUser> parse_login_user(std::string_view typed) {
    const auto backslash = typed.find('\\');
    const auto at = typed.rfind('@');
    LoginUser parsed;
    if (backslash != std::string_view::npos) {
        if (at != std::string_view::npos) return std::nullopt;  // both forms at once
        parsed.domain = typed.substr(0, backslash);
        parsed.user = typed.substr(backslash + 1);
        if (parsed.domain.empty() || parsed.user.find('\\') != std::string::npos)
            return std::nullopt;
    } else if (at != std::string_view::npos) {
        parsed.user = typed.substr(0, at);
        parsed.domain = typed.substr(at + 1);
        if (parsed.domain.empty() || parsed.user.find('@') != std::string::npos)
            return std::nullopt;
    } else {
        parsed.user = typed;
    }
    if (parsed.user.empty()) return std::nullopt;
    return parsed;
}

LoginDialog::LoginDialog(std::string_view host, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Sandpiper"));
    setModal(true);

    auto* intro =
        new QLabel(QStringLiteral("%1 のレジストリを読むアカウント")
                       .arg(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()))),
                   this);
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("user"));
    user_->setPlaceholderText(QStringLiteral("DOMAIN\\user / user@domain"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("hint"));
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("ユーザー"), user_);
    form->addRow(QStringLiteral("パスワード"), password_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(hint_);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(user_, &QLineEdit::textChanged, this, [this] { update_state(); });
    update_state();
}

LoginDialog::~LoginDialog() {
    password_->clear();
}

void LoginDialog::update_state() {
    const bool usable = parse_login_user(user_->text().toStdString()).has_value();
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(usable);
    hint_->setText(usable || user_->text().isEmpty()
                       ? QString()
                       : QStringLiteral("DOMAIN\\user か user@domain の形で入力してください"));
}

std::optional<LoginEntry> LoginDialog::take_entry() {
    const auto parsed = parse_login_user(user_->text().toStdString());
    std::string password = password_->text().toStdString();
    password_->clear();
    if (!parsed) return std::nullopt;
    return LoginEntry{parsed->user, parsed->domain, std::move(password)};
}

std::optional<LoginEntry> LoginDialog::ask(std::string_view host, QWidget* parent) {
    LoginDialog dialog(host, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.take_entry();
}

}  // namespace sandpiper
