#include "registry/local/LocalMachine.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "registry/MemoryRegistry.h"
#include "registry/local/LocalFacts.h"
#include "remote/RegistryPaths.h"

namespace sandpiper {

namespace {

constexpr std::size_t kSmallFile = 4096;

// A one-line fact from a small file; nothing when the file is missing or says nothing.
std::optional<std::string> line_of(const std::filesystem::path& file) {
    const auto text = local::read_bounded(file, kSmallFile);
    if (!text) return std::nullopt;
    std::string line = local::clean_text(std::string_view(*text).substr(0, text->find('\n')));
    if (line.empty()) return std::nullopt;
    return line;
}

void set_if(MemoryRegistry& registry, std::string_view key, std::string_view name,
            const std::optional<std::string>& text) {
    if (text && !text->empty()) registry.set_string(key, name, *text);
}

std::optional<std::string> login_name() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name) {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

// The computer's name without its domain, as Windows keeps it apart from the domain.
std::optional<std::string> host_name(const std::filesystem::path& root) {
    auto name = line_of(root / "proc/sys/kernel/hostname");
    if (!name) return std::nullopt;
    name->erase(std::min(name->find('.'), name->size()));
    if (name->empty() || *name == "(none)") return std::nullopt;
    return name;
}

RegValue text_value(std::string_view text) {
    std::string data(text);
    data.push_back('\0');
    return RegValue{REG_SZ, std::move(data)};
}

void add_packages(MemoryRegistry& registry, const std::filesystem::path& root) {
    registry.add_key(keys::kUninstall);
    for (const local::Package& p : local::installed_packages(root)) {
        std::vector<std::pair<std::string, RegValue>> values;
        values.emplace_back("DisplayName", text_value(p.key));
        if (!p.version.empty()) values.emplace_back("DisplayVersion", text_value(p.version));
        if (!p.install_date.empty()) values.emplace_back("InstallDate", text_value(p.install_date));
        // Shown in the list only; nothing ever runs it.
        values.emplace_back("UninstallString", text_value("apt-get remove " + p.key));
        // The package keys are distinct and already in the registry's order.
        registry.append_subkey(keys::kUninstall, p.key, std::move(values));
    }
}

}  // namespace

std::shared_ptr<RegistryRoot> make_local_machine_root() {
    return make_local_machine_root(LocalMachineSources{});
}

std::shared_ptr<RegistryRoot> make_local_machine_root(const LocalMachineSources& sources) {
    const std::filesystem::path& root = sources.root;
    auto registry = std::make_shared<MemoryRegistry>();

    if (const std::uint32_t mhz = local::nominal_mhz(root)) {
        registry->set_dword(keys::kProcessor, "~MHz", mhz);
    }
    const std::vector<local::MemoryRange> ram = local::system_ram(root);
    if (!ram.empty()) {
        registry->set_value(keys::kPhysicalMemory, ".Translated", REG_RESOURCE_LIST,
                            local::resource_list(ram));
    }
    set_if(*registry, keys::kFirstDisk, "Identifier", local::first_disk_model(root));
    set_if(*registry, keys::kOemInfo, "WbemOem", line_of(root / "sys/class/dmi/id/sys_vendor"));
    set_if(*registry, keys::kOemInfo, "WbemProduct",
           line_of(root / "sys/class/dmi/id/product_name"));

    const auto release = local::os_release(root);
    const auto field = [&](const char* name) -> std::optional<std::string> {
        const auto it = release.find(name);
        if (it == release.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
    auto product = field("PRETTY_NAME");
    if (!product) product = field("NAME");
    set_if(*registry, keys::kWindowsVersion, "ProductName", product);
    set_if(*registry, keys::kWindowsVersion, "CurrentVersion", field("VERSION_ID"));
    set_if(*registry, keys::kWindowsVersion, "CurrentBuildNumber",
           line_of(root / "proc/sys/kernel/osrelease"));

    set_if(*registry, keys::kWinlogon, "DefaultUserName",
           sources.user ? sources.user : login_name());
    set_if(*registry, keys::kTcpipParameters, "Hostname", host_name(root));

    add_packages(*registry, root);
    return registry;
}

}  // namespace sandpiper
