#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "remote/smb/Credentials.h"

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

TEST_F(CredentialsFile, RefusesAFileOthersCanReadWithoutShowingThePassword) {
    write("username = admin\npassword = TopSecret\n", 0644);
    Credentials got;
    std::string message;
    EXPECT_EQ(load_credentials_file(path_, got, message), CredentialsError::TooOpen);
    EXPECT_NE(message.find("chmod 600"), std::string::npos) << message;
    EXPECT_EQ(message.find("TopSecret"), std::string::npos);
    EXPECT_TRUE(got.password.empty());
}

TEST_F(CredentialsFile, MissingFileAsksOnceAndNoUsernameIsAnError) {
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

    write("password = pw\n");
    Credentials got;
    EXPECT_EQ(load_credentials_file(path_, got, message), CredentialsError::Malformed);
}

TEST(CredentialsPath, EnvironmentThenXdgThenHome) {
    const char* old_home = std::getenv("HOME");
    const std::string home = old_home ? old_home : "";
    ::setenv("SANDPIPER_CREDENTIALS", "/x/creds", 1);
    EXPECT_EQ(default_credentials_path(), "/x/creds");
    ::unsetenv("SANDPIPER_CREDENTIALS");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(default_credentials_path(), "/cfg/sandpiper/credentials");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(default_credentials_path(), "/home/op/.config/sandpiper/credentials");
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace sandpiper::smb
