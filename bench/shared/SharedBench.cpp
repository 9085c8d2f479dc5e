// Scanners sharing one PostgreSQL inventory over the office network of the end-to-end tests.
//
//   bench_shared [ROWS] [SCANNERS] [HOSTS]     (default 80 rows, 1 2 and 3 scanners, 300 hosts)
//
// For each number of scanners up to SCANNERS it runs that many `sandpiper-cli batch`
// processes together over ROWS rows (the office's PCs repeated) from a fresh database, and
// prints the wall time, the rows done per hour in all and per scanner, and the hosts stored.
// Then it stores HOSTS hosts through the engine alone, as a scanner does (claim, facts and
// 150 programs in one transaction), and prints hosts and statements per second.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/Inventory.h"
#include "db/PgEngine.h"
#include "tests/e2e/network/OfficeNetwork.h"
#include "tests/e2e/network/PrivateNetwork.h"
#include "tests/e2e/network/Process.h"
#include "tests/shared/SharedInventory.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProgramsPerHost = 150;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::map<std::string, std::string> cli_env(const e2e::OfficeNetwork& network,
                                           const std::string& uri) {
    return {{"SANDPIPER_DATABASE", uri},
            {"SANDPIPER_CREDENTIALS", network.credentials_file()},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

bool scanners_round(const e2e::OfficeNetwork& network, std::size_t rows, int scanners) {
    const std::string name = "bench_scanners_" + std::to_string(scanners);
    testing::shared_postgres().create_database(name);
    e2e::SharedInventory db(name);
    const auto env = cli_env(network, db.uri());
    const e2e::Finished made = e2e::run({SANDPIPER_CLI, "init-db"}, env);
    if (made.status != 0) {
        std::fprintf(stderr, "init-db: %s\n", made.err.c_str());
        return false;
    }
    db.fill(e2e::repeated_order(rows));
    const auto start = Clock::now();
    std::vector<std::unique_ptr<e2e::Process>> running;
    for (int i = 0; i < scanners; ++i) {
        running.push_back(
            std::make_unique<e2e::Process>(std::vector<std::string>{SANDPIPER_CLI, "batch"}, env));
    }
    for (auto& p : running) p->wait(std::chrono::hours(2));
    const double wall = seconds_since(start);
    const auto stored =
        db.rows("SELECT count(*) FROM \"System_Information\" WHERE update_flag = 1");
    const auto programs = db.rows("SELECT count(*) FROM \"Application_Table\"");
    const double per_hour = static_cast<double>(rows) * 3600.0 / wall;
    std::printf(
        "%d scanner(s), %zu rows: %.1f s, %.0f rows/h in all, %.0f rows/h per scanner, "
        "%s hosts stored, %s program rows\n",
        scanners, rows, wall, per_hour, per_hour / scanners,
        stored.empty() ? "?" : stored[0][0]->c_str(),
        programs.empty() ? "?" : programs[0][0]->c_str());
    return true;
}

bool store_round(int hosts) {
    const std::string name = "bench_store";
    const std::string uri = testing::shared_postgres().create_database(name);
    std::string error;
    if (!inventory::create_inventory_database(uri, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    e2e::SharedInventory db(name);
    std::string sql;
    for (int i = 0; i < hosts; ++i) {
        sql += "INSERT INTO \"System_Information\" (\"IP_address\", update_flag) VALUES ('10.9." +
               std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "', 0);";
    }
    db.exec(sql);

    auto engine = make_postgres_engine();
    dao::Workspace& ws = engine->Workspaces(0);
    std::unique_ptr<dao::Database> database;
    std::unique_ptr<dao::Recordset> rows, programs;
    if (!ws.OpenDatabase(uri, database) ||
        !database->OpenRecordset(inventory::kSystemInformationTable, dao::dbOpenDynaset, rows) ||
        !database->OpenRecordset(inventory::kApplicationTable, dao::dbOpenDynaset, programs)) {
        std::fprintf(stderr, "cannot open the benchmark's database\n");
        return false;
    }
    const auto start = Clock::now();
    int stored = 0;
    for (int i = 0; i < hosts; ++i, rows->MoveNext()) {
        if (!ws.BeginTrans() || !rows->Edit()) continue;
        rows->SetField("Host_Name", dao::Value{"PC-" + std::to_string(i)});
        rows->SetField("maker", dao::Value{std::string("Maker")});
        rows->SetField("Update_date", dao::Value{std::string("2026/12/23")});
        rows->SetField("update_flag", dao::Value{true});
        bool ok = rows->Update().ok();
        for (int p = 0; ok && p < kProgramsPerHost; ++p) {
            ok = programs->AddNew() &&
                 programs->SetField("Program_Name", dao::Value{"Program " + std::to_string(p)}) &&
                 programs->SetField("Version", dao::Value{std::string("1.0")}) &&
                 programs->SetField("Update_Date", dao::Value{std::string("2026/12/23")}) &&
                 programs->Update();
        }
        if (ok && ws.CommitTrans()) {
            ++stored;
        } else {
            ws.Rollback();
        }
    }
    const double wall = seconds_since(start);
    const double statements = static_cast<double>(stored) * (kProgramsPerHost + 4);
    std::printf(
        "engine alone: %d of %d hosts stored with %d programs each in %.2f s: %.1f "
        "hosts/s, %.0f statements/s\n",
        stored, hosts, kProgramsPerHost, wall, stored / wall, statements / wall);
    const auto size = db.rows(
        "SELECT pg_total_relation_size('\"Application_Table\"'), count(*) FROM "
        "\"Application_Table\"");
    if (!size.empty() && size[0][0] && size[0][1]) {
        const double bytes = std::strtod(size[0][0]->c_str(), nullptr);
        const double count = std::strtod(size[0][1]->c_str(), nullptr);
        std::printf("Application_Table: %.0f rows in %.1f MB, %.0f bytes a row\n", count,
                    bytes / 1e6, count > 0 ? bytes / count : 0.0);
    }
    database->Close();
    return stored == hosts;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 80;
    const int max_scanners = argc > 2 ? std::atoi(argv[2]) : 3;
    const int hosts = argc > 3 ? std::atoi(argv[3]) : 300;
    return e2e::run_in_private_network("bench_shared", [&] {
        if (!testing::shared_postgres().ok()) {
            std::fprintf(stderr, "%s\n", testing::shared_postgres().error().c_str());
            return 1;
        }
        std::string error;
        e2e::OfficeNetwork* network = e2e::OfficeNetwork::get(error);
        if (!network) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        bool ok = true;
        for (int s = 1; s <= max_scanners && ok; ++s) ok = scanners_round(*network, rows, s);
        ok = ok && store_round(hosts);
        e2e::OfficeNetwork::shut_down();
        return ok ? 0 : 1;
    });
}
