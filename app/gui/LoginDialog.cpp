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

LoginDialog::LoginDialog(const smb::AskContext& context, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LoginDialog"));
    const QString host = QString::fromStdString(context.host);
    setWindowTitle(QStringLiteral("ログイン - %1").arg(host));
    setModal(true);

    refused_ = new QLabel(QStringLiteral("パスワードが違います"), this);
    refused_->setObjectName(QStringLiteral("refused"));
    refused_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    refused_->setVisible(context.refused);
    auto* intro = new QLabel(
        QStringLiteral("%1 のレジストリを読むアカウントを入力してください").arg(host), this);
    intro->setObjectName(QStringLiteral("intro"));
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("user"));
    user_->setPlaceholderText(QStringLiteral("DOMAIN\\user / user@domain"));
    user_->setText(QString::fromStdString(context.user));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("hint"));
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("接続"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("ユーザー"), user_);
    form->addRow(QStringLiteral("パスワード"), password_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(refused_);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(hint_);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(user_, &QLineEdit::textChanged, this, [this] { update_state(); });
    update_state();
    // The name is offered again after a refusal; the password is what to retype.
    if (!context.user.empty()) password_->setFocus();
}

LoginDialog::~LoginDialog() {
    // A cancelled dialog may still hold what was typed.
    take_password_hash();
}

void LoginDialog::update_state() {
    const bool usable = parse_login_user(user_->text().toStdString()).has_value();
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(usable);
    hint_->setText(usable || user_->text().isEmpty()
                       ? QString()
                       : QStringLiteral("DOMAIN\\user か user@domain の形で入力してください"));
}

smb::NtHash LoginDialog::take_password_hash() {
    QString typed = password_->text();
    password_->clear();
    const smb::NtHash hash = smb::nt_hash_utf16(
        {reinterpret_cast<const char16_t*>(typed.utf16()), static_cast<std::size_t>(typed.size())});
    // Once the field has let go of this text it is ours alone, and is wiped in place rather
    // than copied first.
    if (typed.isDetached())
        smb::wipe(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    return hash;
}

std::optional<LoginEntry> LoginDialog::take_entry() {
    const auto parsed = parse_login_user(user_->text().toStdString());
    const smb::NtHash hash = take_password_hash();
    if (!parsed) return std::nullopt;
    return LoginEntry{parsed->user, parsed->domain, hash};
}

std::optional<LoginEntry> LoginDialog::ask(const smb::AskContext& context, QWidget* parent) {
    LoginDialog dialog(context, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.take_entry();
}

}  // namespace sandpiper
