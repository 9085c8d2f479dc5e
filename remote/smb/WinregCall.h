#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Registry.h"
#include "remote/smb/Winreg.h"

namespace sandpiper::smb {

// A winreg binding as the typed calls see it: the host session's own, or one pipe of its
// read-ahead. Each decides what an unanswered call and a reply that does not parse mean.
class WinregBinding {
  public:
    virtual ~WinregBinding() = default;
    // One call: ERROR_SUCCESS with the reply's stub in `reply`, or what the failure means.
    virtual Status call(std::uint16_t opnum, const Bytes& request, Bytes& reply) = 0;
    // What a reply that does not parse means.
    virtual Status malformed_reply() = 0;
};

namespace winreg {

// How one typed call ended: answered, with the operation's own Win32 status; or not, with
// what the binding made of the failure. The outputs are written only when it was answered,
// and mean something only when `status` is 0 (for QueryValue, 234 brings the size needed).
struct Answer {
    bool answered = false;
    Status status = 0;
    bool ok() const { return answered && status == 0; }
};

// OpenLocalMachine or OpenUsers (by `opnum`) with MAXIMUM_ALLOWED.
Answer open_predefined(WinregBinding& b, std::uint16_t opnum, Handle& out);
Answer open_key(WinregBinding& b, const Handle& parent, std::string_view path, std::uint32_t sam,
                Handle& out);
Answer query_value(WinregBinding& b, const Handle& key, std::string_view name,
                   std::uint32_t capacity, ValueReply& out);
Answer enum_key(WinregBinding& b, const Handle& key, std::uint32_t index, std::uint16_t capacity,
                std::string& name);
Answer query_info_key(WinregBinding& b, const Handle& key, KeyInfo& out);
Answer close_key(WinregBinding& b, const Handle& key);
Answer query_multiple_values(WinregBinding& b, const Handle& key,
                             const std::vector<std::string_view>& names, std::uint32_t capacity,
                             MultipleValuesReply& out);

}  // namespace winreg

// Converts a value reply's data as the registry functions hand it on: string values in UTF-8
// with the terminators RegValue promises, anything else as it came.
RegValue value_from_reply(const winreg::ValueReply& reply);

// The registry functions on one host's winreg binding, as the host session hands them on:
// each gives the Win32 status the functions return, and its result only on success.
class RegistryCalls {
  public:
    virtual ~RegistryCalls() = default;
    // OpenLocalMachine or OpenUsers, by `opnum`.
    virtual Status open_predefined(std::uint16_t opnum, winreg::Handle& out) = 0;
    virtual Status open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                            winreg::Handle& out) = 0;
    // The whole value, however large.
    virtual Status query_value(const winreg::Handle& key, std::string_view name, RegValue& out) = 0;
    // The whole name, however long.
    virtual Status enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) = 0;
    virtual Status query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys) = 0;
    virtual void close_key(const winreg::Handle& key) = 0;
};

// The registry functions as the server answers them, on its own handles: what the session
// does without a read-ahead, and what the read-ahead falls back to.
class WinregCalls final : public RegistryCalls {
  public:
    explicit WinregCalls(WinregBinding& binding) : b_(binding) {}

    Status open_predefined(std::uint16_t opnum, winreg::Handle& out) override;
    Status open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                    winreg::Handle& out) override;
    Status query_value(const winreg::Handle& key, std::string_view name, RegValue& out) override;
    Status enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) override;
    Status query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys) override;
    void close_key(const winreg::Handle& key) override;

  private:
    WinregBinding& b_;
};

}  // namespace sandpiper::smb
