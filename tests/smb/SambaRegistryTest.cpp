#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "tests/smb/SambaFixture.h"

namespace sandpiper::smb {
namespace {

using namespace sandpiper::smb::test;

const ServerVariant kVariants[] = {
    {"Default", "127.0.7.1", ""},
    {"SigningMandatory", "127.0.7.2", "server signing = mandatory"},
    {"Smb21Max", "127.0.7.3", "server max protocol = SMB2_10"},
    {"Smb311Only", "127.0.7.4", "server min protocol = SMB3_11"},
    // 3.0.2 signs with AES-CMAC under the SMB2AESCMAC/SmbSign key, without a preauth hash.
    {"Smb302Max", "127.0.7.5", "server max protocol = SMB3_02"},
};

class SambaRegistry : public ::testing::TestWithParam<ServerVariant> {
  protected:
    static void TearDownTestSuite() { stop_all_servers(); }

    void SetUp() override {
        if (const std::string why = sandpiper::test::why_no_samba(); !why.empty())
            GTEST_SKIP() << why;
        std::string error;
        server_ = server_for(GetParam(), error);
        ASSERT_NE(server_, nullptr) << error;
        connector_ = std::make_shared<SmbConnector>(good_credentials(), fast_options());
        service_ = std::make_unique<RegistryService>(nullptr, connector_);
        ASSERT_EQ(
            service_->RegConnectRegistryA("\\\\" + server_->address(), HKEY_LOCAL_MACHINE, root_),
            win32::ERROR_SUCCESS);
    }

    void TearDown() override {
        if (service_) {
            service_->RegCloseKey(root_);
            EXPECT_EQ(service_->open_handles(), 0u);
        }
    }

    HKEY open(const std::string& path, std::uint32_t sam = KEY_QUERY_VALUE) {
        HKEY key = kNoKey;
        EXPECT_EQ(service_->RegOpenKeyExA(root_, path, 0, sam, key), win32::ERROR_SUCCESS) << path;
        return key;
    }

    sandpiper::test::SambaServer* server_ = nullptr;
    std::shared_ptr<SmbConnector> connector_;
    std::unique_ptr<RegistryService> service_;
    HKEY root_ = kNoKey;
};

TEST_P(SambaRegistry, ReadsTypedValues) {
    const HKEY key = open("SOFTWARE\\Sandpiper");
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string data;
    };
    const Case cases[] = {
        {"Name", REG_SZ, japanese_text() + std::string(1, '\0')},
        {"Plain", REG_SZ, std::string("ascii text") + std::string(1, '\0')},
        {"Count", REG_DWORD, std::string("\x2a\0\0\0", 4)},
        {"Blob", REG_BINARY, std::string("\x01\x02\x03\xfe", 4)},
        {"Resources", REG_RESOURCE_LIST,
         std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x01\0\0\0\x03\0\0\0\0\0\x10\0\0\0"
                     "\0\0\0\0\xf0\x3f\0\0\0\0",
                     40)},
    };
    for (const auto& c : cases) {
        RegValue v;
        EXPECT_EQ(service_->RegQueryValueExA(key, c.name, kValueBufferSize, v),
                  win32::ERROR_SUCCESS)
            << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.data, c.data) << c.name;
    }
    RegValue missing;
    EXPECT_EQ(service_->RegQueryValueExA(key, "NoSuchValue", kValueBufferSize, missing),
              win32::ERROR_FILE_NOT_FOUND);
    service_->RegCloseKey(key);
}

TEST_P(SambaRegistry, ValueOverTheBufferGivesMoreDataAndLeavesItAsItWas) {
    const HKEY key = open("SOFTWARE\\Sandpiper");
    RegValue v{REG_NONE, "untouched"};
    EXPECT_EQ(service_->RegQueryValueExA(key, "Long", kValueBufferSize, v), win32::ERROR_MORE_DATA);
    EXPECT_EQ(v.type, REG_NONE);
    EXPECT_EQ(v.data, "untouched");
    // The root itself delivers the whole value: with room for it the read succeeds.
    EXPECT_EQ(service_->RegQueryValueExA(key, "Long", 4096, v), win32::ERROR_SUCCESS);
    EXPECT_EQ(v.data, long_text() + std::string(1, '\0'));
    service_->RegCloseKey(key);
}

