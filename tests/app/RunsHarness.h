#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/HeadlessWindow.h"
#include "app/Runs.h"
#include "db/Dao.h"
#include "registry/MemoryRegistry.h"
#include "remote/RegistryService.h"

namespace sandpiper::testing {

// One program of a host's Uninstall tree.
struct Program {
    std::string name;
    std::string version;
};

// What a faked host's registry holds; an empty text leaves its value out.
struct HostSpec {
    std::string user = "tanaka";
    std::string host_name = "PC01";
    std::optional<std::uint32_t> mhz = 2400;
    std::string maker = "Maker";
    std::string model = "Model-1";
    std::string disk = "DISK-1";
    std::vector<Program> programs = {{"Editor", "1.0"}, {"Viewer", "2.1"}};
};

std::shared_ptr<MemoryRegistry> make_host(const HostSpec& spec);
void fill_host(MemoryRegistry& host, const HostSpec& spec);

// One row of System_Information as the tests read it back; Null columns are absent.
using Row = std::map<std::string, dao::Value>;

// The headless window, remembering every count the batch showed in txtNokori.
class RecordingWindow : public HeadlessWindow {
  public:
    void set_text(Field field, std::string_view text) override {
        if (field == Field::txtNokori && !text.empty()) remaining_shown.emplace_back(text);
        HeadlessWindow::set_text(field, text);
    }
    std::vector<std::string> remaining_shown;
};

// The test network, counting the connects to each host; a host can be made to refuse every
// connect from its n-th on, as a host that goes away in the middle of its survey does.
class CountingNetwork final : public RemoteConnector {
  public:
    explicit CountingNetwork(std::shared_ptr<MemoryNetwork> inner) : inner_(std::move(inner)) {}
    Status connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) override;
    void refuse_from(const std::string& host, int n, Status status) {
        refusals_[host] = {n, status};
    }
    int connects(const std::string& host) const;
    // From its n-th connect on, the host's connection is lost after the connect: those
    // connects fail with 53 and the host's report says it broke, with `reason`.
    void break_from(const std::string& host, int n, std::string reason) {
        breaks_[host] = {n, std::move(reason)};
    }
    HostReport report(std::string_view host) const override;
    void forget_report(std::string_view host) override;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<MemoryNetwork> inner_;
    std::map<std::string, std::pair<int, std::string>, std::less<>> breaks_;
    std::map<std::string, HostReport, std::less<>> reports_;
    std::map<std::string, int, std::less<>> counts_;
    std::map<std::string, std::pair<int, Status>, std::less<>> refusals_;
};

// The runs on a headless window, with the registry, the reachability tests and the adapter
// query faked and a real inventory database file in a folder of its own.
class RunsHarness {
  public:
    RunsHarness();
    ~RunsHarness();

    // A host that answers on every test; the returned registry can be changed further.
    std::shared_ptr<MemoryRegistry> add_host(const std::string& address, const HostSpec& spec = {});
    // A host that answers the port test and the adapter query but refuses the registry.
    void refuse_registry(const std::string& address, Status status);
    CountingNetwork& network() { return *counting_; }
    void set_port_state(const std::string& address, std::int16_t state) { ports_[address] = state; }
    // The port test of `address` takes this long, as a host's real one does.
    void set_port_wait(const std::string& address, std::chrono::milliseconds wait) {
        port_waits_[address] = wait;
    }
    // The batch surveys up to `jobs` hosts at a time from now on, as the command line's does;
    // every service of the harness may then be called from several threads.
    void use_jobs(int jobs);
    // A host name that resolves to `address`; every other name resolves to nothing.
    void add_name(const std::string& name, const std::string& address) { names_[name] = address; }
    void set_adapter(const std::string& address, std::string text) {
        adapters_[address] = std::move(text);
    }
    // This computer's registry, read for a blank address.
    MemoryRegistry& local() { return *local_; }

    // The database: the file, its tables, its rows.
    const std::string& database_path() const { return database_path_; }
    void add_host_row(std::optional<std::string> address, std::optional<bool> flag = false,
                      const Row& columns = {});
    void add_directory_row(const std::string& id, std::optional<std::string> name,
                           std::optional<std::string> position);
    void execute(const std::string& statement);
    std::vector<Row> host_rows();
    // The program rows of one address, as "name|version" in table order.
    std::vector<std::string> program_rows(const std::string& address);
    // The kept cycles' rows as "name|update date|reset date|cycle", in table order.
    std::vector<std::string> history_rows();
    // The kept cycles' host facts as "address|memory|operating system|user|update date|reset
    // date|cycle", in table order.
    std::vector<std::string> facts_history_rows();
    bool has_table(const std::string& table);
    // Every program row, or nullopt when Application_Table cannot be read.
    std::optional<std::int64_t> program_count();
    // Makes the runs' engine fail each statement for whose SQL text this returns true.
    std::function<bool(std::string_view sql)> fail_sql;

    void type_address(const std::string& text);
    // New runs on `services` as they are now, bound to the window's buttons: for a test that
    // changed a service after the harness was made.
    void restart_runs();
    // The lines the runs wrote for the operator's standard error.
    std::vector<std::string> lines;

    RecordingWindow window;
    RunServices services;
    std::unique_ptr<Runs> runs;
    std::vector<std::string> port_checks;
    // Whether each port test was given a pump for its wait.
    std::vector<bool> port_check_pumps;
    std::vector<std::string> pings;
    std::vector<std::string> adapter_queries;
    std::vector<std::string> name_lookups;
    std::string today = "2026/12/22";

  private:
    std::vector<std::string> joined_rows(const std::string& table,
                                         std::initializer_list<const char*> columns);
    std::filesystem::path folder_;
    std::string database_path_;
    std::shared_ptr<MemoryRegistry> local_;
    std::shared_ptr<MemoryNetwork> network_;
    std::shared_ptr<CountingNetwork> counting_;
    std::unique_ptr<RegistryService> registry_;
    std::unique_ptr<dao::DBEngine> engine_;
    std::unique_ptr<dao::DBEngine> check_engine_;

    // The records above, written by the surveys of a parallel batch.
    std::mutex mutex_;
    std::map<std::string, std::int16_t> ports_;
    std::map<std::string, std::chrono::milliseconds> port_waits_;
    std::map<std::string, std::string> adapters_;
    std::map<std::string, std::string> names_;
};

}  // namespace sandpiper::testing
