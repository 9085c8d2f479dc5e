#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace sandpiper::testing {

// Three hosts, two surveyed, with program texts that CSV must quote and one program row
// whose address is no host's.
inline constexpr const char* kInventory = R"(
INSERT INTO System_Information (IP_address, update_flag, Host_Name, maker, model, Memory,
    hard_disk_model, operating_system, current_user, Update_date, central_processing_unit)
VALUES ('192.168.1.10', 1, 'PC10', '富士', 'M1', '8191', 'DISK X', 'Windows 10 Pro', 'YAMADA',
        '2026/12/01', '2400'),
       ('192.168.001.009', 1, 'PC09', 'Maker B', 'M2', '16383', 'DISK Y', 'Windows 11 Pro',
        'SUZUKI', '2026/12/01', '3000'),
       ('192.168.1.11', 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO Application_Table (IP_Address, Program_Name, Version, Install_Date, Product_ID,
    Update_Date)
VALUES ('192.168.1.10', 'Adobe Acrobat 7.0 Standard - Japanese', '7.0', '20050101', '1118-0001',
        '2026/12/01'),
       ('192.168.1.10', 'Tool, "quoted"', '1.0', NULL, NULL, '2026/12/01'),
       ('192.168.1.9', 'Tool, "quoted"', '1.1', NULL, NULL, '2026/12/01'),
       ('192.168.1.9', 'Adobe Acrobat 7.0 Standard - Japanese', '7.0', NULL, '1118-0002',
        '2026/12/01'),
       ('10.0.0.99', 'Two
lines', NULL, NULL, NULL, '2026/12/01');
)";

// Creates the database that env["SANDPIPER_DATABASE"] names with sandpiper-cli init-db and
// fills it with kInventory.
void make_fixture_inventory(std::map<std::string, std::string>& env);
// Runs `sql` on that database.
void add_fixture_sql(std::map<std::string, std::string>& env, const char* sql);

// A test of sandpiper-cli with a folder of its own (emptied before and removed after), the
// database and the credentials file placed in it; neither exists until a test makes it.
class CliFolderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    static std::string read(const std::filesystem::path& path);

    std::filesystem::path folder_;
    std::map<std::string, std::string> env_;
};

}  // namespace sandpiper::testing
