#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "remote/Registry.h"
#include "remote/TargetRoot.h"

namespace sandpiper {

// The steps every probe shares: this computer's HKEY_LOCAL_MACHINE, or the target's when
// the address is not blank; one key opened for reading values; the key and the connection
// released when the probe is done, whatever happened in between.
class ProbeKey {
  public:
    ProbeKey(Registry& registry, std::string_view target_address);
    ~ProbeKey();
    ProbeKey(const ProbeKey&) = delete;
    ProbeKey& operator=(const ProbeKey&) = delete;

    // 0 when no connect was made (a blank address).
    Status connect_status() const { return root_.status(); }
    // Releases the connection (and any key) and connects again to the same target.
    Status reconnect();

    // Opens `path` under the root for reading values, in place of any key opened before.
    Status open(std::string_view path);

    // A text value read into a fresh 1024-byte buffer: the text before its first NUL, or the
    // empty text when the read delivered nothing.
    Status read_text(std::string_view name, std::string& text);
    // A 32-bit integer read into a 4-byte variable that starts at 0.
    Status read_dword(std::string_view name, std::uint32_t& value);
    // Up to `capacity` bytes of raw data; `bytes` stays empty when the read delivered nothing.
    Status read_bytes(std::string_view name, std::uint32_t capacity, std::string& bytes);

  private:
    void close_key();

    Registry& registry_;
    TargetRoot root_;  // released after the key, as it was opened before it
    HKEY key_ = kNoKey;
};

}  // namespace sandpiper
