#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "remote/Registry.h"
#include "remote/smb/ReadAhead.h"
#include "remote/smb/RegistrySnapshot.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/WinregCall.h"

namespace sandpiper::smb {

// The host session behind a read-ahead cache, as the cache uses it: its winreg binding for
// the calls the snapshot cannot answer, its SMB session for the read-ahead's own pipes, and
// whether and how it gives up.
class CachedSession : public WinregBinding {
  public:
    virtual SmbSession& smb_session() = 0;
    // Once the connection is given up, nothing is answered from the snapshot either.
    virtual bool given_up() const = 0;
    // ERROR_SUCCESS while the host's deadline lies ahead; past it the session is given up,
    // and this is the status the call fails with.
    virtual Status check_deadline() = 0;
    // A read-ahead lost the connection: the session is given up, and the call that started
    // the read-ahead fails with what this returns.
    virtual Status read_ahead_lost(const SmbOutcome& outcome) = 0;
};

// The read-ahead in front of a host session. It gives out virtual handles for keys whose
// answers it holds and answers the calls on them from its snapshot; every other call goes to
// the session, and the server's key behind a virtual handle is opened only when such a call
// needs it. The session's lock is held around every call, so nothing here locks.
class ReadAheadCache final : public RegistryCalls {
  public:
    ReadAheadCache(CachedSession& session, const ReadAheadOptions& options, std::size_t cap);

    Status open_predefined(std::uint16_t opnum, winreg::Handle& out) override;
    Status open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                    winreg::Handle& out) override;
    Status query_value(const winreg::Handle& key, std::string_view name, RegValue& out) override;
    Status enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) override;
    Status query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys) override;
    void close_key(const winreg::Handle& key) override;
    // The survey of the host has ended: what was read ahead for it goes, and so do the pipes,
    // whose files the session's logoff closed.
    void clear();

    // Whether `h` looks like a handle of this cache; no server's handle does.
    static bool is_virtual(const winreg::Handle& h);

  private:
    // What is known of a handle this cache gave out. A virtual handle stands for a key whose
    // answers came from the snapshot, or for a predefined key served by the session's one
    // open handle of it; the server's handle behind it is opened when needed.
    struct KnownKey {
        std::uint16_t hive = 0;  // the predefined key's opnum
        std::string path;        // below the predefined key, as opened
        std::uint32_t sam = 0;
        bool is_virtual = false;
        std::optional<winreg::Handle> real;
    };
    const KnownKey* known(const winreg::Handle& h) const;
    std::string snapshot_path(const KnownKey& k) const;
    winreg::Handle make_virtual(KnownKey key);
    // The server's handle for `h`, opening the key behind a virtual one when needed.
    Status resolve(const winreg::Handle& h, winreg::Handle& real);
    const RegistrySnapshot::Key* snapshot_key(const winreg::Handle& h) const;
    // A key opened for reading values or for enumerating whose open was read ahead; false
    // when the snapshot does not know that open.
    bool open_from_snapshot(KnownKey& child, Status& status, winreg::Handle& out);
    // Index `index` of a key opened for enumerating, from the snapshot, reading the key ahead
    // at its first index; false when the server must be asked.
    bool enum_from_snapshot(const KnownKey& k, std::uint32_t index, std::string& name,
                            Status& status);

    CachedSession& session_;
    WinregCalls direct_;
    ReadAheadOptions options_;
    std::size_t cap_;
    RegistrySnapshot snapshot_;
    ReadAheadPipes pipes_;
    std::map<winreg::Handle, KnownKey> known_;
    std::map<std::uint16_t, winreg::Handle> shared_roots_;
    std::uint32_t next_virtual_ = 0;
};

}  // namespace sandpiper::smb
