#pragma once

#include <cstddef>
#include <string_view>

namespace sandpiper {

// The texts the runs show, word for word.
inline constexpr std::string_view kNotReachableMessage =
    "電源が入っていないか、通信ができない状況です";
inline constexpr std::string_view kNotWindowsMessage =
    "対象はWINDOWSのパソコンではありませんでした。";
inline constexpr std::string_view kNoRightsMessage =
    "ドメインのadminユーザーが削除されているか、または実行権限がありません";
inline constexpr std::string_view kBatchDoneMessage = "データ作成完了";
// The batch's word when hosts that answered could not be stored: the count and why.
inline constexpr std::string_view kUnstoredCountSuffix = " 台のデータを保存できませんでした";
inline constexpr std::string_view kUnstoredRefused = "ログオンまたはアクセスの拒否";
inline constexpr std::string_view kUnstoredBroken = "通信の切断";
inline constexpr std::string_view kUnstoredWriteFailed = "データベースに書き込めません";
inline constexpr std::string_view kUnstoredNotReached = "処理の中断";
// Then the PCs themselves, the first ten by address, and how many more past those.
inline constexpr std::size_t kUnstoredHostsNamed = 10;
inline constexpr std::string_view kUnstoredHostsLead = "：";
inline constexpr std::string_view kUnstoredHostsSeparator = "、";
inline constexpr std::string_view kUnstoredMorePrefix = " ほか ";
inline constexpr std::string_view kUnstoredMoreSuffix = " 台";
// The database cannot serve the batch or the flag reset at all; the reason follows in
// parentheses.
inline constexpr std::string_view kDatabaseUnusableMessage = "データベースを使用できません";
inline constexpr std::string_view kDatabaseMissing = "ファイルがありません";
inline constexpr std::string_view kDatabaseNoTables = "調査用の表がありません";
inline constexpr std::string_view kDatabaseReadOnly = "書き込みできません";
inline constexpr std::string_view kDatabaseNotADatabase = "データベースではありません";
inline constexpr std::string_view kDatabaseLocked = "他のプログラムが使用中です";
inline constexpr std::string_view kDatabaseDamaged = "ファイルが壊れています";
// The flag reset asks before it ends the cycle, and says so when it could not.
inline constexpr std::string_view kFlagResetQuestion =
    "フラグリセットを実行すると、今回の調査結果は履歴（Application_History）に移され、"
    "すべてのパソコンが未調査に戻ります。よろしいですか？";
inline constexpr std::string_view kFlagResetFailedMessage = "フラグリセットできませんでした";
// Shown in the user box when this computer has nobody logged on.
inline constexpr std::string_view kLoggedOffText = "STATUS LOGOFF";
// The copy button's one message, when the clipboard refuses the summary.
inline constexpr std::string_view kClipboardFailedMessage =
    "クリップボードにコピーできませんでした";

}  // namespace sandpiper
