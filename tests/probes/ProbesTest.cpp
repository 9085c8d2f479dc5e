#include "probes/Probes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "registry/MemoryRegistry.h"
#include "remote/RegistryService.h"
#include "tests/support/pc/TestPc.h"

namespace sandpiper {
namespace {

// Fact boxes that remember which ones a probe wrote, so "left alone" and "written blank"
// can be told apart.
class RecordingFields final : public FactFields {
  public:
    std::string fact(Fact box) const override {
        auto it = boxes_.find(box);
        return it == boxes_.end() ? std::string() : it->second;
    }
    void set_fact(Fact box, std::string_view text) override { boxes_[box] = std::string(text); }
    std::optional<std::string> written(Fact box) const {
        auto it = boxes_.find(box);
        if (it == boxes_.end()) return std::nullopt;
        return it->second;
    }

  private:
    std::map<Fact, std::string> boxes_;
};

constexpr const char* kRemote = "127.0.0.5";
constexpr const char* kDenied = "127.0.0.6";  // connect refused for rights (5)
constexpr const char* kNoPath = "127.0.0.7";  // network path not found (53)

constexpr const char* kCpu = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const char* kMemory = "HARDWARE\\RESOURCEMAP\\System Resources\\Physical Memory";
constexpr const char* kDisk =
    "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\Scsi Bus 0\\Target Id 0\\Logical Unit Id 0";
constexpr const char* kOem = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\OemInfo";
constexpr const char* kBios = "HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const char* kVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kWinlogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const char* kNetworkLogon = "Network\\Logon";
constexpr const char* kTcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// One partial descriptor of a memory resource list.
struct Range {
    std::uint32_t length;
    std::uint8_t type = 3;    // CmResourceTypeMemory; 7 is CmResourceTypeMemoryLarge
    std::uint16_t flags = 0;  // CM_RESOURCE_MEMORY_LARGE_40/48/64: 0x200/0x400/0x800
};

// A CM_RESOURCE_LIST with one full descriptor whose partial descriptors are the given
// ranges, each `descriptor` bytes long (16 as 32-bit Windows writes them, 20 on x64), as
// ".Translated" holds it.
std::string resource_list(std::initializer_list<Range> ranges, std::size_t descriptor = 16) {
    std::string out;
    auto put = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(1, 4);              // Count of full descriptors
    put(1, 4);              // InterfaceType: Isa
    put(0, 4);              // BusNumber
    put(1, 2);              // PartialResourceList.Version
    put(1, 2);              // PartialResourceList.Revision
    put(ranges.size(), 4);  // PartialResourceList.Count
    std::uint64_t start = 0x1000;
    for (const Range& r : ranges) {
        put(r.type, 1);                  // Type
        put(1, 1);                       // ShareDisposition: device exclusive
        put(r.flags, 2);                 // Flags
        put(start, 8);                   // Start
        put(r.length, 4);                // Length
        out.append(descriptor - 16, 0);  // x64: the rest of the widened union
        start += r.length;
    }
    return out;
}

class ProbesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        local_ = std::make_shared<MemoryRegistry>();
        remote_ = std::make_shared<MemoryRegistry>();
        network_ = std::make_shared<MemoryNetwork>();
        network_->add_host(kRemote, remote_);
        network_->refuse_host(kDenied, win32::ERROR_ACCESS_DENIED);
        network_->refuse_host(kNoPath, win32::ERROR_BAD_NETPATH);
        service_ = std::make_unique<RegistryService>([this] { return local_; }, network_);
        fields_ = RecordingFields{};
    }

    // A host with every fact the probes read.
    static void fill_host(MemoryRegistry& host, std::string_view who) {
        const std::string w(who);
        test::TestPc pc;
        pc.mhz = who == "local" ? 1000 : 2400;
        pc.memory = {{0x1000, 512u * 1048576u}};
        pc.disk = w + " disk";
        pc.wbem_oem = w + " maker";
        pc.wbem_product = w + " model";
        pc.product_name = w + " os";
        pc.current_version = "5.1";
        pc.build_number = "2600";
        pc.csd_version = "Service Pack 2";
        pc.user = w + " user";
        pc.host_name = w + " host";
        pc.uninstall_key = false;
        test::fill_registry(pc, host);
    }

