#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// The SPNEGO tokens (RFC 4178) that carry a logon mechanism's tokens in SESSION_SETUP, in
// their DER form.
namespace spnego {

// Mechanism object identifiers, as the content octets of their DER encoding.
// 1.3.6.1.4.1.311.2.2.10: NTLMSSP (MS-NLMP 1.9).
Bytes ntlm_oid();
// 1.2.840.113554.1.2.2: Kerberos V5 (RFC 4121).
Bytes kerberos_oid();
// 1.2.840.48018.1.2.2: the Kerberos identifier that Windows offers first (MS-SPNG 3.3.5.1).
Bytes ms_kerberos_oid();

// negState values of NegTokenResp.
enum class NegState : std::uint8_t {
    AcceptCompleted = 0,
    AcceptIncomplete = 1,
    Reject = 2,
    RequestMic = 3,
};

struct NegTokenResp {
    std::optional<NegState> state;
    bool mech_present = false;
    Bytes supported_mech;  // the identifier the server chose, when it names one
    Bytes response_token;
    std::optional<Bytes> mech_list_mic;
};

// The DER MechTypeList of the identifiers the client offers, in its order. The mechListMIC is
// made over it.
Bytes mech_type_list(const std::vector<Bytes>& oids);
// GSS InitialContextToken with a NegTokenInit offering `mech_types` (a MechTypeList) and
// carrying the first mechanism's `token`.
Bytes initial_token(ByteView mech_types, ByteView token);
// NegTokenResp from the client: the mechanism's next token and, where asked, the mechListMIC.
Bytes response_token(ByteView token, ByteView mech_list_mic);
// Decodes a NegTokenResp sent by the server; false on anything malformed.
bool parse_response(ByteView token, NegTokenResp& out);
// Decodes the NegTokenInit a server may put in its NEGOTIATE response (MS-SPNG 2.2.1,
// NegTokenInit2): the identifiers of the mechanisms it accepts, in its order. False on
// anything malformed.
bool parse_init(ByteView token, std::vector<Bytes>& mechanisms);

}  // namespace spnego
}  // namespace sandpiper::smb
