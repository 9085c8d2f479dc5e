#include "tests/e2e/network/OfficeNetwork.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "remote/nbns/NodeStatus.h"
#include "tests/e2e/network/PrivateNetwork.h"

namespace sandpiper::e2e {

namespace {

std::unique_ptr<OfficeNetwork> g_network;
std::string g_error;
bool g_tried = false;

constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kTcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

bool ensure_account(const std::string& user, std::string& error) {
    // Another test program may be adding its own account at the same moment; useradd then
    // finds the password file locked and is tried again.
    std::string why;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (run({"id", "-u", user}).status == 0) return true;
        const Finished f = run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", user});
        if (f.status == 0) return true;
        why = f.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    error = "useradd " + user + ": " + why;
    return false;
}

// The text of `Value = "..."` in what `net rpc registry getvalue` prints.
std::optional<std::string> value_text(const std::string& out) {
    const auto line = out.find("Value ");
    if (line == std::string::npos) return std::nullopt;
    const auto open = out.find('"', line);
    const auto end = out.find('\n', line);
    const auto close = out.rfind('"', end);
    if (open == std::string::npos || close == std::string::npos || close <= open)
        return std::nullopt;
    return out.substr(open + 1, close - open - 1);
}

bool greater_than_blank(const std::string& text) {
    return !text.empty() && std::string_view(text) > std::string_view(" ");
}

}  // namespace

OfficeNetwork* OfficeNetwork::get(std::string& error) {
    if (!g_tried) {
        g_tried = true;
        std::unique_ptr<OfficeNetwork> network(new OfficeNetwork);
        if (network->start(g_error)) g_network = std::move(network);
    }
    error = g_error;
    return g_network.get();
}

void OfficeNetwork::shut_down() {
    g_network.reset();
}

OfficeNetwork::~OfficeNetwork() {
    helpers_.clear();
    servers_.clear();
}

bool OfficeNetwork::start(std::string& error) {
    folder_ = test_folder();
    if (folder_.empty()) {
        error = "no test folder";
        return false;
    }
    for (const Pc& pc : office()) {
        const Finished f = run({"ip", "addr", "add", pc.address + "/8", "dev", "lo"});
        if (f.status != 0) {
            error = "ip addr add " + pc.address + ": " + f.err;
            return false;
        }
    }

    credentials_ = folder_ + "/credentials";
    {
        std::ofstream file(credentials_);
        file << "username = " << kOperator << "\npassword = " << kOperatorPassword << "\n";
    }
    ::chmod(credentials_.c_str(), 0600);

    if (!ensure_account(kOperator, error) || !ensure_account(kOtherAdmin, error)) return false;

    // One after the other: the Samba helper forks and then allocates, which a second thread
    // holding the allocator's lock (as under the sanitizers) would leave hanging.
    for (const Pc& pc : office()) {
        if (pc.role == Role::Silent) continue;
        test::SambaConfig config;
        config.address = pc.address;
        if (pc.role == Role::Refuses) {
            config.users = {{kOtherAdmin, kOtherPassword}};
        } else {
            config.users = {{kOperator, kOperatorPassword}};
        }
        config.registry = registry_text(pc);
        std::string why;
        auto server = test::SambaServer::start(config, why);
        if (!server) {
            error = "PC " + pc.label + ": " + why;
            return false;
        }
        note_leftover(server->directory());
        servers_[pc.label] = std::move(server);
    }

    for (const Pc& pc : office()) {
        if (pc.role == Role::Silent) continue;
        if (pc.role == Role::SambaNameService) {
            helpers_.push_back(std::make_unique<Process>(
                std::vector<std::string>{"nmbd", "-F", "--no-process-group", "-s",
                                         servers_.at(pc.label)->config_path()},
                std::map<std::string, std::string>{}, false));
            continue;
        }
        auto responder = std::make_unique<Process>(
            std::vector<std::string>{E2E_RESPONDER, pc.address, pc.adapter, "PC-" + pc.label},
            std::map<std::string, std::string>{});
        if (!responder->wait_for_err("ready", std::chrono::seconds(10))) {
            error = "node-status responder for " + pc.address + ": " + responder->err_so_far();
            return false;
        }
        helpers_.push_back(std::move(responder));
    }

    // nmbd answers only once it has registered its names, a few seconds after it starts.
    for (const Pc& pc : office()) {
        if (pc.role != Role::SambaNameService) continue;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!nmbd_answered_ && std::chrono::steady_clock::now() < give_up)
            nmbd_answered_ = query_node_status(pc.address).answered;
    }

    for (const Pc& pc : office()) {
        if (pc.role == Role::Windows || pc.role == Role::EmptyUninstall) {
            if (!read_served(pc, error)) return false;
        }
    }
    return true;
}

bool OfficeNetwork::read_served(const Pc& pc, std::string& error) {
    const auto& server = servers_.at(pc.label);
    auto get = [&](const char* key, const char* name) -> std::string {
        const Finished f =
            run({"net", "rpc", "registry", "getvalue", std::string("HKLM\\") + key, name, "-I",
                 pc.address, "-A", credentials_, "-s", server->config_path()});
        return f.status == 0 ? value_text(f.out).value_or("") : "";
    };
    if (pc.role == Role::EmptyUninstall) {
        // There, and empty: not a key that is missing.
        const Finished f =
            run({"net", "rpc", "registry", "enumerate", std::string("HKLM\\") + kUninstall, "-I",
                 pc.address, "-A", credentials_, "-s", server->config_path()});
        if (f.status != 0 || f.out.find("Keyname") != std::string::npos) {
            error =
                "the Uninstall key of " + pc.address + " is not there and empty: " + f.out + f.err;
            return false;
        }
    }
    Served s;
    s.product_name = get(kCurrentVersion, "ProductName");
    s.current_version = get(kCurrentVersion, "CurrentVersion");
    s.build = get(kCurrentVersion, "CurrentBuildNumber");
    s.csd_version = get(kCurrentVersion, "CSDVersion");
    s.hostname = get(kTcpip, "Hostname");
    if (s.current_version.empty() || s.hostname.empty()) {
        error = "Samba's client read no CurrentVersion or Hostname from " + pc.address;
        return false;
    }
    served_[pc.label] = s;
    return true;
}

std::string OfficeNetwork::expected_os(const std::string& label) const {
    const Served& s = served(label);
    if (greater_than_blank(s.product_name))
        return s.product_name + " " + s.current_version + " " + s.build + " " + s.csd_version;
    return "Windows NT " + s.current_version + " " + s.csd_version;
}

}  // namespace sandpiper::e2e
