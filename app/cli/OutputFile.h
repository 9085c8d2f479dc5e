#pragma once

#include <string>
#include <string_view>

namespace sandpiper::cli {

// Writes `content` to `path` whole or not at all: into a new file beside it, flushed to
// disk, then renamed over `path`, so that a full disk or a crash never leaves half a file
// where the old one was. An existing file (a link is followed to it) keeps its permissions
// and owner; a new one gets the permissions the umask allows. Anything but a regular file
// (a folder, a device, a FIFO, a socket) is refused. On failure `error` says why and `path`
// is as it was.
bool write_file(const std::string& path, std::string_view content, std::string& error);

}  // namespace sandpiper::cli