// A value of many RPC fragments comes back whole: the reply is read in pieces from the pipe.
TEST_P(SambaRegistry, ValueOfManyFragmentsComesBackWhole) {
    const HKEY key = open("SOFTWARE\\Sandpiper");
    RegValue v;
    ASSERT_EQ(service_->RegQueryValueExA(key, "Big", 1 << 20, v), win32::ERROR_SUCCESS);
    EXPECT_EQ(v.type, REG_BINARY);
    EXPECT_EQ(v.data, big_binary());
    service_->RegCloseKey(key);
}

TEST_P(SambaRegistry, UserHivesAreReachedThroughOpenUsers) {
    HKEY users = kNoKey;
    ASSERT_EQ(service_->RegConnectRegistryA("\\\\" + server_->address(), HKEY_USERS, users),
              win32::ERROR_SUCCESS);
    // An empty path opens the hive's root itself, as the listing does to enumerate the SIDs.
    HKEY all = kNoKey;
    ASSERT_EQ(service_->RegOpenKeyExA(users, "", 0, KEY_ENUMERATE_SUB_KEYS, all),
              win32::ERROR_SUCCESS);
    std::vector<std::string> sids;
    std::string name;
    for (std::uint32_t i = 0;
         service_->RegEnumKeyExA(all, i, kKeyNameBufferSize, name) == win32::ERROR_SUCCESS; ++i)
        sids.push_back(name);
    EXPECT_NE(std::find(sids.begin(), sids.end(), "S-1-5-21-7-8-9-1001"), sids.end());
    HKEY key = kNoKey;
    ASSERT_EQ(service_->RegOpenKeyExA(users, "S-1-5-21-7-8-9-1001\\Software\\Sandpiper", 0,
                                      KEY_QUERY_VALUE, key),
              win32::ERROR_SUCCESS);
    RegValue value;
    EXPECT_EQ(service_->RegQueryValueExA(key, "Owner", kValueBufferSize, value),
              win32::ERROR_SUCCESS);
    EXPECT_EQ(value.data, std::string("user 1001") + '\0');
    // The machine's keys are not below it.
    HKEY machine_key = kNoKey;
    EXPECT_EQ(
        service_->RegOpenKeyExA(users, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, machine_key),
        win32::ERROR_FILE_NOT_FOUND);
    for (HKEY h : {key, all, users}) service_->RegCloseKey(h);
}

