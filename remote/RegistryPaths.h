#pragma once

#include <string_view>

namespace sandpiper::keys {

// The keys below HKEY_LOCAL_MACHINE that the probes and the listing read. The view of this
// computer is built under the same names, so both sides take them from here.
inline constexpr std::string_view kProcessor = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
inline constexpr std::string_view kPhysicalMemory =
    "HARDWARE\\RESOURCEMAP\\System Resources\\Physical Memory";
inline constexpr std::string_view kFirstDisk =
    "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\Scsi Bus 0\\Target Id 0\\Logical Unit Id 0";
inline constexpr std::string_view kOemInfo =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\OemInfo";
// The SMBIOS system values Windows keeps since Vista, for hosts without OemInfo.
inline constexpr std::string_view kBios = "HARDWARE\\DESCRIPTION\\System\\BIOS";
inline constexpr std::string_view kWindowsVersion =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr std::string_view kWinlogon =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline constexpr std::string_view kNetworkLogon = "Network\\Logon";
inline constexpr std::string_view kTcpipParameters =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
inline constexpr std::string_view kUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The 32-bit programs' tree of a 64-bit Windows.
inline constexpr std::string_view kWow64Uninstall =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace sandpiper::keys
