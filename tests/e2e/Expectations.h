#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/network/Inventory.h"
#include "tests/e2e/network/OfficeNetwork.h"
#include "tests/e2e/network/PcDescription.h"

namespace sandpiper::e2e {

inline constexpr const char* kNotReachable = "電源が入っていないか、通信ができない状況です";
inline constexpr const char* kNotWindows = "対象はWINDOWSのパソコンではありませんでした。";
inline constexpr const char* kNoAccess =
    "ドメインのadminユーザーが削除されているか、または実行権限がありません";
inline constexpr const char* kBatchDone = "データ作成完了";

// The name and position the directory gives for a user: one blank each when it has none.
struct Person {
    std::string name = " ", position = " ";
};
Person directory_entry(const std::string& user);

// The summary `survey ADDRESS` prints for a PC that answers everything.
std::string expected_summary(const OfficeNetwork& network, const Pc& pc);
// The summary of a survey that ended before any fact was kept.
std::string blank_summary(const std::string& address);

// The Application_Table rows of one batch listing of the PC.
std::vector<Row> expected_program_rows(const Pc& pc);

// The System_Information row of a surveyed PC, as host_rows() reads it.
Row expected_host_row(const OfficeNetwork& network, const Pc& pc);

// Whether a batch stores the PC: a Windows PC, or one whose Uninstall key is empty.
bool answers(const Pc& pc);
// The System_Information row of a PC that a batch left as the office's database has it, with
// what an earlier cycle stored.
Row untouched_row(const Pc& pc);

// The variables every run of sandpiper-cli gets.
std::map<std::string, std::string> cli_env(const OfficeNetwork& network,
                                           const std::string& database);

// Lines of a text, without their ends (LF or CR LF).
std::vector<std::string> lines(const std::string& text);

}  // namespace sandpiper::e2e
