#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "probes/FactFields.h"
#include "remote/Registry.h"

namespace sandpiper {

// What every probe needs: the registry functions, the target (blank means this computer)
// and the window's fact boxes it writes.
struct ProbeContext {
    Registry& registry;
    std::string_view target_address;
    FactFields& fields;
};

// Processor clock into txtCpu: the display copy only when above 0, the batch copy always.
void Cpu_Check(const ProbeContext&);
void Cpu_Check_Out(const ProbeContext&);

// Physical memory into txtMemory, in megabytes of 1,024,000 bytes. The batch's copy reads
// the same key in the same way.
void Memory_Check(const ProbeContext&);
void Memory_Check_Out(const ProbeContext&);

// Maker into MakerView and model into txtModel.
void Maker_Check(const ProbeContext&);
void Maker_Check_Out(const ProbeContext&);

// Model of the first disk into txtHardDisk.
void Disk_Check(const ProbeContext&);
void Disk_Check_Out(const ProbeContext&);

// One line naming the operating system into txtOsName.
void Os_Check(const ProbeContext&);
void Os_Check_Out(const ProbeContext&);

// The logon user: into `user` and txtCurrentUser. The display copy gives a blank user when
// the connect is refused (5) or the path is not found (53); the batch copy sets UserKeyMark
// to "NG" when the logon key cannot be opened.
void User_Check(const ProbeContext&, std::string& user);
void User_Check_Out(const ProbeContext&, std::string& user, std::string& UserKeyMark);

// The TCP/IP host name into HostNameSlot.
void Host_Name_Check_Out(const ProbeContext&, std::string& HostNameSlot);

// The value of one digit character: '0' to '9' as themselves, letters from 10 upward
// without regard to case ('A' is 10, 'F' is 15).
std::int64_t Digit_Value(char c);
// The number that `digits` stand for in `base`, most significant digit first.
std::uint64_t Base_To_Number(int base, std::string_view digits);

}  // namespace sandpiper
