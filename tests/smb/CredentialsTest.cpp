#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "remote/smb/Credentials.h"
#include "tests/support/ScopedEnv.h"

namespace sandpiper::smb {
namespace {

class CredentialsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sandpiper-cred-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/credentials";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::string& text, mode_t mode = 0600) {
        std::ofstream(path_) << text;
        ::chmod(path_.c_str(), mode);
    }

    std::string dir_, path_;
};

TEST_F(CredentialsFile, ReadsTheSmbclientFormatAndSplitsTheDomain) {
    struct Case {
        const char* text;
        const char* user;
        const char* domain;
        const char* password;
    };
    const Case cases[] = {
        {"username = admin\npassword = s3cret word \ndomain = OFFICE\n", "admin", "OFFICE",
         "s3cret word "},
        {"# account\nusername=OFFICE\\admin\npassword=pw=with=equals\n", "admin", "OFFICE",
         "pw=with=equals"},
        {"username = admin@office.example\r\npassword = pw\r\n", "admin", "office.example", "pw"},
        // Keys in any case, as smbclient matches them.
        {"Username = admin\nPASSWORD = pw\nDomain = OFFICE\n", "admin", "OFFICE", "pw"},
        // smbclient's "user%password": the first '%' ends the name, the rest is the password.
        {"username = OFFICE\\admin%pa%ss word\n", "admin", "OFFICE", "pa%ss word"},
        {"username = admin%\n", "admin", "", ""},
        {"password = first\nusername = admin%second\n", "admin", "", "second"},
        {"username = admin\npassword =\n", "admin", "", ""},
    };
    for (const auto& c : cases) {
        write(c.text);
        Credentials got;
        std::string message;
        ASSERT_EQ(load_credentials_file(path_, got, message), CredentialsError::None) << message;
        EXPECT_EQ(got.user, c.user);
        EXPECT_EQ(got.domain, c.domain);
        EXPECT_EQ(got.password, c.password);
    }
}

TEST_F(CredentialsFile, RefusesAFileOthersCanReadOrWriteWithoutShowingThePassword) {
    for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0660}) {
        SCOPED_TRACE(mode);
        write("username = admin\npassword = TopSecret\n", mode);
        Credentials got;
        std::string message;
        EXPECT_EQ(load_credentials_file(path_, got, message), CredentialsError::TooOpen);
        EXPECT_NE(message.find("chmod 600 " + path_ + ")"), std::string::npos) << message;
        EXPECT_EQ(message.find("TopSecret"), std::string::npos);
        EXPECT_TRUE(got.password.empty());
    }
}

// The advice must name the file that chmod has to change, not the link to it.
TEST_F(CredentialsFile, ChmodAdviceNamesTheFileBehindASymlink) {
    write("username = admin\npassword = pw\n", 0644);
    const std::string link = dir_ + "/link";
    ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
    Credentials got;
    std::string message;
    EXPECT_EQ(load_credentials_file(link, got, message), CredentialsError::TooOpen);
    EXPECT_NE(message.find("chmod 600 " + path_ + ")"), std::string::npos) << message;
}

// A FIFO, named directly or through a symlink, is refused at once instead of waiting for a
// writer that never comes.
TEST_F(CredentialsFile, FifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    const std::string link = dir_ + "/link";
    ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
    for (const std::string& name : {path_, link}) {
        SCOPED_TRACE(name);
        std::string message;
        auto loading = std::async(std::launch::async, [&name, &message] {
            Credentials got;
            return load_credentials_file(name, got, message);
        });
        const bool ended = loading.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        if (!ended) {
            // Release the reader that waits in open() so that the test itself ends.
            const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(ended) << "the loader blocked on the FIFO";
        EXPECT_EQ(loading.get(), CredentialsError::Unreadable);
        EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
    }
}

TEST_F(CredentialsFile, MissingUsernameOrPasswordEachHaveTheirError) {
    struct Case {
        const char* text;
        CredentialsError error;
        const char* says;
    };
    const Case cases[] = {
        {"password = pw\n", CredentialsError::Malformed, "names no username"},
        {"username = admin\ndomain = OFFICE\n", CredentialsError::NoPassword, "no password line"},
        {"username = admin\n# password = pw\n", CredentialsError::NoPassword, "no password line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        Credentials got;
        std::string message;
        EXPECT_EQ(load_credentials_file(path_, got, message), c.error);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

TEST_F(CredentialsFile, MissingFileAsksOnce) {
    int asked = 0;
    CredentialsSource source{
        path_, [&asked] {
            ++asked;
            return std::optional<Credentials>{Credentials{"DOM\\op", "", "pw"}};
        }};
    std::string message;
    for (int i = 0; i < 3; ++i) {
        const auto c = source.get(message);
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->user, "op");
        EXPECT_EQ(c->domain, "DOM");
    }
    EXPECT_EQ(asked, 1);
}

using test::ScopedEnv;

TEST(CredentialsPath, EnvironmentThenXdgThenHome) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string database_home = entry->pw_dir;
    struct Case {
        std::optional<std::string> credentials, config_home, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/creds", "/cfg", "/home/op", "/x/creds"},
        {std::nullopt, "/cfg", "/home/op", "/cfg/sandpiper/credentials"},
        {std::nullopt, std::nullopt, "/home/op", "/home/op/.config/sandpiper/credentials"},
        {std::nullopt, "", "/home/op", "/home/op/.config/sandpiper/credentials"},
        // A relative XDG_CONFIG_HOME is ignored.
        {std::nullopt, "relative/cfg", "/home/op", "/home/op/.config/sandpiper/credentials"},
        // Without HOME the home folder comes from the password database.
        {std::nullopt, std::nullopt, std::nullopt,
         database_home + "/.config/sandpiper/credentials"},
        {std::nullopt, std::nullopt, "", database_home + "/.config/sandpiper/credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv credentials("SANDPIPER_CREDENTIALS", c.credentials);
        ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(default_credentials_path(), c.expected);
    }
}

}  // namespace
}  // namespace sandpiper::smb
