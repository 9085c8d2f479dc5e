#include "remote/smb/Spnego.h"

#include <algorithm>

namespace sandpiper::smb::spnego {

namespace {

// 1.3.6.1.5.5.2 (SPNEGO), 1.3.6.1.4.1.311.2.2.10 (NTLMSSP), 1.2.840.113554.1.2.2 (Kerberos V5)
// and 1.2.840.48018.1.2.2 (Kerberos as Windows names it), content octets.
constexpr std::uint8_t kSpnegoOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr std::uint8_t kNtlmOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
constexpr std::uint8_t kKerberosOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
constexpr std::uint8_t kMsKerberosOid[] = {0x2a, 0x86, 0x48, 0x82, 0xf7, 0x12, 0x01, 0x02, 0x02};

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

// The identifiers of a MechTypeList, SEQUENCE OF OBJECT IDENTIFIER.
bool read_mech_types(ByteView list, std::vector<Bytes>& out) {
    ByteReader outer{list};
    ByteView seq;
    if (!expect(outer, 0x30, seq) || outer.remaining() != 0) return false;
    std::vector<Bytes> oids;
    ByteReader r{seq};
    while (r.remaining() > 0) {
        ByteView oid;
        if (!expect(r, 0x06, oid) || oid.empty()) return false;
        oids.emplace_back(oid.begin(), oid.end());
    }
    out = std::move(oids);
    return true;
}

}  // namespace

Bytes ntlm_oid() {
    return Bytes(std::begin(kNtlmOid), std::end(kNtlmOid));
}

Bytes kerberos_oid() {
    return Bytes(std::begin(kKerberosOid), std::end(kKerberosOid));
}

Bytes ms_kerberos_oid() {
    return Bytes(std::begin(kMsKerberosOid), std::end(kMsKerberosOid));
}

Bytes mech_type_list(const std::vector<Bytes>& oids) {
    Bytes content;
    for (const Bytes& oid : oids) {
        const Bytes element = tlv(0x06, view(oid));
        content.insert(content.end(), element.begin(), element.end());
    }
    return tlv(0x30, view(content));
}

Bytes initial_token(ByteView mech_type_list, ByteView token) {
    const Bytes mech_types = tlv(0xa0, mech_type_list);
    const Bytes mech_token = tlv(0xa2, view(tlv(0x04, token)));
    const Bytes init =
        tlv(0xa0, view(tlv(0x30, view(concat({view(mech_types), view(mech_token)})))));
    return tlv(0x60, view(concat({view(tlv(0x06, ByteView{kSpnegoOid})), view(init)})));
}

Bytes response_token(ByteView token, ByteView mech_list_mic) {
    Bytes fields = tlv(0xa2, view(tlv(0x04, token)));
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
                parsed.supported_mech.assign(value.begin(), value.end());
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

bool parse_init(ByteView token, std::vector<Bytes>& mechanisms) {
    ByteReader outer{token};
    ByteView context;
    if (!expect(outer, 0x60, context)) return false;
    ByteReader r0{context};
    ByteView this_mech, choice, seq;
    if (!expect(r0, 0x06, this_mech) || !same(this_mech, ByteView{kSpnegoOid}) ||
        !expect(r0, 0xa0, choice))
        return false;
    ByteReader r1{choice};
    if (!expect(r1, 0x30, seq)) return false;
    // mechTypes [0] comes first; reqFlags, mechToken, negHints and mechListMIC may follow.
    ByteReader r{seq};
    ByteView mech_types;
    if (!expect(r, 0xa0, mech_types)) return false;
    return read_mech_types(mech_types, mechanisms);
}

}  // namespace sandpiper::smb::spnego
