#include "remote/TargetRoot.h"

#include "base/TextRules.h"

namespace sandpiper {

TargetRoot::TargetRoot(Registry& registry, std::string_view target_address, HKEY hive)
    : registry_(registry), hive_(hive), connected_(Greater_Than_Blank(target_address)), key_(hive) {
    if (!connected_) return;
    machine_ = "\\\\";
    machine_ += target_address;
    connect();
}

TargetRoot::~TargetRoot() {
    release();
}

void TargetRoot::connect() {
    HKEY key = kNoKey;
    status_ = registry_.RegConnectRegistryA(machine_, hive_, key);
    key_ = status_ == win32::ERROR_SUCCESS ? key : kNoKey;
}

void TargetRoot::release() {
    if (connected_ && key_ != kNoKey) registry_.RegCloseKey(key_);
    if (connected_) key_ = kNoKey;
}

Status TargetRoot::reconnect() {
    if (!connected_) return win32::ERROR_SUCCESS;
    release();
    connect();
    return status_;
}

}  // namespace sandpiper
