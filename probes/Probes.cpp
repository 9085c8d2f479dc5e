#include "probes/Probes.h"

#include <array>
#include <charconv>
#include <system_error>

#include "base/AsciiText.h"
#include "base/TextRules.h"
#include "probes/ProbeKey.h"
#include "probes/ResourceList.h"
#include "remote/RegistryPaths.h"
#include "remote/ResourceListFormat.h"

namespace sandpiper {

namespace {

// A megabyte as the memory box counts it.
constexpr std::uint64_t kMemoryUnit = 1'024'000;
// The resource list is read into 1024 bytes. A list of no known layout is summed as the
// 32-bit layout with one full descriptor would be: the length fields at byte 32 and every 16
// bytes after it, 62 of them inside the buffer.
constexpr std::uint32_t kMemoryReadSize = 1024;
constexpr std::size_t kFirstLengthOffset = cm::kListHeaderSize + cm::kLengthOffset;
constexpr std::size_t kDescriptorStride = cm::kPartialDescriptor32;
constexpr std::size_t kLengthSlots = (kMemoryReadSize - kFirstLengthOffset) / kDescriptorStride;
static_assert(kFirstLengthOffset == 32 && kLengthSlots == 62);

void cpu_probe(const ProbeContext& ctx, bool write_zero) {
    ProbeKey probe(ctx.registry, ctx.target_address);
    probe.open(keys::kProcessor);
    std::uint32_t mhz = 0;
    if (!Read_Accepted(probe.read_dword("~MHz", mhz))) return;
    if (mhz > 0 || write_zero) ctx.fields.set_fact(Fact::txtCpu, std::to_string(mhz));
}

// The little-endian 32-bit integer at `offset`, by way of its eight hexadecimal digits,
// most significant byte first.
std::uint64_t length_field(const std::array<unsigned char, kMemoryReadSize + 1>& buffer,
                           std::size_t offset) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    for (std::size_t i = 4; i-- > 0;) {
        digits += kHex[buffer[offset + i] >> 4];
        digits += kHex[buffer[offset + i] & 0x0F];
    }
    return Base_To_Number(16, digits);
}

void memory_probe(const ProbeContext& ctx) {
    ProbeKey probe(ctx.registry, ctx.target_address);
    probe.open(keys::kPhysicalMemory);
    std::string data;
    const Status status = probe.read_bytes(".Translated", kMemoryReadSize, data);
    std::uint64_t total = 0;
    if (const auto parsed = resource_list_memory(data)) {
        total = *parsed;
    } else {
        std::array<unsigned char, kMemoryReadSize + 1> buffer{};
        for (std::size_t i = 0; i < data.size() && i < kMemoryReadSize; ++i) {
            buffer[i] = static_cast<unsigned char>(data[i]);
        }
        for (std::size_t k = 0; k < kLengthSlots; ++k) {
            total += length_field(buffer, kFirstLengthOffset + kDescriptorStride * k);
        }
    }
    if (Read_Accepted(status))
        ctx.fields.set_fact(Fact::txtMemory, std::to_string(total / kMemoryUnit));
}

void disk_probe(const ProbeContext& ctx) {
    ProbeKey probe(ctx.registry, ctx.target_address);
    probe.open(keys::kFirstDisk);
    std::string identifier;
    if (Read_Accepted(probe.read_text("Identifier", identifier))) {
        ctx.fields.set_fact(Fact::txtHardDisk, identifier);
    }
}

// A value that is there, blank or too long for the buffer included; an absent value or key
// is not.
bool value_present(Status status) {
    return status == win32::ERROR_SUCCESS || status == win32::ERROR_MORE_DATA;
}

void maker_probe(const ProbeContext& ctx) {
    ProbeKey probe(ctx.registry, ctx.target_address);
    probe.open(keys::kOemInfo);
    std::string maker;
    std::string ini_maker;
    std::string model;
    Status maker_read = probe.read_text("WbemOem", maker);
    const Status ini_read = probe.read_text("IniOem", ini_maker);
    if (!Greater_Than_Blank(maker)) {
        maker = ini_maker;
        maker_read = ini_read;
    }
    const Status model_read = probe.read_text("WbemProduct", model);
    // Windows since Vista no longer writes OemInfo; its SMBIOS values stand in for the OemInfo
    // values it lacks. A blank that an older PC keeps there is its value and stays, as it has
    // always been shown and stored.
    const bool bios_maker = !value_present(maker_read);
    const bool bios_model = !value_present(model_read);
    if (bios_maker || bios_model) {
        probe.open(keys::kBios);
        if (bios_maker) probe.read_text("SystemManufacturer", maker);
        if (bios_model) probe.read_text("SystemProductName", model);
    }
    ctx.fields.set_fact(Fact::MakerView, maker);
    ctx.fields.set_fact(Fact::txtModel, model);
}

// Windows 11 still calls itself "Windows 10 ..." in ProductName; its build numbers start at
// 22000.
void name_windows_11(std::string& product, std::string_view build) {
    static constexpr std::string_view kTen = "Windows 10";
    static constexpr std::uint32_t kFirstBuild = 22000;
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(build.data(), build.data() + build.size(), number);
    if (build.empty() || error != std::errc{} || end != build.data() + build.size() ||
        number < kFirstBuild || !product.starts_with(kTen))
        return;
    product.replace(0, kTen.size(), "Windows 11");
}

void os_probe(const ProbeContext& ctx) {
    ProbeKey probe(ctx.registry, ctx.target_address);
    probe.open(keys::kWindowsVersion);
    std::string product;
    std::string version;
    std::string build;
    std::string service_pack;
    probe.read_text("ProductName", product);
    if (Greater_Than_Blank(product)) {
        probe.read_text("CurrentVersion", version);
        probe.read_text("CurrentBuildNumber", build);
        const Status csd = probe.read_text("CSDVersion", service_pack);
        name_windows_11(product, build);
        if (Read_Accepted(csd)) {
            ctx.fields.set_fact(Fact::txtOsName,
                                product + " " + version + " " + build + " " + service_pack);
        }
        return;
    }
    probe.read_text("CSDVersion", service_pack);
    if (Read_Accepted(probe.read_text("CurrentVersion", version))) {
        ctx.fields.set_fact(Fact::txtOsName, "Windows NT " + version + " " + service_pack);
    }
}

// The read both user probes end with: a completed read gives the user text, blank for an
// absent value, and the user box shows it.
void take_user(const ProbeContext& ctx, ProbeKey& probe, std::string_view value_name,
               std::string& user) {
    std::string text;
    if (!Read_Accepted(probe.read_text(value_name, text))) return;
    user = text;
    ctx.fields.set_fact(Fact::txtCurrentUser, user);
}

}  // namespace

