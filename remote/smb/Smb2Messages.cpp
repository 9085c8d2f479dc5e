#include "remote/smb/Smb2Messages.h"

#include <cstring>

namespace sandpiper::smb {

namespace {

constexpr std::uint8_t kProtocolId[4] = {0xFE, 'S', 'M', 'B'};

// Reads the body's StructureSize and checks it; the body starts right after the header.
bool body(std::uint16_t structure_size, ByteReader& r) {
    if (!r.skip(kSmb2HeaderSize)) return false;
    std::uint16_t size = 0;
    return r.u16le(size) && size == structure_size;
}

bool read_file_id(ByteReader& r, FileId& id) {
    ByteView v;
    if (!r.bytes(16, v)) return false;
    std::memcpy(id.data(), v.data(), 16);
    return true;
}

}  // namespace

void encode_header(const Smb2Header& h, ByteWriter& w) {
    w.bytes(ByteView{kProtocolId, 4}).u16le(64).u16le(h.credit_charge).u32le(h.status);
    w.u16le(static_cast<std::uint16_t>(h.command)).u16le(h.credits).u32le(h.flags);
    w.u32le(h.next_command).u64le(h.message_id);
    w.u32le(0).u32le(h.tree_id);  // Reserved (ProcessId), TreeId
    w.u64le(h.session_id).bytes(ByteView{h.signature});
}

bool parse_header(ByteView message, Smb2Header& out) {
    ByteReader r{message};
    ByteView protocol, signature;
    std::uint16_t structure_size = 0, command = 0;
    Smb2Header h;
    if (!r.bytes(4, protocol) || std::memcmp(protocol.data(), kProtocolId, 4) != 0) return false;
    if (!r.u16le(structure_size) || structure_size != 64 || !r.u16le(h.credit_charge) ||
        !r.u32le(h.status) || !r.u16le(command) || !r.u16le(h.credits) || !r.u32le(h.flags) ||
        !r.u32le(h.next_command) || !r.u64le(h.message_id))
        return false;
    if (h.flags & smb2_flag::kAsyncCommand) {
        if (!r.u64le(h.async_id)) return false;
    } else {
        if (!r.skip(4) || !r.u32le(h.tree_id)) return false;
    }
    if (!r.u64le(h.session_id) || !r.bytes(16, signature)) return false;
    h.command = static_cast<Smb2Command>(command);
    std::memcpy(h.signature.data(), signature.data(), 16);
    out = h;
    return true;
}

Bytes negotiate_request(const std::vector<std::uint16_t>& dialects, std::uint16_t security_mode,
                        const std::array<std::uint8_t, 16>& client_guid,
                        const std::array<std::uint8_t, 32>& preauth_salt,
                        const std::vector<std::uint16_t>& ciphers) {
    bool offers_311 = false, offers_30 = false;
    for (auto d : dialects) {
        offers_311 |= d == dialect::k311;
        offers_30 |= d == dialect::k300 || d == dialect::k302;
    }
    const bool encryption = !ciphers.empty();
    ByteWriter w;
    w.u16le(36).u16le(static_cast<std::uint16_t>(dialects.size())).u16le(security_mode);
    // Reserved, Capabilities: no DFS or leasing; encryption when offered for 3.0.x.
    w.u16le(0).u32le(encryption && offers_30 ? kCapEncryption : 0);
    w.bytes(ByteView{client_guid});
    const std::size_t context_offset_at = w.size();
    w.u32le(0).u16le(0).u16le(0);  // NegotiateContextOffset/Count, Reserved2 (or start time)
    for (auto d : dialects) w.u16le(d);
    if (offers_311) {
        // Contexts start 8-aligned, counted from the start of the SMB2 header.
        w.align(8);  // the header is 64 bytes, so body alignment is the same
        const std::size_t at = kSmb2HeaderSize + w.size();
        w.patch_u32le(context_offset_at, static_cast<std::uint32_t>(at));
        w.patch_u16le(context_offset_at + 4, encryption ? 2 : 1);
        // SMB2_PREAUTH_INTEGRITY_CAPABILITIES (MS-SMB2 2.2.3.1.1): SHA-512 and a salt.
        w.u16le(0x0001).u16le(2 + 2 + 2 + 32).u32le(0);
        w.u16le(1).u16le(32).u16le(kHashSha512).bytes(ByteView{preauth_salt});
        if (encryption) {
            // SMB2_ENCRYPTION_CAPABILITIES (MS-SMB2 2.2.3.1.2), most preferred first.
            w.align(8);
            w.u16le(0x0002).u16le(static_cast<std::uint16_t>(2 + 2 * ciphers.size())).u32le(0);
            w.u16le(static_cast<std::uint16_t>(ciphers.size()));
            for (auto c : ciphers) w.u16le(c);
        }
    }
    return w.take();
}

Bytes session_setup_request(std::uint16_t security_mode, ByteView security_blob) {
    ByteWriter w;
    w.u16le(25).u8(0).u8(static_cast<std::uint8_t>(security_mode)).u32le(0).u32le(0);
    w.u16le(static_cast<std::uint16_t>(kSmb2HeaderSize + 24));
    w.u16le(static_cast<std::uint16_t>(security_blob.size())).u64le(0);  // PreviousSessionId
    w.bytes(security_blob);
    return w.take();
}

Bytes tree_connect_request(std::string_view unc_path) {
    const Bytes path = utf16le(unc_path);
    ByteWriter w;
    w.u16le(9).u16le(0).u16le(static_cast<std::uint16_t>(kSmb2HeaderSize + 8));
    w.u16le(static_cast<std::uint16_t>(path.size())).bytes(view(path));
    return w.take();
}

Bytes create_pipe_request(std::string_view pipe_name) {
    const Bytes name = utf16le(pipe_name);
    ByteWriter w;
    w.u16le(57).u8(0).u8(0);  // SecurityFlags, RequestedOplockLevel none
    w.u32le(2);               // ImpersonationLevel: Impersonation
    w.u64le(0).u64le(0);      // SmbCreateFlags, Reserved
    w.u32le(0x0012019F);      // read, write, attributes, EA, READ_CONTROL, SYNCHRONIZE
    w.u32le(0);               // FileAttributes
    w.u32le(0x00000003);      // ShareAccess: read and write
    w.u32le(1);               // CreateDisposition: FILE_OPEN
    w.u32le(0x00000040);      // CreateOptions: FILE_NON_DIRECTORY_FILE
    w.u16le(static_cast<std::uint16_t>(kSmb2HeaderSize + 56));
    w.u16le(static_cast<std::uint16_t>(name.size())).u32le(0).u32le(0);
    w.bytes(view(name));
    if (name.empty()) w.u8(0);
    return w.take();
}

Bytes ioctl_transceive_request(const FileId& file, ByteView input, std::uint32_t max_output) {
    ByteWriter w;
    w.u16le(57).u16le(0).u32le(kFsctlPipeTransceive).bytes(ByteView{file});
    w.u32le(static_cast<std::uint32_t>(kSmb2HeaderSize + 56));
    w.u32le(static_cast<std::uint32_t>(input.size()));
    w.u32le(0);                             // MaxInputResponse
    w.u32le(0).u32le(0);                    // OutputOffset, OutputCount
    w.u32le(max_output).u32le(1).u32le(0);  // MaxOutputResponse, SMB2_0_IOCTL_IS_FSCTL
    w.bytes(input);
    return w.take();
}

Bytes validate_negotiate_request(std::uint32_t capabilities,
                                 const std::array<std::uint8_t, 16>& client_guid,
                                 std::uint16_t security_mode,
                                 const std::vector<std::uint16_t>& dialects) {
    ByteWriter in;
    in.u32le(capabilities).bytes(ByteView{client_guid}).u16le(security_mode);
    in.u16le(static_cast<std::uint16_t>(dialects.size()));
    for (auto d : dialects) in.u16le(d);
    FileId none;
    none.fill(0xFF);  // not sent on an open: FileId 0xFFFFFFFFFFFFFFFF twice
    ByteWriter w;
    w.u16le(57).u16le(0).u32le(kFsctlValidateNegotiateInfo).bytes(ByteView{none});
    w.u32le(static_cast<std::uint32_t>(kSmb2HeaderSize + 56))
        .u32le(static_cast<std::uint32_t>(in.size()));
    w.u32le(0).u32le(0).u32le(0);
    w.u32le(24).u32le(1).u32le(0);  // MaxOutputResponse: the 24-byte reply; an FSCTL
    w.bytes(ByteView{in.buf()});
    return w.take();
}

Bytes read_request(const FileId& file, std::uint32_t length) {
    ByteWriter w;
    w.u16le(49).u8(0x50).u8(0).u32le(length).u64le(0).bytes(ByteView{file});
    w.u32le(0).u32le(0).u32le(0).u16le(0).u16le(0);
    w.u8(0);  // the Buffer byte the structure size counts
    return w.take();
}

Bytes write_request(const FileId& file, ByteView data) {
    ByteWriter w;
    w.u16le(49).u16le(static_cast<std::uint16_t>(kSmb2HeaderSize + 48));
    w.u32le(static_cast<std::uint32_t>(data.size())).u64le(0).bytes(ByteView{file});
    w.u32le(0).u32le(0).u16le(0).u16le(0).u32le(0);
    w.bytes(data);
    return w.take();
}

Bytes close_request(const FileId& file) {
    ByteWriter w;
    w.u16le(24).u16le(0).u32le(0).bytes(ByteView{file});
    return w.take();
}

Bytes empty_request() {
    ByteWriter w;
    w.u16le(4).u16le(0);
    return w.take();
}

bool parse_negotiate_response(ByteView message, NegotiateResponse& out) {
    ByteReader r{message};
    NegotiateResponse n;
    std::uint16_t context_count = 0, blob_offset = 0, blob_length = 0;
    std::uint32_t context_offset = 0;
    ByteView guid;
    if (!body(65, r) || !r.u16le(n.security_mode) || !r.u16le(n.dialect) ||
        !r.u16le(context_count) || !r.bytes(16, guid) || !r.u32le(n.capabilities) ||
        !r.u32le(n.max_transact) || !r.u32le(n.max_read) || !r.u32le(n.max_write) || !r.skip(16) ||
        !r.u16le(blob_offset) || !r.u16le(blob_length) || !r.u32le(context_offset))
        return false;
    bool ok = false;
    const ByteView blob = r.window(blob_offset, blob_length, ok);
    if (!ok) return false;
    n.security_blob.assign(blob.begin(), blob.end());
    std::memcpy(n.server_guid.data(), guid.data(), 16);
    if (n.dialect == dialect::k311) {
        const ByteView contexts =
            r.window(context_offset,
                     message.size() - std::min<std::size_t>(context_offset, message.size()), ok);
        if (!ok) return false;
        ByteReader c{contexts};
        for (std::uint16_t i = 0; i < context_count; ++i) {
            std::uint16_t type = 0, length = 0;
            ByteView data;
            if (!c.align(8) || !c.u16le(type) || !c.u16le(length) || !c.skip(4) ||
                !c.bytes(length, data))
                return false;
            ByteReader d{data};
            if (type == 0x0001) {  // SMB2_PREAUTH_INTEGRITY_CAPABILITIES
                std::uint16_t count = 0, salt = 0, alg = 0;
                if (!d.u16le(count) || !d.u16le(salt) || count != 1 || !d.u16le(alg)) return false;
                n.preauth_hash = alg;
            } else if (type == 0x0002) {  // SMB2_ENCRYPTION_CAPABILITIES
                std::uint16_t count = 0, cipher = 0;
                if (!d.u16le(count) || count != 1 || !d.u16le(cipher)) return false;
                n.cipher = cipher;
            }
        }
    }
    out = std::move(n);
    return true;
}

bool parse_session_setup_response(ByteView message, SessionSetupResponse& out) {
    ByteReader r{message};
    SessionSetupResponse s;
    std::uint16_t offset = 0, length = 0;
    if (!body(9, r) || !r.u16le(s.session_flags) || !r.u16le(offset) || !r.u16le(length))
        return false;
    bool ok = false;
    const ByteView blob = r.window(offset, length, ok);
    if (!ok) return false;
    s.security_blob.assign(blob.begin(), blob.end());
    out = std::move(s);
    return true;
}

bool parse_tree_connect_response(ByteView message, TreeConnectResponse& out) {
    ByteReader r{message};
    TreeConnectResponse t;
    if (!body(16, r) || !r.u8(t.share_type) || !r.skip(1) || !r.u32le(t.share_flags) ||
        !r.u32le(t.capabilities) || !r.u32le(t.maximal_access))
        return false;
    out = t;
    return true;
}

bool parse_create_response(ByteView message, FileId& out) {
    ByteReader r{message};
    FileId id{};
    // OplockLevel, Flags, CreateAction, four times, AllocationSize, EndofFile, attributes.
    if (!body(89, r) || !r.skip(1 + 1 + 4 + 32 + 8 + 8 + 4 + 4) || !read_file_id(r, id))
        return false;
    out = id;
    return true;
}

bool parse_ioctl_response(ByteView message, Bytes& output) {
    ByteReader r{message};
    std::uint32_t ctl = 0, in_offset = 0, in_count = 0, out_offset = 0, out_count = 0;
    FileId id{};
    if (!body(49, r) || !r.skip(2) || !r.u32le(ctl) || !read_file_id(r, id) ||
        !r.u32le(in_offset) || !r.u32le(in_count) || !r.u32le(out_offset) || !r.u32le(out_count))
        return false;
    bool ok = false;
    const ByteView data = r.window(out_offset, out_count, ok);
    if (!ok) return false;
    output.assign(data.begin(), data.end());
    return true;
}

bool parse_read_response(ByteView message, Bytes& data) {
    ByteReader r{message};
    std::uint8_t offset = 0;
    std::uint32_t length = 0;
    if (!body(17, r) || !r.u8(offset) || !r.skip(1) || !r.u32le(length)) return false;
    bool ok = false;
    const ByteView v = r.window(offset, length, ok);
    if (!ok) return false;
    data.assign(v.begin(), v.end());
    return true;
}

bool parse_write_response(ByteView message, std::uint32_t& count) {
    ByteReader r{message};
    std::uint32_t n = 0;
    if (!body(17, r) || !r.skip(2) || !r.u32le(n)) return false;
    count = n;
    return true;
}

}  // namespace sandpiper::smb
