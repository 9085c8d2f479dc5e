#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/Win32Status.h"

namespace sandpiper {

// What became of the connection to one host, for the operator and for the runs that must
// not store a survey whose connection broke half-way. The registry calls themselves only
// give Win32 numbers; this says why, in words.
struct HostReport {
    // The connection failed (a time-out, a reset, a bad signature, a malformed reply), before
    // the logon or after it, rather than being refused: whatever was read since the connect
    // may be incomplete.
    bool broken = false;
    // The Win32 status of the last failure; 0 when nothing failed.
    Status status = win32::ERROR_SUCCESS;
    // The last failure in a sentence, e.g. "logon refused for WORKGROUP\ops
    // (STATUS_LOGON_FAILURE)" or "no reply within 10 s"; never a password. Empty when none.
    std::string reason;
    // Things done on the host that the operator should hear about, in order.
    std::vector<std::string> notes;

    bool failed() const { return !reason.empty(); }

    // Records a failure; a later failure replaces the reason, and a broken connection stays
    // broken.
    void fail(Status why, std::string text, bool connection_broke) {
        status = why;
        reason = std::move(text);
        broken = broken || connection_broke;
    }
    void add_note(std::string text) { notes.push_back(std::move(text)); }
};

}  // namespace sandpiper
