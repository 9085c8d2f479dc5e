#include "app/FactTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/SurveyResult.h"
#include "base/AsciiText.h"
#include "db/Inventory.h"
#include "probes/Probes.h"
#include "registry/MemoryRegistry.h"
#include "remote/RegistryService.h"
#include "tests/app/RunsHarness.h"
#include "tests/support/ForwardingRegistry.h"

namespace sandpiper::testing {
namespace {

std::string folded_path(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// The registry calls a probe makes, passed on to `inner`: every key it opens below the root
// and every value it reads, by the key's path.
class RecordingRegistry final : public test::ForwardingRegistry {
  public:
    using ForwardingRegistry::ForwardingRegistry;

    Status RegOpenKeyExA(HKEY key, std::string_view sub_key, std::uint32_t options,
                         std::uint32_t sam, HKEY& result) override {
        // The probes open their keys from the root; an open that fails costs its round trip
        // all the same.
        opened.insert(folded_path(sub_key));
        const Status status = inner_.RegOpenKeyExA(key, sub_key, options, sam, result);
        if (status == win32::ERROR_SUCCESS) paths_[result] = folded_path(sub_key);
        return status;
    }
    Status RegQueryValueExA(HKEY key, std::string_view value_name, std::uint32_t capacity,
                            RegValue& value) override {
        if (const auto it = paths_.find(key); it != paths_.end())
            read.emplace(it->second, folded_path(value_name));
        return inner_.RegQueryValueExA(key, value_name, capacity, value);
    }
    Status RegCloseKey(HKEY key) override {
        paths_.erase(key);
        return inner_.RegCloseKey(key);
    }

    std::set<std::string> opened;
    std::set<std::pair<std::string, std::string>> read;

  private:
    std::map<HKEY, std::string> paths_;
};

// A host with every value the probes look for, from which each case takes some away so
// that every branch of the probes is taken.
void fill_every_probe_value(MemoryRegistry& host) {
    host.set_dword(keys::kProcessor, "~MHz", 2400);
    host.set_binary(keys::kPhysicalMemory, ".Translated", std::string(40, '\0'));
    host.set_string(keys::kFirstDisk, "Identifier", "DISK");
    host.set_string(keys::kOemInfo, "WbemOem", "Maker");
    host.set_string(keys::kOemInfo, "IniOem", "Ini Maker");
    host.set_string(keys::kOemInfo, "WbemProduct", "Model");
    host.set_string(keys::kBios, "SystemManufacturer", "Bios Maker");
    host.set_string(keys::kBios, "SystemProductName", "Bios Model");
    host.set_string(keys::kWindowsVersion, "ProductName", "Windows 10 Pro");
    host.set_string(keys::kWindowsVersion, "CurrentVersion", "6.3");
    host.set_string(keys::kWindowsVersion, "CurrentBuildNumber", "19045");
    host.set_string(keys::kWindowsVersion, "CSDVersion", "");
    host.set_string(keys::kWinlogon, "DefaultUserName", "tanaka");
    host.set_string(keys::kNetworkLogon, "username", "sato");
    host.set_string(keys::kTcpipParameters, "Hostname", "PC01");
}

TEST(FactTableTest, TheReadAheadFetchesEveryKeyAndValueTheProbesRead) {
    const struct {
        const char* name;
        std::function<void(MemoryRegistry&)> change;
    } cases[] = {
        {"every value there", [](MemoryRegistry&) {}},
        {"no OemInfo: the SMBIOS values stand in",
         [](MemoryRegistry& r) {
             r.remove_value(keys::kOemInfo, "WbemOem");
             r.remove_value(keys::kOemInfo, "IniOem");
             r.remove_value(keys::kOemInfo, "WbemProduct");
         }},
        {"no Winlogon key: Network\\Logon instead",
         [](MemoryRegistry& r) { r.fail(MemoryRegistry::Op::Open, keys::kWinlogon, 2); }},
        {"no product name: the short form",
         [](MemoryRegistry& r) { r.remove_value(keys::kWindowsVersion, "ProductName"); }},
    };
    std::set<std::string> opened_anywhere;
    std::set<std::pair<std::string, std::string>> read_anywhere;
    for (const auto& c : cases) {
        auto host = std::make_shared<MemoryRegistry>();
        fill_every_probe_value(*host);
        c.change(*host);
        RegistryService service([host] { return host; }, nullptr);
        RecordingRegistry registry(service);
        SurveyResult result;
        const ProbeContext probe{registry, "", result.facts};
        std::string user, mark, host_name;
        User_Check(probe, user);
        User_Check_Out(probe, user, mark);
        Host_Name_Check_Out(probe, host_name);
        for (const auto check :
             {Cpu_Check, Cpu_Check_Out, Memory_Check, Memory_Check_Out, Maker_Check,
              Maker_Check_Out, Os_Check, Os_Check_Out, Disk_Check, Disk_Check_Out})
            check(probe);
        Table_Probes(probe);
        opened_anywhere.insert(registry.opened.begin(), registry.opened.end());
        read_anywhere.insert(registry.read.begin(), registry.read.end());
    }

    std::set<std::string> fetched;
    std::set<std::pair<std::string, std::string>> fetched_values;
    for (const smb::ReadAheadKey& key : machine_read_ahead_keys()) {
        EXPECT_TRUE(fetched.insert(folded_path(key.path)).second) << key.path << " is listed twice";
        if (key.enumerate) continue;
        for (const std::string_view value : key.values)
            fetched_values.emplace(folded_path(key.path), folded_path(value));
    }
    // A key a probe opens that is not read ahead costs a round trip per host.
    for (const std::string& key : opened_anywhere)
        EXPECT_TRUE(fetched.contains(key)) << key << " is opened but not read ahead";
    for (const auto& [key, value] : read_anywhere)
        EXPECT_TRUE(fetched_values.contains({key, value}))
            << key << " : " << value << " is read but not read ahead";
    // And one read ahead that no probe reads is a round trip for nothing.
    for (const auto& [key, value] : fetched_values)
        EXPECT_TRUE(read_anywhere.contains({key, value}))
            << key << " : " << value << " is read ahead but no probe reads it";
    // The program lists' trees are opened to enumerate them, before their read-ahead.
    for (const std::string_view tree : {keys::kUninstall, keys::kWow64Uninstall})
        EXPECT_TRUE(fetched.contains(folded_path(tree))) << tree;
}

TEST(FactTableTest, WhatTheWindowShowsIsTheSurveyResult) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.add_directory_row("TANAKA", "田中 太郎", "主任");
    const auto same = [&h](const char* when) {
        const SurveyResult& result = h.runs->shown_survey();
        for (const FactSpec& spec : kFacts) {
            if (!surveyed(spec) || !spec.field) continue;
            EXPECT_EQ(h.window.text(*spec.field), result.facts.text(spec.fact))
                << when << ": " << spec.json_key;
        }
        ASSERT_EQ(h.window.row_count(), static_cast<int>(result.rows.size())) << when;
        for (std::size_t row = 0; row < result.rows.size(); ++row)
            for (int column = 0; column < 5; ++column)
                EXPECT_EQ(h.window.row_text(static_cast<int>(row), column),
                          result.rows[row][static_cast<std::size_t>(column)])
                    << when << ": row " << row << ", column " << column;
    };
    h.type_address("10.0.0.1");
    h.window.click(Button::Command1);
    ASSERT_GT(h.window.row_count(), 0);
    EXPECT_FALSE(h.runs->shown_survey().facts.text(HostFact::maker).empty());
    same("after a search");

    h.add_host_row("10.0.0.1");
    h.window.click(Button::Command3);
    same("after a batch");

    h.window.click(Button::Command2);
    same("after a clear");
    EXPECT_EQ(h.runs->shown_survey().facts.text(HostFact::operating_system), " ");
}

TEST(FactTableTest, AFlagResetMakesTheHistoryANewDatabaseHas) {
    // A database made before System_History was kept gets it at its first reset, from the
    // table; init-db makes it in one statement, which must not drift from the table.
    std::vector<inventory::HistoryColumn> columns;
    for (const FactSpec& spec : kFacts)
        if (spec.history && !spec.column.empty() && !spec.optional_column)
            columns.push_back({spec.column, spec.date_column});
    EXPECT_EQ(inventory::create_facts_history_statement(columns),
              inventory::kCreateFactsHistoryStatement);
}

}  // namespace
}  // namespace sandpiper::testing
