#include "app/FactTable.h"

#include <algorithm>

namespace sandpiper {

HostFact fact_of(Fact box) {
    for (const FactSpec& spec : kFacts)
        if (spec.probe_box == box) return spec.fact;
    return HostFact::current_user;
}

void Table_Probes(const ProbeContext& context) {
    for (const FactSpec& spec : kFacts)
        if (spec.probe != nullptr) spec.probe(context);
}

std::vector<smb::ReadAheadKey> machine_read_ahead_keys() {
    std::vector<smb::ReadAheadKey> keys;
    for (const FactSpec& spec : kFacts) {
        for (const RegistryRead& read : spec.reads) {
            // Maker and model read the same keys; each key is asked once.
            const auto known = std::ranges::find(keys, read.key, &smb::ReadAheadKey::path);
            if (known != keys.end()) continue;
            keys.push_back({read.key, {read.values.begin(), read.values.end()}});
        }
    }
    // The program lists open these trees first, to enumerate them; their entries are read
    // ahead by the listing's own read-ahead.
    keys.push_back({keys::kUninstall, {}, true});
    keys.push_back({keys::kWow64Uninstall, {}, true});
    return keys;
}

}  // namespace sandpiper