    ProbeContext context(std::string_view target) { return {*service_, target, fields_}; }

    void expect_released() {
        EXPECT_EQ(service_->open_handles(), 0u);
        EXPECT_EQ(remote_->open_keys(), 0u);
        EXPECT_EQ(local_->open_keys(), 0u);
    }

    std::shared_ptr<MemoryRegistry> local_;
    std::shared_ptr<MemoryRegistry> remote_;
    std::shared_ptr<MemoryNetwork> network_;
    std::unique_ptr<RegistryService> service_;
    RecordingFields fields_;
};

TEST_F(ProbesTest, ClockCopiesDifferOnlyForAnAbsentOrZeroClock) {
    using Probe = void (*)(const ProbeContext&);
    struct Case {
        const char* name;
        std::optional<std::uint32_t> mhz;
        Probe probe;
        std::optional<std::string> shown;  // nullopt: the box is not written
    } cases[] = {
        {"display, 2400", 2400, Cpu_Check, "2400"},
        {"batch, 2400", 2400, Cpu_Check_Out, "2400"},
        {"display, absent", std::nullopt, Cpu_Check, std::nullopt},
        {"batch, absent", std::nullopt, Cpu_Check_Out, "0"},
        {"display, zero", 0, Cpu_Check, std::nullopt},
        {"batch, zero", 0, Cpu_Check_Out, "0"},
    };
    for (const Case& c : cases) {
        SetUp();
        remote_->add_key(kCpu);
        if (c.mhz) remote_->set_dword(kCpu, "~MHz", *c.mhz);
        c.probe(context(kRemote));
        EXPECT_EQ(fields_.written(Fact::txtCpu), c.shown) << c.name;
        expect_released();
    }
}

TEST_F(ProbesTest, MemoryIsTheSumOfTheRangesInUnitsOf1024000Bytes) {
    struct Case {
        const char* name;
        std::optional<std::string> value;  // nullopt: the key is there, the value is not
        std::optional<std::string> shown;
    } cases[] = {
        {"two ranges", resource_list({{654336u}, {535691264u}}), "523"},
        {"512 MiB", resource_list({{512u * 1048576u}}), "524"},
        {"two ranges, x64", resource_list({{654336u}, {535691264u}}, 20), "523"},
        {"512 MiB, x64", resource_list({{512u * 1048576u}}, 20), "524"},
        {"sum past 32 bits", resource_list({{0xFFFFFFFFu}, {0xFFFFFFFFu}, {2048000u}}), "8390"},
        // 3 GiB below 4 GiB plus a large range: 40-bit lengths count 256 bytes, 48-bit ones
        // 64 KiB, 64-bit ones 4 GiB.
        {"40-bit large, x64", resource_list({{0xC0000000u}, {0x4000000u, 7, 0x200}}, 20),
         "19922"},  // 3 + 16 GiB
        {"48-bit large, x64", resource_list({{0xC0000000u}, {0x80000u, 7, 0x400}}, 20),
         "36700"},  // 3 + 32 GiB
        {"64-bit large, x64", resource_list({{0xC0000000u}, {16u, 7, 0x800}}, 20),
         "70254"},  // 3 + 64 GiB
        {"40-bit large, 32-bit layout", resource_list({{0xC0000000u}, {0x4000000u, 7, 0x200}}),
         "19922"},
        {"64-bit large, 32-bit layout", resource_list({{0xC0000000u}, {16u, 7, 0x800}}), "70254"},
        {"a large sum stops at the top instead of wrapping",
         resource_list({{0xFFFFFFFFu, 7, 0x800}, {0xFFFFFFFFu, 7, 0x800}}, 20), "18014398509481"},
        // One stray byte fits neither layout: the 32-bit fields are summed as they lie.
        {"neither layout", resource_list({{512u * 1048576u}}) + '\x01', "524"},
        {"absent value", std::nullopt, "0"},
        {"longer than 1024 bytes", resource_list({{512u * 1048576u}}) + std::string(1024, '\x7F'),
         "0"},
    };
    for (const Case& c : cases) {
        for (auto probe : {Memory_Check, Memory_Check_Out}) {
            SetUp();
            remote_->add_key(kMemory);
            if (c.value) remote_->set_binary(kMemory, ".Translated", *c.value);
            probe(context(kRemote));
            EXPECT_EQ(fields_.written(Fact::txtMemory), c.shown) << c.name;
            expect_released();
        }
    }
}

