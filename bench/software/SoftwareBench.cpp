// Walks and lists a 2000-entry in-memory Uninstall tree, and reports the registry calls each
// entry costs (opens, value reads, enumerations and key-info calls as the tree counts them,
// and connections as the network counts them).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "registry/MemoryRegistry.h"
#include "remote/RegistryService.h"
#include "software/KeyTable.h"
#include "software/MemoryProgramList.h"
#include "software/SoftwareInventory.h"
#include "tests/support/pc/TestPc.h"

namespace sandpiper {
namespace {

constexpr int kFlatEntries = 1800;
constexpr int kParents = 40;
constexpr int kChildrenEach = 4;
constexpr int kEntries = kFlatEntries + kParents * (1 + kChildrenEach);
static_assert(kEntries == 2000);

test::Program program(const std::string& key, int n) {
    // Every tenth entry is a product of the product-ID table, so it costs a lookup too.
    return {.key = key,
            .name = n % 10 == 0 ? "Adobe Photoshop 7.0" : "Program " + std::to_string(n),
            .version = "1." + std::to_string(n),
            .date = "20050401",
            .uninstall = "MsiExec.exe /X{" + std::to_string(n) + "}"};
}

// With `nested`, 40 of the entries have four subkeys each; without, all 2000 sit directly
// below the Uninstall key. The batch listing takes the flat form: its guard ends a host's
// listing at a climb past 1000 entries, which the nested form reaches.
std::shared_ptr<MemoryRegistry> build_tree(bool nested) {
    test::TestPc pc;
    int n = 0;
    const int parents = nested ? kParents : 0;
    for (int p = 0; p < parents; ++p) {
        test::Program parent = program("Suite" + std::to_string(p), ++n);
        for (int c = 0; c < kChildrenEach; ++c)
            parent.children.push_back(program("Part" + std::to_string(c), ++n));
        pc.programs.push_back(std::move(parent));
    }
    while (n < kEntries) {
        ++n;
        pc.programs.push_back(program("App" + std::to_string(n), n));
    }
    pc.keys = {{"SOFTWARE\\Adobe\\Photoshop\\7.0\\Registration",
                {test::PcValue::text("SERIAL", "PS7-0001")}}};
    auto tree = std::make_shared<MemoryRegistry>();
    test::fill_registry(pc, *tree);
    return tree;
}

void run_listing(benchmark::State& state, bool batch) {
    auto tree = build_tree(!batch);
    auto network = std::make_shared<MemoryNetwork>();
    network->add_host("10.0.0.5", tree);
    RegistryService service([] { return std::make_shared<MemoryRegistry>(); }, network);
    SoftwareInventory inventory;
    MemoryProgramList list;

    const std::uint64_t calls_before = tree->total_calls();
    const std::uint64_t connects_before = network->connects();
    std::int64_t walks = 0;
    for (auto _ : state) {
        WalkEnding ending;
        if (batch) {
            ending = inventory.Application_List_Out(service, "10.0.0.5", list, {});
        } else {
            ending = inventory.Application_List(service, "10.0.0.5", list);
        }
        if (ending != WalkEnding::Complete || list.row_count() != kEntries) {
            state.SkipWithError("the walk did not list the whole tree");
            break;
        }
        ++walks;
    }
    const double entries = static_cast<double>(walks) * kEntries;
    if (entries > 0) {
        state.counters["registry_calls_per_entry"] =
            static_cast<double>(tree->total_calls() - calls_before) / entries;
        state.counters["connects_per_entry"] =
            static_cast<double>(network->connects() - connects_before) / entries;
        state.counters["entries_per_second"] =
            benchmark::Counter(entries, benchmark::Counter::kIsRate);
    }
}

void BM_RemoteDisplayListing(benchmark::State& state) {
    run_listing(state, false);
}
void BM_BatchListing(benchmark::State& state) {
    run_listing(state, true);
}

BENCHMARK(BM_RemoteDisplayListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchListing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sandpiper

BENCHMARK_MAIN();
