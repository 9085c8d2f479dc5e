#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/Window.h"
#include "probes/FactFields.h"
#include "probes/Probes.h"
#include "remote/RegistryPaths.h"
#include "remote/smb/ReadAhead.h"

namespace sandpiper {

// Every fact the system keeps of a host, in the order in which the summary, the survey's
// JSON, the host columns of the export and the history list them.
enum class HostFact {
    IP_address,
    Mac_Address,
    Host_Name,
    maker,
    model,
    central_processing_unit,
    Memory,
    hard_disk_model,
    operating_system,
    current_user,
    name,
    position,
    Update_date,  // the last fact: kHostFactCount counts up to it
};
inline constexpr std::size_t kHostFactCount = static_cast<std::size_t>(HostFact::Update_date) + 1;

constexpr std::size_t index_of(HostFact fact) {
    return static_cast<std::size_t>(fact);
}

// Where a fact's text comes from. Only the surveyed ones belong to a survey's result; the
// address is the operator's and the date the batch's.
enum class FactSource { Typed, AdapterQuery, Registry, Directory, RunDate };

// When the batch writes a surveyed fact into its column; a column not written keeps what an
// earlier survey left in it.
enum class StoreWhen { Never, NotEmpty, AboveZero };

// A key a probe opens below HKEY_LOCAL_MACHINE and the values it reads there.
struct RegistryRead {
    std::string_view key;
    std::span<const std::string_view> values;
};

struct FactSpec {
    HostFact fact = HostFact::IP_address;
    FactSource source = FactSource::Typed;
    std::optional<Field> field{};     // the window's box that shows it; none: not shown
    std::optional<Fact> probe_box{};  // the probes' name for that box, when a probe writes it
    std::string_view blank{};         // what the box holds before a survey fills it
    std::string_view caption{};       // the summary's label; empty: no line of its own
    bool joins_line = false;          // on the line before, after one blank
    std::string_view json_key{};   // in the survey's JSON (a figure as a number); empty: not there
    std::string_view column{};     // of System_Information; empty: not stored
    bool optional_column = false;  // a database without the column still takes the rest
    bool date_column = false;      // a DATE column, the others text
    bool figure = false;           // a number or a date, which a spreadsheet keeps as one
    bool history = false;          // System_History keeps it at each flag reset
    std::string_view change_label{};  // what `changes` calls it; empty: not compared
    StoreWhen store = StoreWhen::Never;
    std::span<const RegistryRead> reads{};
    // Read by every survey, the search's, the local one and the batch's alike, after the
    // probes the runs call by name in their fixed orders; none for the facts those read.
    void (*probe)(const ProbeContext&) = nullptr;
};

namespace fact_reads {
inline constexpr std::string_view kHostNameValues[] = {"Hostname"};
inline constexpr std::string_view kOemValues[] = {"WbemOem", "IniOem", "WbemProduct"};
inline constexpr std::string_view kBiosValues[] = {"SystemManufacturer", "SystemProductName"};
inline constexpr std::string_view kMhzValues[] = {"~MHz"};
inline constexpr std::string_view kMemoryValues[] = {".Translated"};
inline constexpr std::string_view kDiskValues[] = {"Identifier"};
inline constexpr std::string_view kVersionValues[] = {"ProductName", "CurrentVersion",
                                                      "CurrentBuildNumber", "CSDVersion"};
inline constexpr std::string_view kWinlogonValues[] = {"DefaultUserName"};
inline constexpr std::string_view kLogonValues[] = {"username"};

inline constexpr RegistryRead kHostName[] = {{keys::kTcpipParameters, kHostNameValues}};
// Maker and model share their reads: OemInfo, then the SMBIOS values for what it lacks.
inline constexpr RegistryRead kMakerModel[] = {{keys::kOemInfo, kOemValues},
                                               {keys::kBios, kBiosValues}};
inline constexpr RegistryRead kCpu[] = {{keys::kProcessor, kMhzValues}};
inline constexpr RegistryRead kMemory[] = {{keys::kPhysicalMemory, kMemoryValues}};
inline constexpr RegistryRead kDisk[] = {{keys::kFirstDisk, kDiskValues}};
inline constexpr RegistryRead kVersion[] = {{keys::kWindowsVersion, kVersionValues}};
inline constexpr RegistryRead kUser[] = {{keys::kWinlogon, kWinlogonValues},
                                         {keys::kNetworkLogon, kLogonValues}};
}  // namespace fact_reads

// The facts, each once, in the order of HostFact.
inline constexpr FactSpec kFacts[] = {
    {.fact = HostFact::IP_address,
     .source = FactSource::Typed,
     .field = Field::txtJyoKen,
     .caption = "IPアドレス : ",
     .json_key = "IP_address",
     .column = "IP_address",
     .history = true},
    {.fact = HostFact::Mac_Address,
     .source = FactSource::AdapterQuery,
     .column = "Mac_Address",
     .history = true,
     .store = StoreWhen::NotEmpty},
    {.fact = HostFact::Host_Name,
     .source = FactSource::Registry,
     .column = "Host_Name",
     .history = true,
     .store = StoreWhen::NotEmpty,
     .reads = fact_reads::kHostName},
    {.fact = HostFact::maker,
     .source = FactSource::Registry,
     .field = Field::MakerView,
     .probe_box = Fact::MakerView,
     .caption = "メーカー : ",
     .json_key = "maker",
     .column = "maker",
     .history = true,
     .store = StoreWhen::NotEmpty,
     .reads = fact_reads::kMakerModel},
    {.fact = HostFact::model,
     .source = FactSource::Registry,
     .field = Field::txtModel,
     .probe_box = Fact::txtModel,
     .caption = "モデル : ",
     .json_key = "model",
     .column = "model",
     .history = true,
     .store = StoreWhen::NotEmpty,
     .reads = fact_reads::kMakerModel},
    {.fact = HostFact::central_processing_unit,
     .source = FactSource::Registry,
     .field = Field::txtCpu,
     .probe_box = Fact::txtCpu,
     .caption = "CPU : ",
     .json_key = "central_processing_unit",
     .column = "central_processing_unit",
     .figure = true,
     .history = true,
     .store = StoreWhen::AboveZero,
     .reads = fact_reads::kCpu},
    {.fact = HostFact::Memory,
     .source = FactSource::Registry,
     .field = Field::txtMemory,
     .probe_box = Fact::txtMemory,
     .caption = "メモリ : ",
     .json_key = "Memory",
     .column = "Memory",
     .figure = true,
     .history = true,
     .change_label = "memory",
     .store = StoreWhen::NotEmpty,
     .reads = fact_reads::kMemory},
    {.fact = HostFact::hard_disk_model,
     .source = FactSource::Registry,
     .field = Field::txtHardDisk,
     .probe_box = Fact::txtHardDisk,
     .caption = "HardDiskモデル : ",
     .json_key = "hard_disk_model",
     .column = "hard_disk_model",
     .history = true,
     .change_label = "disk",
     .store = StoreWhen::NotEmpty,
     .reads = fact_reads::kDisk},
    // One blank, never empty: the copied summary and the stored operating system rely on it.
    {.fact = HostFact::operating_system,
     .source = FactSource::Registry,
     .field = Field::txtOsName,
     .probe_box = Fact::txtOsName,
     .blank = " ",
     .caption = "OSの種類 : ",
     .json_key = "operating_system",
     .column = "operating_system",
     .history = true,
     .change_label = "operating system",
     .store = StoreWhen::NotEmpty,
     .reads = fact_reads::kVersion},
    {.fact = HostFact::current_user,
     .source = FactSource::Registry,
     .field = Field::txtCurrentUser,
     .probe_box = Fact::txtCurrentUser,
     .caption = "パソコン利用者 : ",
     .json_key = "current_user",
     .column = "current_user",
     .history = true,
     .change_label = "user",
     .store = StoreWhen::NotEmpty,
     .reads = fact_reads::kUser},
    {.fact = HostFact::name,
     .source = FactSource::Directory,
     .field = Field::txtName,
     .joins_line = true,
     .json_key = "name"},
    {.fact = HostFact::position,
     .source = FactSource::Directory,
     .field = Field::txtPosition,
     .joins_line = true,
     .json_key = "Position"},
    {.fact = HostFact::Update_date,
     .source = FactSource::RunDate,
     .column = "Update_date",
     .date_column = true,
     .figure = true,
     .history = true},
};

// A row for every fact, each in its own place, so that a new HostFact cannot compile without
// its row.
static_assert(std::size(kFacts) == kHostFactCount);
static_assert([] {
    for (std::size_t i = 0; i < std::size(kFacts); ++i)
        if (index_of(kFacts[i].fact) != i) return false;
    return true;
}());

// Each box of the window shows one fact at most, and each box a probe writes stands for
// exactly one fact, so that a probe's result always has its place.
static_assert([] {
    for (std::size_t i = 0; i < std::size(kFacts); ++i)
        for (std::size_t j = i + 1; j < std::size(kFacts); ++j)
            if (kFacts[i].field && kFacts[i].field == kFacts[j].field) return false;
    for (std::size_t box = 0; box < kFactBoxCount; ++box) {
        int found = 0;
        for (const FactSpec& spec : kFacts)
            found += spec.probe_box == static_cast<Fact>(box) ? 1 : 0;
        if (found != 1) return false;
    }
    return true;
}());

constexpr const FactSpec& fact_spec(HostFact fact) {
    return kFacts[index_of(fact)];
}

// Whether a survey reads the fact (and so its result holds it).
constexpr bool surveyed(const FactSpec& spec) {
    return spec.source == FactSource::AdapterQuery || spec.source == FactSource::Registry ||
           spec.source == FactSource::Directory;
}

// Runs the table's own probes, in the order of the table.
void Table_Probes(const ProbeContext& context);

// The fact that a probe's box stands for.
HostFact fact_of(Fact box);

// The machine's keys that a survey reads outside its program lists, each once with every
// value read from it, and the opens of the program lists' trees: what the session reads ahead
// side by side before the probes ask.
std::vector<smb::ReadAheadKey> machine_read_ahead_keys();

}  // namespace sandpiper
