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
            // Facts that read the same key share its entry, each value asked once.
            auto key = std::ranges::find(keys, read.key, &smb::ReadAheadKey::path);
            if (key == keys.end()) key = keys.insert(keys.end(), {read.key, {}});
            for (const std::string_view value : read.values)
                if (std::ranges::find(key->values, value) == key->values.end())
                    key->values.push_back(value);
        }
    }
    // The program lists open these trees first, to enumerate them; their entries are read
    // ahead by the listing's own read-ahead.
    keys.push_back({keys::kUninstall, {}, true});
    keys.push_back({keys::kWow64Uninstall, {}, true});
    return keys;
}

}  // namespace sandpiper
