#include "remote/RegistryService.h"

#include <gtest/gtest.h>

#include "base/Cp932.h"
#include "registry/MemoryRegistry.h"

namespace sandpiper {
namespace {

class RegistryServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        local_ = std::make_shared<MemoryRegistry>();
        local_->set_string("SOFTWARE\\Local", "Who", "local");
        remote_ = std::make_shared<MemoryRegistry>();
        remote_->set_string("SOFTWARE\\Remote", "Who", "remote");
        network_ = std::make_shared<MemoryNetwork>();
        network_->add_host("10.0.0.5", remote_);
        network_->refuse_host("10.0.0.6", win32::ERROR_ACCESS_DENIED);
        service_ = std::make_unique<RegistryService>([this] { return local_; }, network_);
    }

    std::shared_ptr<MemoryRegistry> local_;
    std::shared_ptr<MemoryRegistry> remote_;
    std::shared_ptr<MemoryNetwork> network_;
    std::unique_ptr<RegistryService> service_;
};

TEST_F(RegistryServiceTest, ConnectReachesTheNamedHostOnly) {
    HKEY root = HKEY_LOCAL_MACHINE;
    ASSERT_EQ(service_->RegConnectRegistryA("\\\\10.0.0.5", HKEY_LOCAL_MACHINE, root), 0u);
    HKEY key = 0;
    ASSERT_EQ(service_->RegOpenKeyExA(root, "software\\REMOTE", 0, KEY_QUERY_VALUE, key), 0u);
    RegValue v;
    ASSERT_EQ(service_->RegQueryValueExA(key, "who", kValueBufferSize, v), 0u);
    EXPECT_EQ(v.data, std::string("remote\0", 7));
    EXPECT_EQ(service_->RegOpenKeyExA(root, "SOFTWARE\\Local", 0, KEY_QUERY_VALUE, key), 2u);
    service_->RegCloseKey(key);
    service_->RegCloseKey(root);
}

TEST_F(RegistryServiceTest, FailedConnectNeverFallsBackToThisComputer) {
    struct Case {
        const char* machine;
        Status status;
    } cases[] = {{"\\\\10.0.0.6", 5}, {"\\\\10.0.0.9", 53}};
    for (const Case& c : cases) {
        HKEY root = HKEY_LOCAL_MACHINE;
        EXPECT_EQ(service_->RegConnectRegistryA(c.machine, HKEY_LOCAL_MACHINE, root), c.status);
        HKEY key = 0;
        EXPECT_EQ(service_->RegOpenKeyExA(root, "SOFTWARE\\Local", 0, KEY_QUERY_VALUE, key),
                  win32::ERROR_INVALID_HANDLE)
            << c.machine;
    }
}

TEST_F(RegistryServiceTest, BufferLimitsCountCp932BytesAndLeaveTheBufferAlone) {
    // 1023 bytes in CP932 with the NUL: 511 two-byte characters and one ASCII letter.
    std::string fits;
    for (int i = 0; i < 511; ++i) fits += "\xE3\x81\x82";  // HIRAGANA A, two bytes in CP932
    local_->set_string("K", "Fits", fits);
    local_->set_string("K", "Over", fits + "ab");
    HKEY key = 0;
    ASSERT_EQ(service_->RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_QUERY_VALUE, key), 0u);
    RegValue v{REG_BINARY, "untouched"};
    EXPECT_EQ(service_->RegQueryValueExA(key, "Over", kValueBufferSize, v), win32::ERROR_MORE_DATA);
    EXPECT_EQ(v.data, "untouched");
    EXPECT_EQ(service_->RegQueryValueExA(key, "Fits", kValueBufferSize, v), 0u);
    EXPECT_EQ(v.type, REG_SZ);
    EXPECT_EQ(service_->RegCloseKey(key), 0u);
    EXPECT_EQ(service_->open_handles(), 0u);
}

TEST_F(RegistryServiceTest, EnumerationGivesNamesInOrderThenNoMoreItems) {
    local_->add_key("U\\b");
    local_->add_key("U\\" + std::string(255, 'x'));
    local_->add_key("U\\" + std::string(256, 'y'));
    local_->add_key("U\\a");
    HKEY key = 0;
    ASSERT_EQ(service_->RegOpenKeyExA(HKEY_LOCAL_MACHINE, "U", 0, KEY_ENUMERATE_SUB_KEYS, key), 0u);
    std::string name = "before";
    EXPECT_EQ(service_->RegEnumKeyExA(key, 0, kKeyNameBufferSize, name), 0u);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(service_->RegEnumKeyExA(key, 1, kKeyNameBufferSize, name), 0u);
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(service_->RegEnumKeyExA(key, 2, kKeyNameBufferSize, name), win32::ERROR_MORE_DATA);
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(service_->RegEnumKeyExA(key, 4, kKeyNameBufferSize, name),
              win32::ERROR_NO_MORE_ITEMS);
    std::uint32_t count = 0;
    EXPECT_EQ(service_->RegQueryInfoKeyA(key, count), 0u);
    EXPECT_EQ(count, 4u);
    service_->RegCloseKey(key);
}

TEST(Cp932Test, CountsHalfWidthKatakanaAsOneByte) {
    EXPECT_EQ(cp932_length("abc"), 3u);
    EXPECT_EQ(cp932_length("\xEF\xBE\x8C\xEF\xBE\x97"), 2u);  // ﾌﾗ
    EXPECT_EQ(cp932_length("\xE7\xB5\x82"), 2u);              // 終
    EXPECT_EQ(cp932_length("\xF0\x9F\x98\x80"), 2u);          // outside CP932, never replaced
    EXPECT_EQ(cp932_length("\xE7\xB5"), 2u);                  // truncated sequence
}

}  // namespace
}  // namespace sandpiper
