#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace sandpiper::test {

// The domain's fixed facts, as domain.sh makes them.
inline constexpr const char* kRealm = "OFFICE.TEST";
inline constexpr const char* kDcAddress = "127.0.12.1";
// An ordinary member that takes NTLM and Kerberos.
inline constexpr const char* kPc1 = "pc1.office.test";
inline constexpr const char* kPc1Address = "127.0.12.2";
// A member that takes Kerberos alone (gensec:ntlmssp = no).
inline constexpr const char* kPc2 = "pc2.office.test";
inline constexpr const char* kPc2Address = "127.0.12.3";
inline constexpr const char* kPc3 = "pc3.office.test";
inline constexpr const char* kPc3Address = "127.0.12.4";
// A name in the hosts file whose address is no member's.
inline constexpr const char* kStrayName = "stray.office.test";
// A domain admin, and the service account whose keys are in the client keytab.
inline constexpr const char* kAlice = "alice";
inline constexpr const char* kAlicePassword = "Lapwing-8-Reed";
inline constexpr const char* kService = "svc";
// A domain admin whose password one case alone uses.
inline constexpr const char* kDora = "dora";
inline constexpr const char* kDoraPassword = "Plover-3-Sand";

// A Samba AD domain controller (realm OFFICE.TEST, its own DNS) and three members joined to
// it, on loopback addresses of this test program's own network namespace. The program moves
// into a mount namespace of its own first, where the domain's hosts file, resolv.conf and
// krb5.conf stand in for the machine's. Brought up once per program, on first use.
class SambaDomain {
  public:
    // The domain, started on first use; null with `error` set when it could not be.
    static SambaDomain* get(std::string& error);
    static void shut_down();

    const std::string& folder() const { return dir_; }
    std::string keytab() const { return dir_ + "/svc.keytab"; }
    std::string krb5_conf() const { return dir_ + "/etc/krb5.conf"; }

    // A credential cache file in the run's folder holding a ticket for `principal`, got with
    // MIT's own kinit; `lifetime` as kinit's -l takes it, empty for the default.
    bool kinit(const std::string& principal, const std::string& password, const std::string& cache,
               const std::string& lifetime = {}) const;
    // Restarts the domain controller with more [global] lines (none: as provisioned); a
    // setting of a DC takes effect only on a restart.
    bool restart_dc(const std::vector<std::string>& settings, std::string& error) const;
    bool stop_dc() const;

  private:
    SambaDomain() = default;
    bool start(std::string& error);
    int script(const std::vector<std::string>& args, std::string* output) const;

    std::string dir_;
    // The mount namespace made for the domain's files, which the script checks it runs in.
    std::string mount_namespace_;
};

}  // namespace sandpiper::test

// In a test: `d` is the domain, or the test skips where it cannot run (not root) and fails
// where it did not come up.
#define SANDPIPER_DOMAIN_OR_FAIL(d)                                          \
    std::string domain_error;                                                \
    /* NOLINTNEXTLINE(bugprone-macro-parentheses): the macro declares `d` */ \
    auto* d = ::sandpiper::test::SambaDomain::get(domain_error);             \
    if ((d) == nullptr && ::geteuid() != 0) GTEST_SKIP() << domain_error;    \
    ASSERT_NE((d), nullptr) << domain_error