TEST_F(ProbesTest, MemoryBoxIsLeftAloneWithoutTheKey) {
    remote_->add_key("HARDWARE\\RESOURCEMAP\\System Resources");
    Memory_Check(context(kRemote));
    EXPECT_EQ(fields_.written(Fact::txtMemory), std::nullopt);
    expect_released();
}

TEST_F(ProbesTest, MakerFallsBackToIniOemOnlyWhenWbemOemIsBlank) {
    struct Case {
        std::optional<std::string> wbem;
        std::optional<std::string> ini;
        std::string maker;
    } cases[] = {
        {"Wbem Maker", "Ini Maker", "Wbem Maker"}, {"", "Ini Maker", "Ini Maker"},
        {" ", "Ini Maker", "Ini Maker"},           {std::nullopt, "Ini Maker", "Ini Maker"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        for (auto probe : {Maker_Check, Maker_Check_Out}) {
            SetUp();
            remote_->add_key(kOem);
            if (c.wbem) remote_->set_string(kOem, "WbemOem", *c.wbem);
            if (c.ini) remote_->set_string(kOem, "IniOem", *c.ini);
            remote_->set_string(kOem, "WbemProduct", "PC-9821");
            probe(context(kRemote));
            EXPECT_EQ(fields_.written(Fact::MakerView), c.maker) << c.maker;
            EXPECT_EQ(fields_.written(Fact::txtModel), "PC-9821");
            expect_released();
        }
    }
}

TEST_F(ProbesTest, MakerAndModelComeFromTheBiosKeyWhereOemInfoLeavesThemBlank) {
    struct Case {
        const char* name;
        std::optional<std::string> oem_maker;  // WbemOem; nullopt: no OemInfo key at all
        std::optional<std::string> oem_model;  // WbemProduct
        bool bios;                             // the BIOS key holds both values
        std::string maker;
        std::string model;
    } cases[] = {
        {"no OemInfo", std::nullopt, std::nullopt, true, "Dell Inc.", "OptiPlex 7090"},
        {"OemInfo wins", "NEC", "PC-9821", true, "NEC", "PC-9821"},
        {"blank maker only", " ", "PC-9821", true, "Dell Inc.", "PC-9821"},
        {"no model value", "NEC", std::nullopt, true, "NEC", "OptiPlex 7090"},
        {"neither key", std::nullopt, std::nullopt, false, "", ""},
    };
    for (const Case& c : cases) {
        for (auto probe : {Maker_Check, Maker_Check_Out}) {
            SetUp();
            if (c.oem_maker) remote_->set_string(kOem, "WbemOem", *c.oem_maker);
            if (c.oem_model) remote_->set_string(kOem, "WbemProduct", *c.oem_model);
            if (c.bios) {
                remote_->set_string(kBios, "SystemManufacturer", "Dell Inc.");
                remote_->set_string(kBios, "SystemProductName", "OptiPlex 7090");
            }
            probe(context(kRemote));
            EXPECT_EQ(fields_.written(Fact::MakerView), c.maker) << c.name;
            EXPECT_EQ(fields_.written(Fact::txtModel), c.model) << c.name;
            expect_released();
        }
    }
}

TEST_F(ProbesTest, BlankOemInfoValuesAreKeptWhateverTheBiosKeySays) {
    // Values an older PC's set-up left blank: they are what the PC says, and the BIOS key is
    // not read in their place.
    struct Case {
        std::optional<std::string> wbem;   // WbemOem
        std::optional<std::string> ini;    // IniOem
        std::optional<std::string> model;  // WbemProduct
        std::string maker_shown;
        std::string model_shown;
    } cases[] = {
        {" ", " ", " ", " ", " "},
        {std::nullopt, " ", "", " ", ""},
        {"", " ", std::nullopt, " ", "OptiPlex 7090"},
        {" ", std::nullopt, " ", "Dell Inc.", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        for (auto probe : {Maker_Check, Maker_Check_Out}) {
            SetUp();
            remote_->add_key(kOem);
            if (c.wbem) remote_->set_string(kOem, "WbemOem", *c.wbem);
            if (c.ini) remote_->set_string(kOem, "IniOem", *c.ini);
            if (c.model) remote_->set_string(kOem, "WbemProduct", *c.model);
            remote_->set_string(kBios, "SystemManufacturer", "Dell Inc.");
            remote_->set_string(kBios, "SystemProductName", "OptiPlex 7090");
            probe(context(kRemote));
            EXPECT_EQ(fields_.written(Fact::MakerView), c.maker_shown);
            EXPECT_EQ(fields_.written(Fact::txtModel), c.model_shown);
            expect_released();
        }
    }
}

TEST_F(ProbesTest, DiskIdentifierIsShownBlankWhenTheKeyHasNoIdentifier) {
    for (auto probe : {Disk_Check, Disk_Check_Out}) {
        SetUp();
        remote_->set_string(kDisk, "Identifier", "ST380011A");
        probe(context(kRemote));
        EXPECT_EQ(fields_.written(Fact::txtHardDisk), "ST380011A");

        SetUp();
        remote_->add_key(kDisk);
        probe(context(kRemote));
        EXPECT_EQ(fields_.written(Fact::txtHardDisk), "");

        SetUp();
        probe(context(kRemote));  // no disk key at all
        EXPECT_EQ(fields_.written(Fact::txtHardDisk), std::nullopt);
        expect_released();
    }
}

TEST_F(ProbesTest, OperatingSystemLineInBothForms) {
    struct Case {
        std::optional<std::string> product;
        std::optional<std::string> version;
        std::optional<std::string> build;
        std::optional<std::string> csd;
        std::optional<std::string> line;
    } cases[] = {
        {"Microsoft Windows XP", "5.1", "2600", "Service Pack 2",
         "Microsoft Windows XP 5.1 2600 Service Pack 2"},
        {"Microsoft Windows XP", "5.1", "2600", std::nullopt, "Microsoft Windows XP 5.1 2600 "},
        {std::nullopt, "4.0", std::nullopt, "Service Pack 6", "Windows NT 4.0 Service Pack 6"},
        {std::nullopt, "4.0", std::nullopt, std::nullopt, "Windows NT 4.0 "},
        {" ", "4.0", "1381", std::nullopt, "Windows NT 4.0 "},
        // Windows 11 keeps the name of Windows 10; only its build tells them apart.
        {"Windows 10 Pro", "6.3", "22631", std::nullopt, "Windows 11 Pro 6.3 22631 "},
        {"Windows 10 Enterprise", "6.3", "22000", std::nullopt, "Windows 11 Enterprise 6.3 22000 "},
        {"Windows 10 Pro", "6.3", "19045", std::nullopt, "Windows 10 Pro 6.3 19045 "},
        {"Windows 10 Home", "6.3", "", std::nullopt, "Windows 10 Home 6.3  "},
        {"Windows 10 Home", "6.3", "22000a", std::nullopt, "Windows 10 Home 6.3 22000a "},
        {"Microsoft Windows 10 Pro", "6.3", "22631", std::nullopt,
         "Microsoft Windows 10 Pro 6.3 22631 "},
        {"Windows Server 2022", "6.3", "20348", std::nullopt, "Windows Server 2022 6.3 20348 "},
    };
    for (const Case& c : cases) {
        for (auto probe : {Os_Check, Os_Check_Out}) {
            SetUp();
            remote_->add_key(kVersion);
            if (c.product) remote_->set_string(kVersion, "ProductName", *c.product);
            if (c.version) remote_->set_string(kVersion, "CurrentVersion", *c.version);
            if (c.build) remote_->set_string(kVersion, "CurrentBuildNumber", *c.build);
            if (c.csd) remote_->set_string(kVersion, "CSDVersion", *c.csd);
            probe(context(kRemote));
            EXPECT_EQ(fields_.written(Fact::txtOsName), c.line) << c.line.value_or("(none)");
            expect_released();
        }
    }
}

TEST_F(ProbesTest, OperatingSystemBoxKeepsItsBlankWithoutTheKey) {
    fields_.set_fact(Fact::txtOsName, " ");
    Os_Check(context(kRemote));
    EXPECT_EQ(fields_.fact(Fact::txtOsName), " ");
    expect_released();
}

TEST_F(ProbesTest, UserProbesAcrossConnectFailuresAndLogonKeys) {
    enum class Keys { Winlogon, WinlogonWithoutValue, NetworkLogonOnly, Neither };
    struct Case {
        const char* name;
        const char* target;
        Keys keys;
        // display copy: the user text, and whether txtCurrentUser was written
        std::string user;
        bool user_box;
        // batch copy: the user text (which starts as "previous"), the mark, the box
        std::string user_out;
        std::string mark;
        bool user_box_out;
    } cases[] = {
        {"Winlogon", kRemote, Keys::Winlogon, "yamada", true, "yamada", "", true},
        {"no DefaultUserName", kRemote, Keys::WinlogonWithoutValue, "", true, "", "", true},
        {"Network\\Logon only", kRemote, Keys::NetworkLogonOnly, "suzuki", true, "previous", "NG",
         false},
        {"neither key", kRemote, Keys::Neither, "", false, "previous", "NG", false},
        {"connect refused (5)", kDenied, Keys::Winlogon, "", false, "previous", "NG", false},
        {"no network path (53)", kNoPath, Keys::Winlogon, "", false, "previous", "NG", false},
        {"this computer", "", Keys::Winlogon, "yamada", true, "yamada", "", true},
    };
    for (const Case& c : cases) {
        for (bool batch : {false, true}) {
            SetUp();
            MemoryRegistry& host = std::string_view(c.target).empty() ? *local_ : *remote_;
            if (c.keys == Keys::Winlogon) host.set_string(kWinlogon, "DefaultUserName", "yamada");
            if (c.keys == Keys::WinlogonWithoutValue) host.add_key(kWinlogon);
            if (c.keys == Keys::NetworkLogonOnly) {
                host.set_string(kNetworkLogon, "username", "suzuki");
            }
            std::string user = "previous";
            std::string mark;
            if (batch) {
                User_Check_Out(context(c.target), user, mark);
                EXPECT_EQ(user, c.user_out) << c.name;
                EXPECT_EQ(mark, c.mark) << c.name;
                EXPECT_EQ(fields_.written(Fact::txtCurrentUser).has_value(), c.user_box_out)
                    << c.name;
            } else {
                User_Check(context(c.target), user);
                EXPECT_EQ(user, c.user) << c.name;
                EXPECT_EQ(fields_.written(Fact::txtCurrentUser).has_value(), c.user_box) << c.name;
            }
            if (fields_.written(Fact::txtCurrentUser)) {
                EXPECT_EQ(fields_.fact(Fact::txtCurrentUser), batch ? c.user_out : c.user);
            }
            expect_released();
        }
    }
}

TEST_F(ProbesTest, HostNameSlotFilledOnlyByACompletedRead) {
    remote_->set_string(kTcpip, "Hostname", "PC0123");
    std::string slot;
    Host_Name_Check_Out(context(kRemote), slot);
    EXPECT_EQ(slot, "PC0123");

    remote_->remove_value(kTcpip, "Hostname");
    slot = "kept";
    Host_Name_Check_Out(context(kRemote), slot);
    EXPECT_EQ(slot, "");  // the key is there, the value is not: a completed read

    remote_->fail(MemoryRegistry::Op::QueryValue, kTcpip, win32::RPC_S_CALL_FAILED);
    slot = "kept";
    Host_Name_Check_Out(context(kRemote), slot);
    EXPECT_EQ(slot, "kept");
    expect_released();
}

// Every probe, on a target whose connect fails, must read nothing at all, least of all
// this computer's registry, which holds every fact here.
TEST_F(ProbesTest, FailedConnectNeverReadsThisComputer) {
    fill_host(*local_, "local");
    local_->set_string(kNetworkLogon, "username", "local user");
    for (const char* target : {kDenied, kNoPath}) {
        fields_ = RecordingFields{};
        for (auto probe : {Cpu_Check, Cpu_Check_Out, Memory_Check, Memory_Check_Out, Maker_Check,
                           Maker_Check_Out, Disk_Check, Disk_Check_Out, Os_Check, Os_Check_Out}) {
            probe(context(target));
        }
        std::string user = "x";
        std::string mark;
        std::string slot;
        User_Check(context(target), user);
        User_Check_Out(context(target), user, mark);
        Host_Name_Check_Out(context(target), slot);

        for (Fact box : {Fact::txtCpu, Fact::txtMemory, Fact::txtHardDisk, Fact::txtOsName,
                         Fact::txtCurrentUser}) {
            EXPECT_EQ(fields_.written(box), std::nullopt) << target;
        }
        EXPECT_EQ(fields_.written(Fact::MakerView), "") << target;
        EXPECT_EQ(fields_.written(Fact::txtModel), "") << target;
        EXPECT_EQ(user, "");
        EXPECT_EQ(mark, "NG");
        EXPECT_EQ(slot, "");
        EXPECT_EQ(local_->total_calls(), 0u) << target;
        expect_released();
    }
}

// A blank target reads this computer through every probe, and a remote one reads only the
// remote host; either way, each probe leaves no key or connection open behind it.
TEST_F(ProbesTest, EachProbeReadsItsOwnTargetAndReleasesEverything) {
    fill_host(*local_, "local");
    fill_host(*remote_, "remote");
    struct Case {
        const char* target;
        const char* who;
        const char* mhz;
        std::uint64_t connects;
    } cases[] = {
        {"", "local", "1000", 0}, {" ", "local", "1000", 0}, {kRemote, "remote", "2400", 13}};
    for (const Case& c : cases) {
        fields_ = RecordingFields{};
        const std::uint64_t connects_before = network_->connects();
        for (auto probe :
             {Cpu_Check, Memory_Check, Maker_Check, Disk_Check, Os_Check, Cpu_Check_Out,
              Memory_Check_Out, Maker_Check_Out, Disk_Check_Out, Os_Check_Out}) {
            probe(context(c.target));
            EXPECT_EQ(service_->open_handles(), 0u);
        }
        std::string user;
        std::string mark;
        std::string slot;
        User_Check(context(c.target), user);
        User_Check_Out(context(c.target), user, mark);
        Host_Name_Check_Out(context(c.target), slot);
        const std::string who = c.who;
        EXPECT_EQ(fields_.fact(Fact::txtCpu), c.mhz);
        EXPECT_EQ(fields_.fact(Fact::txtMemory), "524");
        EXPECT_EQ(fields_.fact(Fact::MakerView), who + " maker");
        EXPECT_EQ(fields_.fact(Fact::txtModel), who + " model");
        EXPECT_EQ(fields_.fact(Fact::txtHardDisk), who + " disk");
        EXPECT_EQ(fields_.fact(Fact::txtOsName), who + " os 5.1 2600 Service Pack 2");
        EXPECT_EQ(fields_.fact(Fact::txtCurrentUser), who + " user");
        EXPECT_EQ(user, who + " user");
        EXPECT_EQ(mark, "");
        EXPECT_EQ(slot, who + " host");
        EXPECT_EQ(network_->connects() - connects_before, c.connects) << c.target;
        expect_released();
    }
}

TEST(DigitConversion, DigitsAndBases) {
    struct Case {
        char c;
        std::int64_t value;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'F', 15}, {'Z', 35}, {' ', 0}};
    for (const Case& d : digits) EXPECT_EQ(Digit_Value(d.c), d.value) << d.c;

    EXPECT_EQ(Base_To_Number(16, "FFFFFFFF"), 4294967295u);
    EXPECT_EQ(Base_To_Number(16, "001FFC00"), 0x1FFC00u);
    EXPECT_EQ(Base_To_Number(16, "0009fC00"), 654336u);
    EXPECT_EQ(Base_To_Number(10, "523"), 523u);
    EXPECT_EQ(Base_To_Number(2, "1011"), 11u);
    EXPECT_EQ(Base_To_Number(16, ""), 0u);
}

}  // namespace
}  // namespace sandpiper
