#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Registry.h"
#include "remote/smb/RegistrySnapshot.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/Winreg.h"

namespace sandpiper::smb {

// The values the program listing reads from every Uninstall entry.
inline constexpr std::string_view kReadAheadValues[] = {
    "DisplayName", "DisplayVersion", "InstallDate", "ProductID", "UninstallString"};
// Of those, the ones nearly every entry carries, asked together where the server can.
inline constexpr std::string_view kUsualValues[] = {"DisplayName", "DisplayVersion",
                                                    "UninstallString"};
// The access the listing opens an entry with, and the enumeration's.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;

// One winreg pipe of a session's read-ahead, with its own binding and handles.
struct ReadAheadChannel {
    FileId file{};
    bool open = false;    // the pipe's file is open
    bool usable = false;  // bound, and no call on it failed but by a fault
    bool ready = false;   // holds the handles the read in progress asks from
    std::unique_ptr<RpcPipe> pipe;
    std::unique_ptr<RpcClient> rpc;
    std::map<std::uint16_t, winreg::Handle> roots;  // by the opnum that opened them
    winreg::Handle root{};                          // of the read in progress
    winreg::Handle parent{};                        // of the read in progress
    // The keys read ahead by a full open from the predefined key, by their snapshot paths,
    // kept open: a key below one of them is opened from it, not from the hive's root.
    std::map<std::string, winreg::Handle> anchors;
};

// The pipes of a session's read-ahead: opened as its reads come to need them and kept to the
// end of the session, whose logoff closes them with every handle opened on them.
struct ReadAheadPipes {
    std::vector<ReadAheadChannel> channels;
    // Cleared once the server faulted on BaseRegQueryMultipleValues.
    std::atomic<bool> multiple_values{true};
};

// A key the survey reads outside its program list, and the values it reads there; or, with
// `enumerate`, a key it opens to enumerate, of which only the open's answer is read ahead.
struct ReadAheadKey {
    std::string_view path;
    std::vector<std::string_view> values;
    bool enumerate = false;
};
struct ReadAheadOptions {
    // The machine's keys below HKEY_LOCAL_MACHINE that the caller's survey reads one after
    // another otherwise, read side by side as soon as the session opens that key; empty: each
    // is asked when it is read. The caller knows what its survey reads; its texts must outlive
    // the sessions.
    std::vector<ReadAheadKey> machine_keys;
    // The most winreg pipes opened side by side, each its own bind and predefined-key handle.
    // A pipe costs the server a bind and a predefined key whether or not it is used, so a
    // read opens only as many as its work can use, and they are kept for the session.
    int channels = 32;
    // The pipes that read the machine's keys: their reads are few, and one round trip more on
    // a few pipes costs less than setting up many.
    int machine_key_channels = 8;
    // A tree's pipes grow to one per this many of its subkeys, as its key information counts
    // them, up to `channels`.
    int entries_per_channel = 8;
    // Replies larger than this are not read ahead; the direct call then asks at full size.
    std::uint32_t value_capacity = 2048;
    // The buffer of one BaseRegQueryMultipleValues call for kUsualValues; 0: each value is
    // asked on its own.
    std::uint32_t multiple_values_capacity = 2048;
    // When set, each pipe is used through what this makes of it, given the pipe and its
    // channel's number: the tests put a pipe in between that fails or faults some calls.
    std::function<std::unique_ptr<RpcPipe>(std::unique_ptr<RpcPipe>, std::size_t)> wrap_pipe;
};

// How a read-ahead ended. `lost` with `outcome` when the connection itself failed (nothing
// more should be sent on it); anything less only leaves parts unknown.
struct ReadAheadEnding {
    bool lost = false;
    SmbOutcome outcome;
};

// Reads `path` (below the predefined key that `predefined_opnum` opens) ahead: opens it with
// `enumerate_sam`, enumerates its subkeys (kMaxSubKeyNames at most, as the walk does), and
// reads each subkey as the listing will, over the read-ahead pipes of `session` in parallel.
// What was answered goes into `snapshot` under `hive_tag`; a call that failed or faulted
// leaves its key unknown, and so asked directly. What the read holds meanwhile stays within
// the snapshot's room: past it the read stops, and the rest is asked directly too.
ReadAheadEnding read_ahead(SmbSession& session, std::uint16_t predefined_opnum,
                           std::string_view hive_tag, std::string_view path,
                           std::uint32_t enumerate_sam, const ReadAheadOptions& options,
                           ReadAheadPipes& pipes, RegistrySnapshot& snapshot);

// Reads `keys` below the predefined key that `predefined_opnum` opens ahead, all side by side:
// for each key, the answer to an open for reading values, and the values' answers.
ReadAheadEnding read_keys_ahead(SmbSession& session, std::uint16_t predefined_opnum,
                                std::string_view hive_tag, std::span<const ReadAheadKey> keys,
                                const ReadAheadOptions& options, ReadAheadPipes& pipes,
                                RegistrySnapshot& snapshot);

}  // namespace sandpiper::smb