void Cpu_Check(const ProbeContext& ctx) {
    cpu_probe(ctx, false);
}
void Cpu_Check_Out(const ProbeContext& ctx) {
    cpu_probe(ctx, true);
}

void Memory_Check(const ProbeContext& ctx) {
    memory_probe(ctx);
}
// The batch's local path asks for the same size the same way, so that a surveyed row
// carries its memory like every other.
void Memory_Check_Out(const ProbeContext& ctx) {
    memory_probe(ctx);
}

void Maker_Check(const ProbeContext& ctx) {
    maker_probe(ctx);
}
void Maker_Check_Out(const ProbeContext& ctx) {
    maker_probe(ctx);
}

void Disk_Check(const ProbeContext& ctx) {
    disk_probe(ctx);
}
void Disk_Check_Out(const ProbeContext& ctx) {
    disk_probe(ctx);
}

void Os_Check(const ProbeContext& ctx) {
    os_probe(ctx);
}
void Os_Check_Out(const ProbeContext& ctx) {
    os_probe(ctx);
}

void User_Check(const ProbeContext& ctx, std::string& user) {
    user.clear();
    ProbeKey probe(ctx.registry, ctx.target_address);
    const Status connect = probe.connect_status();
    if (connect == win32::ERROR_BAD_NETPATH || connect == win32::ERROR_ACCESS_DENIED) return;
    std::string_view value_name = "DefaultUserName";
    if (probe.open(keys::kWinlogon) != win32::ERROR_SUCCESS) {
        // Hosts without a Winlogon key keep their logon user under Network\Logon; that key
        // is looked for on a fresh connection.
        probe.reconnect();
        probe.open(keys::kNetworkLogon);
        value_name = "username";
    }
    take_user(ctx, probe, value_name, user);
}

void User_Check_Out(const ProbeContext& ctx, std::string& user, std::string& UserKeyMark) {
    ProbeKey probe(ctx.registry, ctx.target_address);
    if (probe.open(keys::kWinlogon) != win32::ERROR_SUCCESS) {
        UserKeyMark = "NG";
        return;
    }
    take_user(ctx, probe, "DefaultUserName", user);
}

void Host_Name_Check_Out(const ProbeContext& ctx, std::string& HostNameSlot) {
    ProbeKey probe(ctx.registry, ctx.target_address);
    probe.open(keys::kTcpipParameters);
    std::string name;
    if (Read_Accepted(probe.read_text("Hostname", name))) HostNameSlot = name;
}

std::int64_t Digit_Value(char c) {
    const int code = static_cast<unsigned char>(ascii_upper(c));
    if (code <= 64) return code >= '0' && code <= '9' ? code - '0' : 0;
    return code - 55;
}

std::uint64_t Base_To_Number(int base, std::string_view digits) {
    std::uint64_t total = 0;
    std::uint64_t weight = 1;
    for (std::size_t i = digits.size(); i-- > 0;) {
        total += weight * static_cast<std::uint64_t>(Digit_Value(digits[i]));
        weight *= static_cast<std::uint64_t>(base);
    }
    return total;
}

}  // namespace sandpiper
