#pragma once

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
// Shown in the user box when this computer has nobody logged on.
inline constexpr std::string_view kLoggedOffText = "STATUS LOGOFF";
// The copy button's one message, when the clipboard refuses the summary.
inline constexpr std::string_view kClipboardFailedMessage =
    "クリップボードにコピーできませんでした";

}  // namespace sandpiper
