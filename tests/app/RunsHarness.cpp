#include "tests/app/RunsHarness.h"

#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/WindowRoutines.h"
#include "db/Inventory.h"
#include "db/SqliteEngine.h"
#include "remote/RegistryPaths.h"
#include "tests/support/pc/TestPc.h"

namespace sandpiper::testing {

namespace {

// A resource list whose one memory range is `bytes` long: the length field of the first
// partial descriptor sits at byte offset 32.
std::string memory_list(std::uint32_t bytes) {
    std::string data(48, '\0');
    for (int i = 0; i < 4; ++i) data[32 + i] = static_cast<char>((bytes >> (8 * i)) & 0xFF);
    return data;
}

std::optional<std::string> given(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

std::shared_ptr<MemoryRegistry> make_host(const HostSpec& spec) {
    auto host = std::make_shared<MemoryRegistry>();
    fill_host(*host, spec);
    return host;
}

void fill_host(MemoryRegistry& host, const HostSpec& spec) {
    test::TestPc pc;
    pc.user = given(spec.user);
    pc.host_name = given(spec.host_name);
    pc.mhz = spec.mhz;
    pc.memory_value = memory_list(512u * 1048576u);
    pc.wbem_oem = given(spec.maker);
    pc.wbem_product = given(spec.model);
    pc.disk = given(spec.disk);
    pc.product_name = "Windows 10 Pro";
    pc.current_version = "6.3";
    pc.build_number = "19045";
    // The user's and the processor's keys are there even without their values.
    pc.keys = {{std::string(keys::kWinlogon), {}}, {std::string(keys::kProcessor), {}}};
    pc.programs.push_back({.key = "Placeholder"});
    for (const Program& p : spec.programs) {
        // A key name holds at most 255 characters; a longer display name keeps its key short.
        pc.programs.push_back({.key = p.name.substr(0, 100),
                               .name = p.name,
                               .version = given(p.version),
                               .date = "20240105",
                               .uninstall = "remove " + p.name});
    }
    test::fill_registry(pc, host);
}

Status CountingNetwork::connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) {
    std::unique_lock lock{mutex_};
    const int n = ++counts_[std::string(host)];
    if (const auto lost = breaks_.find(host); lost != breaks_.end() && n >= lost->second.first) {
        reports_[std::string(host)].fail(win32::ERROR_BAD_NETPATH, lost->second.second, true);
        return win32::ERROR_BAD_NETPATH;
    }
    const auto refusal = refusals_.find(host);
    if (refusal != refusals_.end() && n >= refusal->second.first) return refusal->second.second;
    lock.unlock();
    return inner_->connect(host, root);
}

HostReport CountingNetwork::report(std::string_view host) const {
    std::lock_guard lock{mutex_};
    const auto it = reports_.find(host);
    return it == reports_.end() ? HostReport{} : it->second;
}

void CountingNetwork::forget_report(std::string_view host) {
    std::lock_guard lock{mutex_};
    if (const auto it = reports_.find(host); it != reports_.end()) reports_.erase(it);
}

int CountingNetwork::connects(const std::string& host) const {
    std::lock_guard lock{mutex_};
    const auto it = counts_.find(host);
    return it == counts_.end() ? 0 : it->second;
}

RunsHarness::RunsHarness() {
    static int counter = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("sandpiper-app-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    database_path_ = (folder_ / "SystemData.db").string();
    std::string error;
    EXPECT_TRUE(inventory::create_inventory_database(database_path_, error)) << error;

    local_ = std::make_shared<MemoryRegistry>();
    network_ = std::make_shared<MemoryNetwork>();
    counting_ = std::make_shared<CountingNetwork>(network_);
    registry_ = std::make_unique<RegistryService>([this] { return local_; }, counting_);
    db::SqliteOptions options;
    options.fail_statement = [this](std::string_view sql) { return fail_sql && fail_sql(sql); };
    engine_ = make_sqlite_engine(options);
    check_engine_ = make_sqlite_engine();

    services.registry = registry_.get();
    services.port_check = [this](std::string_view target, std::uint16_t, float,
                                 const EventPump& pump) -> std::int16_t {
        std::unique_lock lock{mutex_};
        port_checks.emplace_back(target);
        port_check_pumps.push_back(static_cast<bool>(pump));
        const auto wait = port_waits_.find(std::string(target));
        if (wait != port_waits_.end()) {
            const auto how_long = wait->second;
            lock.unlock();
            std::this_thread::sleep_for(how_long);
            lock.lock();
        }
        lock.unlock();
        // The lanes of a parallel batch have no window to pump.
        if (pump) pump();
        lock.lock();
        const auto it = ports_.find(std::string(target));
        return it == ports_.end() ? std::int16_t{9} : it->second;
    };
    services.ping_host = [this](std::string_view address, int) {
        std::lock_guard lock{mutex_};
        pings.emplace_back(address);
        return true;
    };
    services.adapter_address = [this](std::string_view host) {
        std::lock_guard lock{mutex_};
        adapter_queries.emplace_back(host);
        const auto it = adapters_.find(std::string(host));
        return it == adapters_.end() ? std::string("-1") : it->second;
    };
    services.resolve_host = [this](std::string_view name) {
        name_lookups.emplace_back(name);
        const auto it = names_.find(std::string(name));
        return it == names_.end() ? std::string() : it->second;
    };
    services.engine = engine_.get();
    services.database_path = database_path_;
    services.today = [this] { return today; };
    services.host_report = [this](std::string_view host) { return counting_->report(host); };
    services.forget_host_report = [this](std::string_view host) { counting_->forget_report(host); };
    services.report_line = [this](std::string_view line) {
        std::lock_guard lock{mutex_};
        lines.emplace_back(line);
    };
    restart_runs();
    window.on_click(Button::Command5, [this] { runs->Exit(); });
    Reset_Display(window, false, false);
}

void RunsHarness::use_jobs(int jobs) {
    services.batch_jobs = jobs;
    restart_runs();
    window.on_click(Button::Command5, [this] { runs->Exit(); });
    Reset_Display(window, false, false);
}

void RunsHarness::restart_runs() {
    runs = std::make_unique<Runs>(window, services);
    runs->bind_buttons(
        [this](Button b, std::function<void()> h) { window.on_click(b, std::move(h)); });
}

RunsHarness::~RunsHarness() {
    runs.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::shared_ptr<MemoryRegistry> RunsHarness::add_host(const std::string& address,
                                                      const HostSpec& spec) {
    auto host = make_host(spec);
    network_->add_host(address, host);
    ports_[address] = 7;
    adapters_[address] = "00-0C-29-0A-5B-7F";
    return host;
}

void RunsHarness::refuse_registry(const std::string& address, Status status) {
    network_->refuse_host(address, status);
    ports_[address] = 7;
    adapters_[address] = "00-0C-29-0A-5B-7F";
}

namespace {

template <typename Body>
void with_table(dao::DBEngine& engine, const std::string& path, const std::string& source,
                Body&& body) {
    dao::Workspace& ws = engine.Workspaces(0);
    std::unique_ptr<dao::Database> db;
    ASSERT_TRUE(ws.OpenDatabase(path, db).ok());
    std::unique_ptr<dao::Recordset> rows;
    const auto status = db->OpenRecordset(
        source, source.find(' ') == std::string::npos ? dao::dbOpenDynaset : dao::dbOpenDefault,
        rows);
    ASSERT_TRUE(status.ok()) << status.detail;
    body(*rows);
    rows->Close();
    db->Close();
    ws.Close();
}

// Calls `body` on every row of a query, first to last, as the runs walk a set: by count.
template <typename Body>
void for_each_row(dao::DBEngine& engine, const std::string& path, const std::string& query,
                  Body&& body) {
    with_table(engine, path, query, [&](dao::Recordset& rows) {
        std::int64_t count = 0;
        rows.MoveLast();
        rows.RecordCount(count);
        rows.MoveFirst();
        for (std::int64_t i = 0; i < count; ++i) {
            body(rows);
            rows.MoveNext();
        }
    });
}

dao::Value optional_text(const std::optional<std::string>& text) {
    return text ? dao::Value{*text} : dao::Value{};
}

}  // namespace

void RunsHarness::add_host_row(std::optional<std::string> address, std::optional<bool> flag,
                               const Row& columns) {
    with_table(*check_engine_, database_path_, "System_Information", [&](dao::Recordset& rows) {
        ASSERT_TRUE(rows.AddNew().ok());
        rows.SetField("IP_address", optional_text(address));
        rows.SetField("update_flag", flag ? dao::Value{*flag} : dao::Value{});
        for (const auto& [column, value] : columns) rows.SetField(column, value);
        const auto status = rows.Update();
        ASSERT_TRUE(status.ok()) << status.detail;
    });
}

void RunsHarness::add_directory_row(const std::string& id, std::optional<std::string> name,
                                    std::optional<std::string> position) {
    with_table(*check_engine_, database_path_, "ID_Table", [&](dao::Recordset& rows) {
        ASSERT_TRUE(rows.AddNew().ok());
        rows.SetField("ID", dao::Value{id});
        rows.SetField("name", optional_text(name));
        rows.SetField("Position", optional_text(position));
        ASSERT_TRUE(rows.Update().ok());
    });
}

void RunsHarness::execute(const std::string& statement) {
    dao::Workspace& ws = check_engine_->Workspaces(0);
    std::unique_ptr<dao::Database> db;
    ASSERT_TRUE(ws.OpenDatabase(database_path_, db).ok());
    const auto status = db->Execute(statement);
    EXPECT_TRUE(status.ok()) << status.detail;
    db->Close();
    ws.Close();
}

std::vector<Row> RunsHarness::host_rows() {
    static const char* const columns[] = {"IP_address",
                                          "update_flag",
                                          "Mac_Address",
                                          "Host_Name",
                                          "maker",
                                          "model",
                                          "central_processing_unit",
                                          "Memory",
                                          "hard_disk_model",
                                          "operating_system",
                                          "current_user",
                                          "Update_date"};
    std::vector<Row> out;
    for_each_row(*check_engine_, database_path_, "SELECT * FROM System_Information",
                 [&](dao::Recordset& rows) {
                     Row row;
                     for (const char* column : columns) {
                         dao::Value v;
                         if (rows.GetField(column, v).ok() && !dao::is_null(v)) row[column] = v;
                     }
                     out.push_back(std::move(row));
                 });
    return out;
}

std::vector<std::string> RunsHarness::program_rows(const std::string& address) {
    std::vector<std::string> out;
    for_each_row(*check_engine_, database_path_, "SELECT * FROM Application_Table",
                 [&](dao::Recordset& rows) {
                     dao::Value ip, name, version, date;
                     rows.GetField("IP_Address", ip);
                     rows.GetField("Program_Name", name);
                     rows.GetField("Version", version);
                     rows.GetField("Update_Date", date);
                     if (dao::as_text(ip).value_or("") == address) {
                         out.push_back(dao::as_text(name).value_or("<null>") + "|" +
                                       dao::as_text(version).value_or("<null>") + "|" +
                                       dao::as_text(date).value_or("<null>"));
                     }
                 });
    return out;
}

std::vector<std::string> RunsHarness::joined_rows(const std::string& table,
                                                  std::initializer_list<const char*> columns) {
    std::vector<std::string> out;
    for_each_row(*check_engine_, database_path_, "SELECT * FROM " + table,
                 [&](dao::Recordset& rows) {
                     std::string row;
                     for (const char* column : columns) {
                         dao::Value v;
                         rows.GetField(column, v);
                         row += (row.empty() ? "" : "|") + dao::as_text(v).value_or("<null>");
                     }
                     out.push_back(row);
                 });
    return out;
}

std::vector<std::string> RunsHarness::history_rows() {
    return joined_rows("Application_History",
                       {"Program_Name", "Update_Date", "Reset_Date", "Cycle"});
}

std::vector<std::string> RunsHarness::facts_history_rows() {
    return joined_rows("System_History", {"IP_address", "Memory", "operating_system",
                                          "current_user", "Update_date", "Reset_Date", "Cycle"});
}

bool RunsHarness::has_table(const std::string& table) {
    dao::Workspace& ws = check_engine_->Workspaces(0);
    std::unique_ptr<dao::Database> db;
    bool found = false;
    if (ws.OpenDatabase(database_path_, db).ok()) {
        std::unique_ptr<dao::Recordset> rows;
        found =
            db->OpenRecordset("SELECT * FROM " + table + " WHERE 1 = 0", dao::dbOpenDefault, rows)
                .ok();
        if (rows) rows->Close();
        db->Close();
    }
    ws.Close();
    return found;
}

std::optional<std::int64_t> RunsHarness::program_count() {
    dao::Workspace& ws = check_engine_->Workspaces(0);
    std::unique_ptr<dao::Database> db;
    std::optional<std::int64_t> count;
    if (ws.OpenDatabase(database_path_, db).ok()) {
        std::unique_ptr<dao::Recordset> rows;
        if (db->OpenRecordset("SELECT * FROM Application_Table", dao::dbOpenDefault, rows).ok()) {
            std::int64_t n = 0;
            rows->MoveLast();
            if (rows->RecordCount(n).ok()) count = n;
            rows->Close();
        }
        db->Close();
    }
    ws.Close();
    return count;
}

void RunsHarness::type_address(const std::string& text) {
    window.set_text(Field::txtJyoKen, "");
    window.type_text(Field::txtJyoKen, text);
}

}  // namespace sandpiper::testing
