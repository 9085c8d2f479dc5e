#include "registry/local/LocalMachine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <vector>

#include "base/TextRules.h"
#include "probes/ResourceList.h"
#include "registry/local/LocalFacts.h"
#include "remote/RegistryService.h"

namespace sandpiper {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProcessor = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const char* kMemory = "HARDWARE\\RESOURCEMAP\\System Resources\\Physical Memory";
constexpr const char* kDisk =
    "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\Scsi Bus 0\\Target Id 0\\Logical Unit Id 0";
constexpr const char* kOem = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\OemInfo";
constexpr const char* kVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kWinlogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const char* kTcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A fake file-system root in a temporary folder.
class FakeRoot {
  public:
    FakeRoot() {
        char pattern[] = "/tmp/sandpiper-local-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made) root_ = made;
    }
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;
    ~FakeRoot() {
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }
    const fs::path& path() const { return root_; }
    void write(const fs::path& relative, std::string_view text) const {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    void folder(const fs::path& relative) const { fs::create_directories(root_ / relative); }

  private:
    fs::path root_;
};

// Reads the view back through the registry functions, as the probes do.
class View {
  public:
    explicit View(const FakeRoot& fake, const std::optional<std::string>& user = "operator")
        : service_(
              [root = fake.path(), user] {
                  return make_local_machine_root(LocalMachineSources{root, user});
              },
              std::make_shared<NoRemoteConnector>()) {}
    explicit View(RegistryService::LocalRootFactory factory)
        : service_(std::move(factory), std::make_shared<NoRemoteConnector>()) {}

    // The value's data, or nothing when the key or the value is absent.
    std::optional<RegValue> value(const char* key, const char* name) {
        HKEY handle = 0;
        if (service_.RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, handle) != 0) {
            return std::nullopt;
        }
        RegValue v;
        const Status status = service_.RegQueryValueExA(handle, name, kValueBufferSize, v);
        service_.RegCloseKey(handle);
        if (status != 0) return std::nullopt;
        return v;
    }
    std::optional<std::string> text(const char* key, const char* name) {
        auto v = value(key, name);
        if (!v) return std::nullopt;
        EXPECT_EQ(v->type, REG_SZ);
        return std::string(before_nul(v->data));
    }
    bool has_key(const char* key) {
        HKEY handle = 0;
        if (service_.RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, handle) != 0) {
            return false;
        }
        service_.RegCloseKey(handle);
        return true;
    }
    std::vector<std::string> subkeys(const char* key) {
        std::vector<std::string> names;
        HKEY handle = 0;
        if (service_.RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ENUMERATE_SUB_KEYS, handle) !=
            0) {
            return names;
        }
        std::string name;
        for (std::uint32_t i = 0; service_.RegEnumKeyExA(handle, i, kKeyNameBufferSize, name) == 0;
             ++i) {
            names.push_back(name);
        }
        service_.RegCloseKey(handle);
        return names;
    }
    std::uint32_t mhz() {
        auto v = value(kProcessor, "~MHz");
        if (!v) return 0;
        EXPECT_EQ(v->type, REG_DWORD);
        EXPECT_EQ(v->data.size(), 4U);
        std::uint32_t out = 0;
        std::memcpy(&out, v->data.data(), std::min<std::size_t>(4, v->data.size()));
        return out;
    }

  private:
    RegistryService service_;
};

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// What the memory probe adds up: every memory range of the list, whatever its layout.
std::uint64_t probe_sum(const std::string& data) {
    const auto total = resource_list_memory(data);
    EXPECT_TRUE(total) << "the list fits neither descriptor size";
    return total.value_or(0);
}

// This machine's descriptor size, as the view writes it: x64 Windows writes 20 bytes.
constexpr std::size_t kDescriptor = local::kNativeDescriptorSize;
#if defined(__x86_64__) || defined(__aarch64__)
static_assert(kDescriptor == 20);
#endif

