#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

#include "remote/smb/Credentials.h"
#include "tests/support/ProcessMemory.h"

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
        // Only the hash of the password is kept.
        EXPECT_EQ(got.nt_hash, nt_hash(c.password));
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
        EXPECT_EQ(got.nt_hash, NtHash{});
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

// A password of the test's own, written where it is wanted, so that no copy of it sits in the
// test's memory (from which the child is forked) except where the test puts one.
void append_password(std::string& out, unsigned seed, std::size_t length) {
    std::uint32_t state = seed * 2654435761u + 1;
    out += "Pw-";
    for (std::size_t i = 3; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<char>('a' + (state >> 24) % 26));
    }
}

// What the loader leaves in memory: the user and the hash, and nowhere a copy of the password,
// in UTF-8 or UTF-16 (the hash's input), on the heap or in the dead frames of the stack.
TEST_F(CredentialsFile, LoadingLeavesNoCopyOfThePasswordInMemory) {
    const unsigned seed = static_cast<unsigned>(::getpid());
    {
        std::string text;
        text.reserve(256);
        text += "username = scan-user-" + std::to_string(seed) + "\npassword = ";
        append_password(text, seed, 56);
        text += "\n";
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        wipe(text);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Credentials got;
        std::string message;
        const char error = static_cast<char>(load_credentials_file(path_, got, message));
        (void)!::write(ready[1], &error, 1);
        ::pause();
        ::_exit(0);
    }
    char error = -1;
    ASSERT_EQ(::read(ready[0], &error, 1), 1);
    EXPECT_EQ(error, static_cast<char>(CredentialsError::None));
    // Its tail, which the allocator's bookkeeping in a freed block would not overwrite.
    std::string password;
    append_password(password, seed, 56);
    password.erase(0, 28);
    const std::size_t plain = test::count_in_writable_memory(child, password);
    const std::size_t utf16 = test::count_in_writable_memory(child, test::ascii_utf16le(password));
    // The user name is kept, which shows that the search sees what the loader keeps.
    const std::size_t user =
        test::count_in_writable_memory(child, "scan-user-" + std::to_string(seed));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(plain, 0u);
    EXPECT_EQ(utf16, 0u);
    EXPECT_GE(user, 1u);
}

TEST_F(CredentialsFile, MissingFileAsksOnce) {
    int asked = 0;
    CredentialsSource source{
        path_, [&asked](const AskContext&) {
            ++asked;
            return std::optional<Credentials>{Credentials{"DOM\\op", "", "pw"}};
        }};
    std::string message;
    for (int i = 0; i < 3; ++i) {
        const auto c = source.get("192.168.1.20", message);
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->user, "op");
        EXPECT_EQ(c->domain, "DOM");
    }
    EXPECT_EQ(asked, 1);
}

// Without a file the asker is asked once per run: again in a later run after a Cancel or a
// refused account, told then that the account was refused; never while the account works.
TEST_F(CredentialsFile, AsksAgainInTheNextRunAfterACancelOrARefusal) {
    std::vector<AskContext> asked;
    std::vector<std::optional<Credentials>> answers;
    CredentialsSource source{path_, [&](const AskContext& context) {
                                 asked.push_back(context);
                                 auto answer = answers.front();
                                 answers.erase(answers.begin());
                                 return answer;
                             }};
    std::string message;
    answers = {std::nullopt, Credentials{"OFFICE\\op", "", "wrong"},
               Credentials{"OFFICE\\op", "", "right"}};
    // A Cancel: nothing for the rest of the run, without asking again.
    EXPECT_FALSE(source.get("192.168.1.20", message).has_value());
    EXPECT_EQ(message, "no credentials were given");
    EXPECT_FALSE(source.get("192.168.1.20", message).has_value());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].host, "192.168.1.20");
    EXPECT_FALSE(asked[0].refused);

    source.begin_run();
    auto account = source.get("192.168.1.21", message);
    ASSERT_TRUE(account.has_value());
    const auto first_generation = source.generation();
    // Refused: kept for the rest of this run, asked again in the next, once.
    source.refused(*account);
    EXPECT_EQ(source.get("192.168.1.22", message)->nt_hash, nt_hash("wrong"));
    ASSERT_EQ(asked.size(), 2u);
    source.begin_run();
    EXPECT_EQ(source.get("192.168.1.21", message)->nt_hash, nt_hash("right"));
    EXPECT_EQ(source.get("192.168.1.21", message)->nt_hash, nt_hash("right"));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[2].refused);
    EXPECT_EQ(asked[2].host, "192.168.1.21");
    EXPECT_EQ(asked[2].user, "OFFICE\\op");
    EXPECT_NE(source.generation(), first_generation);
    // An account that works is not asked for again.
    source.begin_run();
    EXPECT_TRUE(source.get("192.168.1.21", message).has_value());
    EXPECT_EQ(asked.size(), 3u);
}

// The file's account is the operator's to change: a refusal of it brings no asking.
TEST_F(CredentialsFile, AccountFromTheFileIsNeverReplacedByAsking) {
    write("username = op\npassword = pw\n");
    int asked = 0;
    CredentialsSource source{path_, [&asked](const AskContext&) {
                                 ++asked;
                                 return std::optional<Credentials>{};
                             }};
    std::string message;
    auto account = source.get("192.168.1.20", message);
    ASSERT_TRUE(account.has_value());
    source.refused(*account);
    source.begin_run();
    EXPECT_TRUE(source.get("192.168.1.20", message).has_value());
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace sandpiper::smb
