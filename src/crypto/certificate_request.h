#pragma once
// Certificate signing requests (PKCS #10, RFC 2986) for the system's own
// domain names, made for an RSA key the caller already holds and always
// signed with sha256WithRSAEncryption. The names go into the request as the
// subject's commonName (the first) and as subjectAltName dNSName entries
// (all of them).
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "crypto/certificate_record.h"
#include "crypto/certificate_store.h"

namespace pbx {

using string_map = std::map<shared_string, shared_string, shared_string_less>;

// The subject values used when the caller's map has none: "C", "ST", "L",
// "O" and "emailAddress". Neutral values until configured.
struct certificate_request_defaults {
    shared_string country{"XX"};
    shared_string state{"Unknown"};
    shared_string locality{"Unknown"};
    shared_string organization{"telmond"};
    shared_string email_address{"postmaster@localhost"};
};
extern certificate_request_defaults csr_defaults;

// The request's DER for the RSA key parts of key (rsa_n, rsa_e, rsa_d,
// rsa_p, rsa_q); empty when names is empty or the key cannot sign.
void make_certificate_request(const certificate_record& key, shared_string& der, const std::vector<shared_string>& names,
                              const string_map& subject);

// The value stored under key, or default_value when the key is absent (an
// empty stored value is returned as it is).
void string_map_get(shared_string& out, const string_map& map, const shared_string& key,
                    const shared_string& default_value);

} // namespace pbx
