#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "remote/RegistryRoot.h"

namespace sandpiper {

// Where the view of this computer takes its facts from. Every file is read below `root`, so
// a test can hand over a small fake /proc, /sys, /etc and dpkg database.
struct LocalMachineSources {
    std::filesystem::path root = "/";
    // The account running the tool; unset, the process's own login name.
    std::optional<std::string> user;
};

// A read-only registry view of this Linux machine, holding exactly the keys and values that
// the probes and the program listing read, each from the machine's own facts:
//   HARDWARE\DESCRIPTION\System\CentralProcessor\0           ~MHz (nominal clock of CPU 0)
//   HARDWARE\RESOURCEMAP\System Resources\Physical Memory    .Translated (system RAM ranges)
//   HARDWARE\DEVICEMAP\Scsi\...\Logical Unit Id 0            Identifier (first disk's model)
//   SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\OemInfo   WbemOem, WbemProduct
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion   ProductName, CurrentVersion,
//                                                  CurrentBuildNumber
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon    DefaultUserName
//   SYSTEM\CurrentControlSet\Services\Tcpip\Parameters       Hostname
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<package>   one per installed package
// A fact the machine does not have is absent, and so is a key left without values (the
// Uninstall key excepted). Every file is read with a size bound and parsed defensively; an
// unreadable or odd file only leaves its facts out.
std::shared_ptr<RegistryRoot> make_local_machine_root();
std::shared_ptr<RegistryRoot> make_local_machine_root(const LocalMachineSources& sources);

}  // namespace sandpiper
