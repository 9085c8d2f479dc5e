#include "tests/support/domain/SambaDomain.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/samba/SambaServer.h"

#ifndef SANDPIPER_DOMAIN_SCRIPT
#error "SANDPIPER_DOMAIN_SCRIPT names domain.sh"
#endif
#ifndef SANDPIPER_DOMAIN_CACHE
#error "SANDPIPER_DOMAIN_CACHE names the folder of the provisioned DC kept between runs"
#endif

namespace sandpiper::test {

namespace {
std::unique_ptr<SambaDomain>& instance() {
    static std::unique_ptr<SambaDomain> d;
    return d;
}
std::string& start_error() {
    static std::string e;
    return e;
}
}  // namespace

int SambaDomain::script(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv{"env", "SANDPIPER_DOMAIN_MOUNT_NS=" + mount_namespace_,
                                  std::string("SANDPIPER_DOMAIN_CACHE=") + SANDPIPER_DOMAIN_CACHE,
                                  "/bin/bash", SANDPIPER_DOMAIN_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, output);
}

SambaDomain* SambaDomain::get(std::string& error) {
    auto& d = instance();
    if (!d && start_error().empty()) {
        std::unique_ptr<SambaDomain> fresh{new SambaDomain};
        if (fresh->start(start_error())) d = std::move(fresh);
    }
    error = start_error();
    return d.get();
}

bool SambaDomain::start(std::string& error) {
    if (::geteuid() != 0) {
        error = "needs root: the domain's daemons bind privileged ports";
        return false;
    }
    // The hosts file and resolv.conf below are bound over the machine's own, which must stay
    // untouched: they are bound in a mount namespace of this program alone.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = "cannot make a mount namespace of its own";
        return false;
    }
    std::error_code ec;
    mount_namespace_ = std::filesystem::read_symlink("/proc/self/ns/mnt", ec).string();
    char tmpl[] = "/tmp/sandpiper-domain-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        error = "cannot make a temporary folder";
        return false;
    }
    dir_ = tmpl;
    // The member's RPC workers open its registry under the account they serve, which must be
    // able to reach the folder.
    ::chmod(tmpl, 0755);
    {
        std::ofstream reg(dir_ + "/registry.reg", std::ios::binary);
        // Plain ASCII, which `net registry import` reads as it is.
        reg << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper]\n\"Plain\"=\"domain member\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\"
               "Winlogon]\n\"DefaultUserName\"=\"alice\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
               "Uninstall\\DomainTool]\n\"DisplayName\"=\"Domain Tool\"\n"
               "\"DisplayVersion\"=\"1.0\"\n"
               "\"UninstallString\"=\"uninstall.exe\"\n\n";
    }
    std::string output;
    if (script({"up", dir_}, &output) != 0) {
        error = "the domain did not come up:\n" + output;
        script({"down", dir_}, nullptr);
        return false;
    }
    ::setenv("KRB5_CONFIG", krb5_conf().c_str(), 1);
    return true;
}

void SambaDomain::shut_down() {
    auto& d = instance();
    if (!d) return;
    d->script({"down", d->dir_}, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(d->dir_, ec);
    d.reset();
}

bool SambaDomain::kinit(const std::string& principal, const std::string& password,
                        const std::string& cache, const std::string& lifetime) const {
    std::vector<std::string> argv{"env", "KRB5_CONFIG=" + krb5_conf(), "kinit", "-c", cache};
    if (!lifetime.empty()) argv.insert(argv.end(), {"-l", lifetime});
    argv.push_back(principal);
    std::string output;
    return run_program(argv, password + "\n", &output) == 0;
}

bool SambaDomain::restart_dc(const std::vector<std::string>& settings, std::string& error) const {
    std::vector<std::string> args{"dc-restart", dir_};
    args.insert(args.end(), settings.begin(), settings.end());
    std::string output;
    if (script(args, &output) == 0) return true;
    error = output;
    return false;
}

bool SambaDomain::stop_dc() const {
    return script({"dc-stop", dir_}, nullptr) == 0;
}

}  // namespace sandpiper::test
