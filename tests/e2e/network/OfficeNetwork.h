#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/network/PcDescription.h"
#include "tests/e2e/network/Process.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::e2e {

inline constexpr const char* kOperator = "sp_e2e_operator";
inline constexpr const char* kOperatorPassword = "Heron-42-Marsh";
// The only account the refusing PC knows.
inline constexpr const char* kOtherAdmin = "sp_e2e_other";
inline constexpr const char* kOtherPassword = "Plover-17-Dune";

// What a PC's server answers from its own data, whatever its registry file said, read from
// it with Samba's own client.
struct Served {
    std::string product_name, current_version, build, csd_version, hostname;
};

// The whole office network on the loopback addresses of the test's private network
// namespace: a Samba server per PC (the silent address aside), a node-status responder with
// the PC's adapter address for each Windows PC, and nmbd for the plain Samba server. It is
// started once for the test program and torn down at its end.
class OfficeNetwork {
  public:
    // The network, started on first use; null with `error` set when it could not be.
    static OfficeNetwork* get(std::string& error);
    static void shut_down();

    ~OfficeNetwork();

    // The folder of the run's credentials file and databases.
    const std::string& folder() const { return folder_; }
    const std::string& credentials_file() const { return credentials_; }
    const Served& served(const std::string& label) const { return served_.at(label); }
    // The operating-system line a survey shows for a PC, from what its server serves.
    std::string expected_os(const std::string& label) const;
    // True when nmbd was seen answering for the plain Samba server.
    bool nmbd_answered() const { return nmbd_answered_; }

  private:
    OfficeNetwork() = default;
    bool start(std::string& error);
    bool read_served(const Pc& pc, std::string& error);

    std::string folder_;
    std::string credentials_;
    std::map<std::string, std::unique_ptr<test::SambaServer>> servers_;
    std::vector<std::unique_ptr<Process>> helpers_;
    std::map<std::string, Served> served_;
    bool nmbd_answered_ = false;
};

}  // namespace sandpiper::e2e
