#pragma once

#include <cstdint>
#include <optional>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// The SPNEGO tokens (RFC 4178) that carry NTLMSSP in SESSION_SETUP, in their DER form.
namespace spnego {

// negState values of NegTokenResp.
enum class NegState : std::uint8_t {
    AcceptCompleted = 0,
    AcceptIncomplete = 1,
    Reject = 2,
    RequestMic = 3,
};

struct NegTokenResp {
    std::optional<NegState> state;
    bool ntlm_selected = false;  // supportedMech, when present, names NTLMSSP
    bool mech_present = false;
    Bytes response_token;
    std::optional<Bytes> mech_list_mic;
};

// The DER MechTypeList that the client offers: NTLMSSP alone. The mechListMIC is made over it.
Bytes mech_type_list();
// GSS InitialContextToken with a NegTokenInit offering NTLMSSP and carrying `ntlm_token`.
Bytes initial_token(ByteView ntlm_token);
// NegTokenResp from the client: the next NTLM token and, where asked, the mechListMIC.
Bytes response_token(ByteView ntlm_token, ByteView mech_list_mic);
// Decodes a NegTokenResp sent by the server; false on anything malformed.
bool parse_response(ByteView token, NegTokenResp& out);

}  // namespace spnego
}  // namespace sandpiper::smb
