#include "remote/smb/Spnego.h"

#include <algorithm>

namespace sandpiper::smb::spnego {

namespace {

// 1.3.6.1.5.5.2 (SPNEGO) and 1.3.6.1.4.1.311.2.2.10 (NTLMSSP), content octets.
constexpr std::uint8_t kSpnegoOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr std::uint8_t kNtlmOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};

Bytes tlv(std::uint8_t tag, ByteView content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        std::uint8_t digits[sizeof(std::size_t)];
        int count = 0;
        for (std::size_t v = n; v != 0; v >>= 8) digits[count++] = static_cast<std::uint8_t>(v);
        out.push_back(static_cast<std::uint8_t>(0x80 | count));
        while (count > 0) out.push_back(digits[--count]);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Reads one DER element; lengths of more than four octets are refused.
bool read_tlv(ByteReader& r, std::uint8_t& tag, ByteView& content) {
    std::uint8_t first = 0;
    if (!r.u8(tag) || !r.u8(first)) return false;
    std::size_t length = first;
    if (first & 0x80) {
        const int count = first & 0x7f;
        if (count == 0 || count > 4) return false;
        length = 0;
        for (int i = 0; i < count; ++i) {
            std::uint8_t b = 0;
            if (!r.u8(b)) return false;
            length = (length << 8) | b;
        }
    }
    return r.bytes(length, content);
}

bool expect(ByteReader& r, std::uint8_t want, ByteView& content) {
    std::uint8_t tag = 0;
    return read_tlv(r, tag, content) && tag == want;
}

bool same(ByteView a, ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Bytes mech_type_list() {
    return tlv(0x30, view(tlv(0x06, ByteView{kNtlmOid})));
}

Bytes initial_token(ByteView ntlm_token) {
    const Bytes mech_types = tlv(0xa0, view(mech_type_list()));
    const Bytes mech_token = tlv(0xa2, view(tlv(0x04, ntlm_token)));
    const Bytes init =
        tlv(0xa0, view(tlv(0x30, view(concat({view(mech_types), view(mech_token)})))));
    return tlv(0x60, view(concat({view(tlv(0x06, ByteView{kSpnegoOid})), view(init)})));
}

Bytes response_token(ByteView ntlm_token, ByteView mech_list_mic) {
    Bytes fields = tlv(0xa2, view(tlv(0x04, ntlm_token)));
    if (!mech_list_mic.empty()) {
        const Bytes mic = tlv(0xa3, view(tlv(0x04, mech_list_mic)));
        fields.insert(fields.end(), mic.begin(), mic.end());
    }
    return tlv(0xa1, view(tlv(0x30, view(fields))));
}

bool parse_response(ByteView token, NegTokenResp& out) {
    ByteReader outer{token};
    ByteView resp, seq;
    if (!expect(outer, 0xa1, resp)) return false;
    ByteReader r1{resp};
    if (!expect(r1, 0x30, seq)) return false;
    NegTokenResp parsed;
    ByteReader r{seq};
    int last_tag = -1;
    while (r.remaining() > 0) {
        std::uint8_t tag = 0;
        ByteView content;
        if (!read_tlv(r, tag, content)) return false;
        // The fields are tagged [0] to [3] and come in order, each at most once.
        if (tag < 0xa0 || tag > 0xa3 || tag <= last_tag) return false;
        last_tag = tag;
        ByteReader inner{content};
        ByteView value;
        switch (tag) {
            case 0xa0:
                if (!expect(inner, 0x0a, value) || value.size() != 1 || value[0] > 3) return false;
                parsed.state = static_cast<NegState>(value[0]);
                break;
            case 0xa1:
                if (!expect(inner, 0x06, value)) return false;
                parsed.mech_present = true;
                parsed.ntlm_selected = same(value, ByteView{kNtlmOid});
                break;
            case 0xa2:
                if (!expect(inner, 0x04, value)) return false;
                parsed.response_token.assign(value.begin(), value.end());
                break;
            case 0xa3:
                if (!expect(inner, 0x04, value)) return false;
                parsed.mech_list_mic = Bytes(value.begin(), value.end());
                break;
        }
    }
    out = std::move(parsed);
    return true;
}

}  // namespace sandpiper::smb::spnego
