#pragma once

namespace sandpiper {

// Keeps the operator's secrets out of core dumps and out of other users' reach: the process
// becomes non-dumpable (no core file, no ptrace or /proc/PID/mem by the same user) and its
// core size limit 0. Both programs call it first thing in main().
void forbid_core_dumps();

}  // namespace sandpiper
