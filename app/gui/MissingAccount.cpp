#include "app/gui/MissingAccount.h"

#include <utility>

#include "app/Messages.h"

namespace sandpiper {

std::string missing_account_text(std::string_view path) {
    std::string text = "資格情報ファイル ";
    text += path;
    text +=
        " が見つからず、ログイン画面でもアカウントが入力されませんでした。\n"
        "調査に使う管理者アカウントを次の2行でこのファイルに書き、"
        "本人だけが読み書きできるようにしてください（chmod 600 ";
    text += path;
    text +=
        "）。\n\n"
        "username = ドメイン\\ユーザー名\n"
        "password = パスワード\n\n"
        "ファイルがないうちは、次の検索でもう一度ログイン画面が開きます。";
    return text;
}

void explain_missing_account(Form1& form, std::function<std::string()> missing_file) {
    form.set_message_follow_up([missing_file = std::move(missing_file)](std::string_view shown) {
        if (shown != kNoRightsMessage) return std::string();
        const std::string path = missing_file();
        return path.empty() ? std::string() : missing_account_text(path);
    });
}

}  // namespace sandpiper
