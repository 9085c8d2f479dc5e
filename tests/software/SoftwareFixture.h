#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/MemoryRegistry.h"
#include "remote/RegistryService.h"
#include "software/KeyTable.h"
#include "software/MemoryProgramList.h"
#include "software/SoftwareInventory.h"

namespace sandpiper::testing {

inline constexpr std::string_view kRemoteHost = "10.0.0.5";

// The Uninstall key's path for a key below it ("A\\a1").
inline std::string uninstall(std::string_view below) {
    return std::string(keys::kUninstall) + "\\" + std::string(below);
}

// An uninstall entry; an empty text leaves that value out.
struct Entry {
    std::string key = {};  // below the Uninstall key
    std::string name = {};
    std::string command = "MsiExec.exe /X";
    std::string version = {};
    std::string date = {};
    std::string product_id = {};
};

inline void add_entry(MemoryRegistry& tree, const Entry& e) {
    const std::string path = uninstall(e.key);
    tree.add_key(path);
    if (!e.name.empty()) tree.set_string(path, "DisplayName", e.name);
    if (!e.command.empty()) tree.set_string(path, "UninstallString", e.command);
    if (!e.version.empty()) tree.set_string(path, "DisplayVersion", e.version);
    if (!e.date.empty()) tree.set_string(path, "InstallDate", e.date);
    if (!e.product_id.empty()) tree.set_string(path, "ProductID", e.product_id);
}

// `count` listable entries directly below the Uninstall key, named from `prefix`.
inline void add_flat(MemoryRegistry& tree, int count, std::string_view prefix = "P") {
    for (int i = 1; i <= count; ++i) {
        const std::string key = std::string(prefix) + std::to_string(i);
        add_entry(tree, {.key = key, .name = "Program " + key});
    }
}

// What the batch listing hands on, program by program.
struct ProgramRecorder {
    ProgramSink sink() {
        return [this](const ApplicationEntry& program) { rows.push_back(program); };
    }
    std::vector<ApplicationEntry> rows;
};

// A connector that answers like `inner` until its `refuse_from`-th connect, and with
// `status` from then on: a host that stops letting us in halfway through a listing.
class RefusingConnector final : public RemoteConnector {
  public:
    RefusingConnector(std::shared_ptr<RemoteConnector> inner, int refuse_from, Status status)
        : inner_(std::move(inner)), refuse_from_(refuse_from), status_(status) {}
    Status connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) override {
        if (++connects_ >= refuse_from_) return status_;
        return inner_->connect(host, root);
    }

  private:
    std::shared_ptr<RemoteConnector> inner_;
    int refuse_from_;
    Status status_;
    int connects_ = 0;
};

// One computer's tree, reachable both as this computer and as kRemoteHost, so that each
// listing can run over the same entries.
class SoftwareTest : public ::testing::Test {
  protected:
    SoftwareTest()
        : tree(std::make_shared<MemoryRegistry>()), network(std::make_shared<MemoryNetwork>()) {
        network->add_host(std::string(kRemoteHost), tree);
        connector = network;
    }

    RegistryService& service() {
        if (!service_) {
            auto local = tree;
            service_ = std::make_unique<RegistryService>([local] { return local; }, connector);
        }
        return *service_;
    }

    WalkEnding run(ListingKind kind) {
        switch (kind) {
            case ListingKind::LocalDisplay:
                return inventory.Application_List(service(), "", list);
            case ListingKind::RemoteDisplay:
                return inventory.Application_List(service(), kRemoteHost, list);
            case ListingKind::Batch:
                return inventory.Application_List_Out(service(), kRemoteHost, list,
                                                      programs.sink());
        }
        return WalkEnding::EnumerationFailed;
    }

    std::vector<std::string> column(int index) const {
        std::vector<std::string> out;
        for (int r = 0; r < list.row_count(); ++r) out.push_back(list.row_text(r, index));
        return out;
    }

    std::shared_ptr<MemoryRegistry> tree;
    std::shared_ptr<MemoryNetwork> network;
    std::shared_ptr<RemoteConnector> connector;
    SoftwareInventory inventory;
    MemoryProgramList list;
    ProgramRecorder programs;

  private:
    std::unique_ptr<RegistryService> service_;
};

inline const char* kind_name(ListingKind kind) {
    switch (kind) {
        case ListingKind::LocalDisplay:
            return "local display";
        case ListingKind::RemoteDisplay:
            return "remote display";
        case ListingKind::Batch:
            return "batch";
    }
    return "?";
}

inline constexpr ListingKind kAllListings[] = {ListingKind::RemoteDisplay,
                                               ListingKind::LocalDisplay, ListingKind::Batch};

}  // namespace sandpiper::testing