TEST(LocalMachine, ClockPrefersTheRatedFrequency) {
    const char* kIntel =
        "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\n"
        "cpu MHz\t\t: 799.921\n\nprocessor\t: 1\nmodel name\t: Other @ 9.99GHz\n";
    const char* kPlain = "processor\t: 0\nmodel name\t: AMD EPYC\ncpu MHz\t\t: 2445.506\n";
    struct Case {
        const char* cpuinfo;  // nullptr: no file
        const char* base;     // cpufreq base_frequency in kHz
        const char* max;      // cpufreq cpuinfo_max_freq in kHz
        std::uint32_t mhz;    // 0: no value
    } cases[] = {
        {kIntel, "2100000\n", "4200000\n", 2100},  // the driver's base frequency first
        {kIntel, nullptr, "4200000\n", 1900},      // then the maker's rated clock
        {kPlain, nullptr, "3100000\n", 3100},      // then the highest cpufreq state
        {kPlain, nullptr, nullptr, 2446},          // then the clock of the moment, rounded
        {"model name : Odd @ 1500 MHz\n", nullptr, nullptr, 1500},
        {"model name : Broken @ GHz\ncpu MHz : fast\n", nullptr, "garbage", 0},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        FakeRoot fake;
        if (c.cpuinfo) fake.write("proc/cpuinfo", c.cpuinfo);
        if (c.base) fake.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", c.base);
        if (c.max) fake.write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", c.max);
        View view(fake);
        EXPECT_EQ(view.mhz(), c.mhz) << (c.cpuinfo ? c.cpuinfo : "(no cpuinfo)");
        // No clock, no key: the batch's probe then leaves the box blank instead of "0".
        EXPECT_EQ(view.has_key(kProcessor), c.mhz != 0);
    }
}

TEST(LocalMachine, MemoryListAddsUpToTheSystemRam) {
    FakeRoot fake;
    fake.write("proc/iomem",
               "00000000-00000fff : Reserved\n"
               "00001000-0009ffff : System RAM\n"  // 651,264 bytes
               "000a0000-000fffff : Reserved\n"
               "00100000-bfffffff : System RAM\n"      // 3 GiB - 1 MiB
               "  01000000-01ffffff : Kernel code\n"   // nested: not counted again
               "100000000-63fffffff : System RAM\n"    // 21 GiB, above 4 GiB
               "640000000-64fffffff : System RAM\n");  // touches the one before
    View view(fake);
    const auto v = view.value(kMemory, ".Translated");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, REG_RESOURCE_LIST);
    const std::uint64_t total = 0x9F000ULL + 0xBFF00000ULL + 0x550000000ULL;
    EXPECT_EQ(probe_sum(v->data), total);
    EXPECT_LE(v->data.size(), 1024U);
    const auto* bytes = reinterpret_cast<const unsigned char*>(v->data.data());
    EXPECT_EQ(le32(bytes), 1U);  // one full descriptor
    const std::uint32_t count = le32(bytes + 16);
    ASSERT_EQ(v->data.size(), 20U + kDescriptor * count);
    EXPECT_EQ(resource_list_layout(v->data), kDescriptor);
    for (std::uint32_t k = 0; k < count; ++k) {
        EXPECT_EQ(bytes[20 + kDescriptor * k], 3) << "CmResourceTypeMemory";
    }
    EXPECT_EQ(le32(bytes + 24), 0x1000U);  // the first range's start, low half
}

TEST(LocalMachine, MemoryListIsWrittenInEitherDescriptorSize) {
    const std::vector<local::MemoryRange> ram = {{0x1000, 0x9F000},
                                                 {0x100000000ULL, 0x540000000ULL}};
    for (const std::size_t size : {std::size_t{16}, std::size_t{20}}) {
        const std::string list = local::resource_list(ram, size);
        EXPECT_EQ(resource_list_layout(list), size);
        EXPECT_EQ(resource_list_memory(list), 0x9F000ULL + 0x540000000ULL) << size;
    }
}

TEST(LocalMachine, MemorySourcesFallBackInOrder) {
    // The two ranges of a small machine: 523 units of 1,024,000 bytes.
    FakeRoot iomem;
    iomem.write("proc/iomem",
                "00000000-0009fbff : System RAM\n"
                "00100000-1ffdffff : System RAM\n");
    EXPECT_EQ(probe_sum(View(iomem).value(kMemory, ".Translated").value().data) / 1'024'000, 523U);

    // An unprivileged reader sees zero addresses; the online memory blocks count instead.
    FakeRoot blocks;
    blocks.write("proc/iomem", "00000000-00000000 : System RAM\n00000000-00000000 : System RAM\n");
    blocks.write("sys/devices/system/memory/block_size_bytes", "8000000\n");
    for (int n : {0, 1, 2, 5}) {
        blocks.write("sys/devices/system/memory/memory" + std::to_string(n) + "/state",
                     n == 2 ? "offline\n" : "online\n");
    }
    blocks.write("sys/devices/system/memory/memory5/phys_index", "00000005\n");
    EXPECT_EQ(probe_sum(View(blocks).value(kMemory, ".Translated").value().data), 3ULL * 0x8000000);

    FakeRoot none;
    none.write("proc/iomem", "garbage\n-:\n0-zz : System RAM\n");
    EXPECT_FALSE(View(none).has_key(kMemory));
}

