#include "crypto/certificate_request.h"

#include "crypto/der.h"
#include "crypto/hash.h"
#include "crypto/rsa_key.h"

namespace pbx {

certificate_request_defaults csr_defaults;

namespace {

shared_string element(int tag, std::initializer_list<shared_string> parts)
{
    shared_string content;
    for (const shared_string& p : parts)
        content.append(p);
    shared_string out;
    der_encode16(out, tag, content);
    return out;
}

shared_string attribute(const der_constant& type, const shared_string& value)
{
    return element(der_set, {element(der_sequence, {element(der_object_identifier, {type.str()}),
                                                    element(der_utf8_string, {value})})});
}

shared_string value_of(const string_map& map, const char* key, const shared_string& default_value)
{
    shared_string out;
    string_map_get(out, map, shared_string(key), default_value);
    return out;
}

} // namespace

void string_map_get(shared_string& out, const string_map& map, const shared_string& key,
                    const shared_string& default_value)
{
    auto it = map.find(key);
    out = it == map.end() ? default_value : it->second;
}

void make_certificate_request(const certificate_record& key, shared_string& der, const std::vector<shared_string>& names,
                              const string_map& subject)
{
    der = shared_string();
    if (names.empty())
        return;
    shared_string name = element(der_sequence, {
        attribute(oid_country, value_of(subject, "C", csr_defaults.country)),
        attribute(oid_state, value_of(subject, "ST", csr_defaults.state)),
        attribute(oid_locality, value_of(subject, "L", csr_defaults.locality)),
        attribute(oid_organization, value_of(subject, "O", csr_defaults.organization)),
        attribute(oid_common_name, names.front()),
        attribute(oid_email_address, value_of(subject, "emailAddress", csr_defaults.email_address)),
    });

    shared_string modulus("\0", 1);
    modulus.append(key.rsa_n);
    shared_string key_info = element(der_sequence, {
        element(der_sequence, {rsa_encryption_algorithm.str()}),
        element(der_bit_string, {shared_string("\0", 1),
                                 element(der_sequence, {element(der_integer, {modulus}),
                                                        element(der_integer, {key.rsa_e})})}),
    });

    shared_string general_names;
    for (const shared_string& n : names)
        general_names.append(element(der_context_2, {n}));
    shared_string extension = element(der_sequence, {
        element(der_object_identifier, {oid_subject_alt_name.str()}),
        element(der_octet_string, {element(der_sequence, {general_names})}),
    });
    shared_string attributes = element(der_context_0c, {element(der_sequence, {
        element(der_object_identifier, {oid_extension_request.str()}),
        element(der_set, {element(der_sequence, {extension})}),
    })});

    shared_string info = element(der_sequence, {shared_string("\x02\x01\x00", 3), name, key_info, attributes});

    rsa_key signer;
    signer.set_private(key.rsa_d, key.rsa_e, key.rsa_n, key.rsa_p, key.rsa_q);
    shared_string signature;
    signer.sign(signature, sha256(info), sha256_digest_info.str());
    if (signature.empty())
        return;
    shared_string bits("\0", 1);
    bits.append(signature);
    der = element(der_sequence, {info, sha256_with_rsa_algorithm.str(), element(der_bit_string, {bits})});
}

} // namespace pbx