TEST_P(SambaRegistry, EnumeratesSubkeysInServerOrderAndCountsThem) {
    const HKEY key = open("SOFTWARE\\Sandpiper\\Order", KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    std::vector<std::string> names;
    std::string name;
    std::uint32_t index = 0;
    Status s;
    while ((s = service_->RegEnumKeyExA(key, index, kKeyNameBufferSize, name)) ==
           win32::ERROR_SUCCESS) {
        names.push_back(name);
        ++index;
    }
    EXPECT_EQ(s, win32::ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
    std::uint32_t sub_keys = 0;
    EXPECT_EQ(service_->RegQueryInfoKeyA(key, sub_keys), win32::ERROR_SUCCESS);
    EXPECT_EQ(sub_keys, 3u);
    service_->RegCloseKey(key);
}

// Samba, like Windows, stores key names of at most 255 characters, so a 256-character name
// cannot be made; the longest one fills the 256-byte name buffer with its NUL exactly, and a
// buffer one byte short gives 234 with the caller's name left as it was.
TEST_P(SambaRegistry, LongestKeyNameFillsTheNameBufferExactly) {
    const HKEY key = open("SOFTWARE\\Sandpiper\\LongNames", KEY_ENUMERATE_SUB_KEYS);
    std::string name = "untouched";
    EXPECT_EQ(service_->RegEnumKeyExA(key, 0, kKeyNameBufferSize - 1, name),
              win32::ERROR_MORE_DATA);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(service_->RegEnumKeyExA(key, 0, kKeyNameBufferSize, name), win32::ERROR_SUCCESS);
    EXPECT_EQ(name, long_key_name());
    EXPECT_EQ(name.size(), 255u);
    service_->RegCloseKey(key);
}

TEST_P(SambaRegistry, MissingAndDeniedKeys) {
    HKEY key = kNoKey;
    EXPECT_EQ(service_->RegOpenKeyExA(root_, "SOFTWARE\\NoSuchKey", 0, KEY_QUERY_VALUE, key),
              win32::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(
        service_->RegOpenKeyExA(root_, "SOFTWARE\\Sandpiper\\Secret", 0, KEY_QUERY_VALUE, key),
        win32::ERROR_ACCESS_DENIED);
}

TEST_P(SambaRegistry, ConnectsShareOneSession) {
    HKEY second = kNoKey, third = kNoKey;
    ASSERT_EQ(
        service_->RegConnectRegistryA("\\\\" + server_->address(), HKEY_LOCAL_MACHINE, second),
        win32::ERROR_SUCCESS);
    service_->RegCloseKey(second);
    ASSERT_EQ(service_->RegConnectRegistryA("\\\\" + server_->address(), HKEY_LOCAL_MACHINE, third),
              win32::ERROR_SUCCESS);
    service_->RegCloseKey(third);
    EXPECT_EQ(connector_->stats().sessions_opened, 1u);
}

TEST_P(SambaRegistry, WrongPasswordIsAccessDenied) {
    auto connector = std::make_shared<SmbConnector>(
        std::make_shared<CredentialsSource>(Credentials{kUser, "WORKGROUP", "wrong password"}),
        fast_options());
    RegistryService service{nullptr, connector};
    HKEY root = 123;
    EXPECT_EQ(service.RegConnectRegistryA("\\\\" + server_->address(), HKEY_LOCAL_MACHINE, root),
              win32::ERROR_ACCESS_DENIED);
    EXPECT_EQ(root, kNoKey);
    // The operator is told which account was refused, and never its password.
    const HostReport report = connector->report(server_->address());
    EXPECT_FALSE(report.broken);
    EXPECT_EQ(report.reason,
              std::string("logon refused for WORKGROUP\\") + kUser + " (STATUS_LOGON_FAILURE)");
}

// A refused password is not tried again in the same run, and the account asked for in the
// next run is tried at once, though the host's refusal is still held.
TEST_P(SambaRegistry, RefusedPasswordIsAskedAgainInTheNextRun) {
    std::vector<AskContext> asked;
    auto source = std::make_shared<CredentialsSource>(
        server_->directory() + "/no-such-credentials", [&asked](const AskContext& context) {
            asked.push_back(context);
            return std::optional<Credentials>{
                Credentials{kUser, "", asked.size() == 1 ? "wrong password" : kPassword}};
        });
    auto connector = std::make_shared<SmbConnector>(source, fast_options());
    std::shared_ptr<RegistryRoot> root;
    EXPECT_EQ(connector->connect(server_->address(), root), win32::ERROR_ACCESS_DENIED);
    EXPECT_EQ(connector->connect(server_->address(), root), win32::ERROR_ACCESS_DENIED);
    ASSERT_EQ(asked.size(), 1u);
    connector->begin_run(false);
    EXPECT_EQ(connector->connect(server_->address(), root), win32::ERROR_SUCCESS);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].refused);
    EXPECT_EQ(asked[1].host, server_->address());
}

INSTANTIATE_TEST_SUITE_P(Servers, SambaRegistry, ::testing::ValuesIn(kVariants),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SambaUnreachable, NoServerIsBadNetpath) {
    auto connector = std::make_shared<SmbConnector>(good_credentials(), fast_options());
    RegistryService service{nullptr, connector};
    HKEY root = 123;
    EXPECT_EQ(service.RegConnectRegistryA("\\\\127.0.7.250", HKEY_LOCAL_MACHINE, root),
              win32::ERROR_BAD_NETPATH);
    EXPECT_EQ(root, kNoKey);
    RegValue v;
    EXPECT_EQ(service.RegQueryValueExA(root, "x", kValueBufferSize, v),
              win32::ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace sandpiper::smb

namespace sandpiper::smb {
namespace {

// The programs' connector: the account comes from the file it is given, and a file others can
// read is refused with a message, without asking instead.
TEST(SambaCredentials, ConnectorTakesTheAccountFromTheFile) {
    if (const std::string why = sandpiper::test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
    std::string error;
    auto* server = server_for(kVariants[0], error);
    ASSERT_NE(server, nullptr) << error;
    const std::string path = server->directory() + "/operator-credentials";
    std::ofstream(path) << "username = WORKGROUP\\" << kUser << "\npassword = " << kPassword
                        << "\n";
    int asked = 0;
    auto asker = [&asked](const AskContext&) {
        ++asked;
        return std::optional<Credentials>{};
    };
    for (const mode_t mode : {0600, 0640}) {
        ::chmod(path.c_str(), mode);
        auto connector = make_smb_connector(path, asker, fast_options());
        std::shared_ptr<RegistryRoot> root;
        const Status status = connector->connect(server->address(), root);
        if (mode == 0600) {
            EXPECT_EQ(status, win32::ERROR_SUCCESS);
        } else {
            EXPECT_EQ(status, win32::ERROR_ACCESS_DENIED);
            EXPECT_NE(connector->credentials_message().find("group or others"), std::string::npos);
        }
    }
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace sandpiper::smb