TEST(LocalMachine, ManyLargeRangesUseTheLargeDescriptorSoTheListStaysReadable) {
    FakeRoot fake;
    std::string iomem;
    // 40 ranges of 16 GiB with holes between them: 160 pieces of plain descriptors would not
    // fit 1024 bytes.
    for (std::uint64_t i = 0; i < 40; ++i) {
        char line[64];
        const std::uint64_t start = (i + 1) * 0x800000000ULL;
        std::snprintf(line, sizeof line, "%llx-%llx : System RAM\n",
                      static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(start + 0x400000000ULL - 1));
        iomem += line;
    }
    fake.write("proc/iomem", iomem);
    const auto v = View(fake).value(kMemory, ".Translated");
    ASSERT_TRUE(v);
    const auto* bytes = reinterpret_cast<const unsigned char*>(v->data.data());
    ASSERT_EQ(le32(bytes + 16), 40U);
    ASSERT_EQ(v->data.size(), 20U + kDescriptor * 40U);
    EXPECT_EQ(bytes[20], 7);                         // CmResourceTypeMemoryLarge
    EXPECT_EQ(bytes[22] | (bytes[23] << 8), 0x200);  // CM_RESOURCE_MEMORY_LARGE_40
    EXPECT_EQ(static_cast<std::uint64_t>(le32(bytes + 32)) << 8, 0x400000000ULL);
}

TEST(LocalMachine, HardwareTextsAndAbsentFacts) {
    FakeRoot fake;
    fake.write("sys/block/sdb/device/model", "SECOND DISK     \n");
    fake.write("sys/block/sda/device/model", "ST1000DM003-1CH1\n");
    fake.write("sys/block/sda/removable", "0\n");
    fake.write("sys/block/sr0/device/model", "DVD-RAM UJ8E2   \n");
    fake.write("sys/block/sr0/removable", "1\n");
    fake.folder("sys/block/loop0");
    fake.write("sys/block/nvme0n1/device/model", "Samsung SSD 970 EVO\n");
    fake.write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
    fake.write("sys/class/dmi/id/product_name", "20L8S02D00\n");
    fake.write("etc/os-release",
               "# comment\nNAME=\"Debian GNU/Linux\"\n"
               "PRETTY_NAME=\"Debian \\\"GNU\\\"/Linux 12 (bookworm)\"\n"
               "VERSION_ID='12'\nbroken line\n");
    fake.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    fake.write("proc/sys/kernel/hostname", "pc01.office.example\n");
    View view(fake);
    EXPECT_EQ(view.text(kDisk, "Identifier"), "ST1000DM003-1CH1");
    EXPECT_EQ(view.text(kOem, "WbemOem"), "LENOVO");
    EXPECT_EQ(view.text(kOem, "WbemProduct"), "20L8S02D00");
    EXPECT_EQ(view.text(kVersion, "ProductName"), "Debian \"GNU\"/Linux 12 (bookworm)");
    EXPECT_EQ(view.text(kVersion, "CurrentVersion"), "12");
    EXPECT_EQ(view.text(kVersion, "CurrentBuildNumber"), "6.1.0-18-amd64");
    EXPECT_FALSE(view.text(kVersion, "CSDVersion"));
    EXPECT_EQ(view.text(kWinlogon, "DefaultUserName"), "operator");
    EXPECT_EQ(view.text(kTcpip, "Hostname"), "pc01");

    // A machine without DMI, disks with a model or VERSION_ID; only NAME in os-release.
    FakeRoot bare;
    bare.folder("sys/block/vda/device");
    bare.write("usr/lib/os-release", "NAME=Plain\n");
    View empty(bare, std::nullopt);
    EXPECT_FALSE(empty.has_key(kDisk));
    EXPECT_FALSE(empty.has_key(kOem));
    EXPECT_EQ(empty.text(kVersion, "ProductName"), "Plain");
    EXPECT_FALSE(empty.text(kVersion, "CurrentVersion"));
    EXPECT_FALSE(empty.text(kVersion, "CurrentBuildNumber"));
    EXPECT_FALSE(empty.has_key(kTcpip));
    EXPECT_TRUE(empty.has_key(kUninstall));
    EXPECT_TRUE(empty.subkeys(kUninstall).empty());
}

void set_mtime(const fs::path& file, int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const timespec when[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), when, 0), 0);
}

