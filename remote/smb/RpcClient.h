#pragma once

#include <cstdint>

#include "remote/smb/DceRpc.h"
#include "remote/smb/SmbSession.h"

namespace sandpiper::smb {

// The named pipe an RPC binding runs over: writes, reads and the write-then-read transceive.
class RpcPipe {
  public:
    virtual ~RpcPipe() = default;
    virtual SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                                  bool& more) = 0;
    virtual SmbOutcome write(ByteView data) = 0;
    virtual SmbOutcome read(std::uint32_t length, Bytes& data, bool& more) = 0;
};

// An open pipe of an SmbSession.
class SmbPipe final : public RpcPipe {
  public:
    SmbPipe(SmbSession& session, const FileId& file) : session_(session), file_(file) {}
    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        return session_.transceive(file_, input, max_output, output, more);
    }
    SmbOutcome write(ByteView data) override { return session_.write(file_, data); }
    SmbOutcome read(std::uint32_t length, Bytes& data, bool& more) override {
        return session_.read(file_, length, data, more);
    }

  private:
    SmbSession& session_;
    FileId file_;
};

struct RpcOutcome {
    enum class Kind { Ok, Pipe, Malformed, Fault, BindRefused };
    Kind kind = Kind::Ok;
    std::uint32_t fault_status = 0;
    SmbOutcome pipe;
    bool ok() const { return kind == Kind::Ok; }
};

// One binding to one interface over a pipe; calls go one at a time.
class RpcClient {
  public:
    explicit RpcClient(RpcPipe& pipe) : pipe_(pipe) {}

    RpcOutcome bind(const rpc::SyntaxId& interface);
    RpcOutcome call(std::uint16_t opnum, ByteView stub, Bytes& reply);

  private:
    // Reads whole PDUs for `call_id` until the last fragment, starting with `first` bytes.
    RpcOutcome collect(std::uint32_t call_id, const Bytes& first, bool more, Bytes& stub);
    RpcOutcome exchange(const std::vector<Bytes>& fragments, Bytes& first, bool& more);

    RpcPipe& pipe_;
    std::uint32_t next_call_id_ = 1;
    std::uint16_t max_xmit_ = 4280;
    std::uint16_t max_recv_ = 4280;
};

}  // namespace sandpiper::smb
