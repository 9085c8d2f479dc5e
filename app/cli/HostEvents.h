#pragma once

#include <string>
#include <string_view>

#include "app/BatchPipeline.h"

namespace sandpiper::cli {

// The word an event gives for how a row ended: stored, unreachable, not_windows, refused,
// broken, not_stored, not_reached, skipped or stored_elsewhere.
std::string_view outcome_word(HostOutcome outcome);

// One line of `batch --events jsonl`: a JSON object with the row's address as the inventory
// holds it, the host name its registry gave (null when none was read), the outcome, the
// reason (null when there is none), the programs stored, the seconds it took and, when a
// different PC answered than the row was stored from, what the row held and what answered
// now (null otherwise), then a line feed. Whatever the texts hold, the line is valid JSON.
std::string host_event_json(const HostEnded& ended);

// The line -v writes for a stored host: "10.0.0.5 (PC-SALES01): stored, 42 programs in
// 3.1 s", its name's controls written out, since the name came from the PC.
std::string stored_host_line(const HostEnded& ended);

}  // namespace sandpiper::cli
