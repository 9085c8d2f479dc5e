#pragma once

#include <string>
#include <vector>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// How a mechanism took the server's token, or why it made none of its own.
enum class LogonStep {
    Ok,
    Malformed,  // the server's token did not parse, or did not fit the exchange
    Refused,    // the mechanism cannot go on (no usable credentials, a failed proof)
};

// One security mechanism inside SPNEGO (RFC 4178), as SESSION_SETUP carries it. The session
// drives the legs and the mechanism makes and takes the tokens, so that NTLMv2 and any
// mechanism after it share the same exchange, signing and encryption.
class LogonMechanism {
  public:
    virtual ~LogonMechanism() = default;

    // The object identifiers (DER content octets) offered in mechTypes, the one whose token
    // goes in the first request first. A server may answer with any of them.
    virtual std::vector<Bytes> mechanism_oids() const = 0;
    // The token of the first SESSION_SETUP request.
    virtual LogonStep first_token(Bytes& token) = 0;
    // Takes the server's token; `token` is what goes next, empty when nothing more is sent.
    virtual LogonStep next_token(ByteView server_token, Bytes& token) = 0;
    // True once the mechanism holds the session key (and, where it asks for one, the
    // server's proof of its identity).
    virtual bool established() const = 0;
    // True once a token carrying the account's proof has gone out, after which a refusal is
    // about the account (or, for SMB 3, a missing cipher) rather than about the exchange.
    virtual bool credentials_sent() const = 0;
    // The session key; SMB uses its first 16 bytes (MS-SMB2 3.2.5.3.1).
    virtual Bytes session_key() const = 0;

    // The mechListMIC of RFC 4178 5, over the DER MechTypeList that was offered.
    virtual bool sends_mech_list_mic() const = 0;
    virtual Bytes mech_list_mic(ByteView mech_types) = 0;
    virtual bool verify_mech_list_mic(ByteView mech_types, ByteView mic) = 0;

    // The mechanism's own words for why it refused, for the operator; never a secret.
    virtual std::string refusal_reason() const { return {}; }
};

}  // namespace sandpiper::smb
