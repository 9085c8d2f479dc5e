#pragma once

#include <string>
#include <string_view>

#include "remote/Registry.h"

namespace sandpiper {

// A root of the computer being surveyed (HKEY_LOCAL_MACHINE unless the caller asks for
// HKEY_USERS): this computer's own when the address is blank, otherwise a connection made for
// the owner alone and released when it goes. A failed connect leaves kNoKey, on which every
// call fails, so nothing of another computer is read in the target's place.
class TargetRoot {
  public:
    TargetRoot(Registry& registry, std::string_view target_address, HKEY hive = HKEY_LOCAL_MACHINE);
    ~TargetRoot();
    TargetRoot(const TargetRoot&) = delete;
    TargetRoot& operator=(const TargetRoot&) = delete;

    HKEY key() const { return key_; }
    // Whether a connect was made (the address was not blank).
    bool connected() const { return connected_; }
    // The connect's outcome; ERROR_SUCCESS when no connect was made.
    Status status() const { return status_; }

    // Releases the connection and connects again to the same target; this computer's root
    // stays as it is.
    Status reconnect();

  private:
    void connect();
    void release();

    Registry& registry_;
    std::string machine_;
    HKEY hive_;
    bool connected_ = false;
    Status status_ = win32::ERROR_SUCCESS;
    HKEY key_;
};

}  // namespace sandpiper