TEST(LocalMachine, UninstallTreeHoldsTheInstalledPackagesInRegistryOrder) {
    FakeRoot fake;
    fake.write("var/lib/dpkg/status",
               "Package: zlib1g\nStatus: install ok installed\nArchitecture: amd64\n"
               "Version: 1:1.2.13.dfsg-1\nDescription: compression\n"
               " Status: deinstall ok config-files\n"  // continuation, not a field
               "\n"
               "Package: removed-tool\nStatus: deinstall ok config-files\nVersion: 1.0\n\n"
               "Package: half\nStatus: install reinstreq half-installed\n\n"
               "Package: g++-12\r\nStatus: install ok installed\r\nVersion: 12.2.0-14\r\n\r\n"
               "Package: pinned\nStatus: hold ok installed\nVersion: 2\n\n"
               "Package: libc6\nStatus: install ok installed\nArchitecture: amd64\n"
               "Version: 2.36-9\n\n"
               "Package: libc6\nStatus: install ok installed\nArchitecture: i386\n"
               "Version: 2.36-9\n\n"
               "Package: Bad\\Name\nStatus: install ok installed\n\n"
               "Status: install ok installed\nVersion: no package\n\n"
               "garbage without a colon\n\n\n"
               "Package: a2ps\nStatus: install ok installed\n");
    fake.write("var/lib/dpkg/info/zlib1g:amd64.list", "/.\n");
    set_mtime(fake.path() / "var/lib/dpkg/info/zlib1g:amd64.list", 2024, 3, 5);
    fake.write("var/lib/dpkg/info/g++-12.list", "/.\n");
    set_mtime(fake.path() / "var/lib/dpkg/info/g++-12.list", 2023, 12, 31);

    View view(fake);
    const std::vector<std::string> expected = {"a2ps",       "g++-12", "libc6:amd64",
                                               "libc6:i386", "pinned", "zlib1g"};
    EXPECT_EQ(view.subkeys(kUninstall), expected);

    const std::string zlib = std::string(kUninstall) + "\\zlib1g";
    EXPECT_EQ(view.text(zlib.c_str(), "DisplayName"), "zlib1g");
    EXPECT_EQ(view.text(zlib.c_str(), "DisplayVersion"), "1:1.2.13.dfsg-1");
    EXPECT_EQ(view.text(zlib.c_str(), "InstallDate"), "20240305");
    EXPECT_EQ(view.text(zlib.c_str(), "UninstallString"), "apt-get remove zlib1g");
    const std::string gcc = std::string(kUninstall) + "\\G++-12";
    EXPECT_EQ(view.text(gcc.c_str(), "InstallDate"), "20231231");
    EXPECT_EQ(view.text(gcc.c_str(), "DisplayVersion"), "12.2.0-14");
    const std::string i386 = std::string(kUninstall) + "\\libc6:i386";
    EXPECT_EQ(view.text(i386.c_str(), "UninstallString"), "apt-get remove libc6:i386");
    const std::string a2ps = std::string(kUninstall) + "\\a2ps";
    EXPECT_FALSE(view.text(a2ps.c_str(), "DisplayVersion"));
    EXPECT_FALSE(view.text(a2ps.c_str(), "InstallDate"));
}

TEST(LocalMachine, OddFilesGiveNoCrashAndNoFacts) {
    std::string noise(300000, '\0');
    std::uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245 + 12345;
        c = static_cast<char>(seed >> 16);
    }
    FakeRoot fake;
    for (const char* file : {"proc/cpuinfo", "proc/iomem", "var/lib/dpkg/status", "etc/os-release",
                             "sys/devices/system/memory/block_size_bytes",
                             "sys/devices/system/cpu/cpu0/cpufreq/base_frequency"}) {
        fake.write(file, noise);
    }
    fake.folder("proc/sys/kernel/hostname");  // a folder where a file should be
    fake.folder("sys/class/dmi/id");
    ASSERT_EQ(::mkfifo((fake.path() / "sys/class/dmi/id/sys_vendor").c_str(), 0600), 0);
    View view(fake);
    EXPECT_EQ(view.mhz(), 0U);
    EXPECT_FALSE(view.has_key(kMemory));
    EXPECT_FALSE(view.has_key(kTcpip));
    EXPECT_FALSE(view.has_key(kOem));  // the pipe was not waited on
    EXPECT_TRUE(view.subkeys(kUninstall).empty());
}

TEST(LocalMachine, ThisMachineShowsItsOwnFacts) {
    View view([] { return make_local_machine_root(); });
    EXPECT_GT(view.mhz(), 0U);
    const auto memory = view.value(kMemory, ".Translated");
    ASSERT_TRUE(memory) << "no System RAM in /proc/iomem or /sys/devices/system/memory";
    EXPECT_GT(probe_sum(memory->data), 0U);
    const std::vector<std::string> packages = view.subkeys(kUninstall);
    ASSERT_FALSE(packages.empty());
    for (const std::string& name : packages) {
        const std::string key = std::string(kUninstall) + "\\" + name;
        EXPECT_EQ(view.text(key.c_str(), "DisplayName"), name);
        EXPECT_EQ(view.text(key.c_str(), "UninstallString"), "apt-get remove " + name);
    }
    std::cout << "this machine: " << view.mhz() << " MHz, " << probe_sum(memory->data) / 1'024'000
              << " units of 1,024,000 bytes, " << packages.size() << " packages\n";
}

}  // namespace
}  // namespace sandpiper
