#include "app/cli/HostEvents.h"

#include <cstdio>

#include "app/Summary.h"
#include "app/cli/TextFormats.h"

namespace sandpiper::cli {

namespace {

std::string seconds_text(double seconds, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, seconds < 0 ? 0.0 : seconds);
    return text;
}

std::string text_or_null(const std::string& text) {
    return text.empty() ? "null" : json_string(text);
}

// What the row held and what answered now; null when the same PC answered.
std::string moved_json(const std::optional<HostMove>& moved) {
    if (!moved) return "null";
    return "{\"stored_adapter\": " + text_or_null(moved->stored_adapter) +
           ", \"now_adapter\": " + text_or_null(moved->now_adapter) +
           ", \"stored_name\": " + text_or_null(moved->stored_name) +
           ", \"now_name\": " + text_or_null(moved->now_name) + "}";
}

}  // namespace

std::string_view outcome_word(HostOutcome outcome) {
    switch (outcome) {
        case HostOutcome::Stored:
            return "stored";
        case HostOutcome::Unreachable:
            return "unreachable";
        case HostOutcome::NotWindows:
            return "not_windows";
        case HostOutcome::Refused:
            return "refused";
        case HostOutcome::Broken:
            return "broken";
        case HostOutcome::NotStored:
            return "not_stored";
        case HostOutcome::NotReached:
            return "not_reached";
        case HostOutcome::Skipped:
            return "skipped";
        case HostOutcome::StoredElsewhere:
            return "stored_elsewhere";
    }
    return "unknown";
}

std::string host_event_json(const HostEnded& ended) {
    return "{\"address\": " + json_string(ended.address) +
           ", \"name\": " + text_or_null(ended.name) + ", \"outcome\": \"" +
           std::string(outcome_word(ended.outcome)) +
           "\", \"reason\": " + text_or_null(ended.reason) +
           ", \"programs\": " + std::to_string(ended.programs) +
           ", \"seconds\": " + seconds_text(ended.seconds, "%.3f") +
           ", \"moved\": " + moved_json(ended.moved) + "}\n";
}

std::string stored_host_line(const HostEnded& ended) {
    std::string out = host_label(ended);
    if (!ended.name.empty()) out += " (" + escape_controls(ended.name) + ")";
    out += ": stored, " + std::to_string(ended.programs) +
           (ended.programs == 1 ? " program in " : " programs in ") +
           seconds_text(ended.seconds, "%.1f") + " s";
    return out;
}

}  // namespace sandpiper::cli
