#include "crypto/builtin_certificates.h"

#include "core/encoding.h"
#include "core/files.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/random.h"
#include "crypto/der.h"
#include "crypto/ec_key.h"
#include "crypto/hash.h"
#include "crypto/rsa_key.h"
#include "crypto/rsa_key_generator.h"
#include "crypto/value_cipher.h"

namespace pbx {

shared_string builtin_certificates_file("builtin-certificates.json");

namespace {

constexpr int64_t day_seconds = 86400;
constexpr int64_t year_seconds = 365 * day_seconds + day_seconds / 4;
constexpr const char* server_name = "localhost";

builtin_material& material()
{
    static builtin_material m;
    return m;
}
bool material_read = false;

shared_string concat(std::initializer_list<shared_string> parts)
{
    shared_string out;
    for (const shared_string& p : parts)
        out.append(p);
    return out;
}

shared_string seq(std::initializer_list<shared_string> parts) { return der_element(der_sequence, concat(parts)); }

shared_string common_name(const char* name)
{
    return seq({der_element(der_set, seq({der_element(der_object_identifier, oid_common_name.str()),
                                          der_element(der_utf8_string, shared_string(name))}))});
}

shared_string builtin_certificates_extension(const der_constant& id, bool critical, const shared_string& value)
{
    shared_string flag = critical ? der_element(der_boolean, shared_string("\xFF", 1)) : shared_string();
    return seq({der_element(der_object_identifier, id.str()), flag, der_element(der_octet_string, value)});
}

shared_string basic_constraints(bool ca)
{
    return builtin_certificates_extension(oid_basic_constraints, true,
                     ca ? seq({der_element(der_boolean, shared_string("\xFF", 1))}) : seq({}));
}

// usage: the first byte of the KeyUsage bits (bit 0 = 0x80).
shared_string key_usage(uint8_t usage)
{
    int unused = 0;
    while (unused < 7 && !(usage >> unused & 1))
        ++unused;
    char bits[2] = {char(unused), char(usage)};
    return builtin_certificates_extension(oid_key_usage, true, der_element(der_bit_string, shared_string(bits, 2)));
}

shared_string dns_name(const char* name)
{
    return builtin_certificates_extension(oid_subject_alt_name, false,
                                          seq({der_element(der_context_2, shared_string(name))}));
}

shared_string bit_string(const shared_string& bytes)
{
    shared_string content("\0", 1);
    content.append(bytes);
    return der_element(der_bit_string, content);
}

shared_string rsa_public_key_info(const rsa_key_parts& key)
{
    return seq({der_element(der_sequence, rsa_encryption_algorithm.str()),
                bit_string(seq({der_unsigned_integer(key.n), der_unsigned_integer(key.e)}))});
}

shared_string ec_algorithm()
{
    return seq({der_element(der_object_identifier, oid_ec_public_key.str()),
                der_element(der_object_identifier, oid_prime256v1.str())});
}

shared_string random_serial()
{
    shared_string serial = random_bytes(16);
    char* p = serial.extend(0);
    p[0] = char((uint8_t(p[0]) & 0x7F) | 0x40); // positive, 16 bytes
    return der_element(der_integer, serial);
}

struct signer {
    const rsa_key* rsa = nullptr;
    const ec_key* ec = nullptr;

    shared_string algorithm() const
    {
        if (ec)
            return seq({der_element(der_object_identifier, oid_ecdsa_with_sha256.str())});
        return sha256_with_rsa_algorithm.str();
    }
    shared_string sign(const shared_string& tbs) const
    {
        shared_string signature;
        if (ec)
            ec->sign(signature, sha256(tbs));
        else
            rsa->sign(signature, sha256(tbs), sha256_digest_info.str());
        return signature;
    }
};

shared_string make_certificate(const shared_string& issuer, const shared_string& subject, int64_t lifetime,
                               const shared_string& key_info, const shared_string& extensions,
                               const signer& by)
{
    int64_t now = int64_t(time_ms::now().value / 1000u);
    shared_string validity = seq({asn1_time_element(now - day_seconds), asn1_time_element(now + lifetime)});
    shared_string version = der_element(der_context_0c, der_element(der_integer, shared_string("\x02", 1)));
    shared_string tbs = seq({version, random_serial(), by.algorithm(), issuer, validity, subject, key_info,
                             der_element(der_context_3c, seq({extensions}))});
    shared_string signature = by.sign(tbs);
    if (signature.empty())
        return shared_string();
    return seq({tbs, by.algorithm(), bit_string(signature)});
}

shared_string rsa_private_key_der(const rsa_key_parts& parts, const rsa_key& key)
{
    return seq({der_element(der_integer, shared_string("\0", 1)), der_unsigned_integer(parts.n),
                der_unsigned_integer(parts.e), der_unsigned_integer(parts.d), der_unsigned_integer(parts.p),
                der_unsigned_integer(parts.q), der_unsigned_integer(key.dp.to_bytes(0)),
                der_unsigned_integer(key.dq.to_bytes(0)),
                der_unsigned_integer(key.q.mod_inverse(key.p).to_bytes(0))});
}

void load_rsa(rsa_key& key, const rsa_key_parts& parts) { key.set_private(parts.d, parts.e, parts.n, parts.p, parts.q); }

shared_string secret_text(const shared_string& pem) { return base64_encode(table_encrypt(pem), 0); }
shared_string clear_text(const shared_string& stored) { return table_decrypt(base64_decode(stored)); }

bool save_material(const builtin_material& m)
{
    json_value file;
    file.type = json_object;
    auto put = [&](const char* name, const shared_string& value) {
        json_value& member = file.object.get(shared_string(name));
        member.type = json_string;
        member.string = value;
    };
    put("root_certificate", m.root_certificate);
    put("rsa_certificate", m.rsa_certificate);
    put("rsa_key", secret_text(m.rsa_key));
    put("ec_certificate", m.ec_certificate);
    put("ec_key", secret_text(m.ec_key));
    return save_file(file.to_text(), builtin_certificates_file, 0600);
}

bool load_material(builtin_material& m)
{
    shared_string text = load_file(builtin_certificates_file, true);
    if (text.empty())
        return false;
    json_value file(text);
    m.root_certificate = file.get_string("root_certificate");
    m.rsa_certificate = file.get_string("rsa_certificate");
    m.rsa_key = clear_text(file.get_string("rsa_key"));
    m.ec_certificate = file.get_string("ec_certificate");
    m.ec_key = clear_text(file.get_string("ec_key"));
    return !m.root_certificate.empty() && !m.rsa_certificate.empty() && !m.rsa_key.empty() &&
           !m.ec_certificate.empty() && !m.ec_key.empty();
}

void builtin_certificates_log_tls(int level, const char* text)
{
    if (log_enabled(log_category_tls, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_tls, level);
}

} // namespace

shared_string pem_encode(const shared_string& der, const char* label)
{
    shared_string out("-----BEGIN ");
    out.append(label);
    out.append("-----\n");
    out.append(base64_encode(der, 16).replace_all("\r\n", "\n"));
    out.append("\n-----END ");
    out.append(label);
    out.append("-----\n");
    return out;
}

shared_string der_unsigned_integer(const shared_string& big_endian)
{
    int i = 0;
    while (i < big_endian.length() - 1 && big_endian.at(i) == 0)
        ++i;
    shared_string content;
    if (big_endian.empty() || (uint8_t(big_endian.at(i)) & 0x80))
        content.append(char(0));
    content.append(big_endian.substr_from(i));
    return der_element(der_integer, content);
}

bool make_builtin_certificates(builtin_material& out, int rsa_bits)
{
    out = builtin_material();
    rsa_key_parts root_parts, server_parts;
    if (!rsa_generate_key(root_parts, rsa_bits) || !rsa_generate_key(server_parts, rsa_bits))
        return false;
    rsa_key root_key, server_key;
    load_rsa(root_key, root_parts);
    load_rsa(server_key, server_parts);

    shared_string root_name = common_name(own_root_ca_name);
    signer by_root;
    by_root.rsa = &root_key;
    shared_string root = make_certificate(root_name, root_name, 20 * year_seconds, rsa_public_key_info(root_parts),
                                          concat({basic_constraints(true), key_usage(0x06)}), by_root);
    shared_string server_subject = common_name(server_name);
    shared_string server =
        make_certificate(root_name, server_subject, 10 * year_seconds, rsa_public_key_info(server_parts),
                         concat({basic_constraints(false), key_usage(0xA0), dns_name(server_name)}), by_root);

    ec_key dtls;
    dtls.generate();
    dtls.signing_d = dtls.ephemeral_d;
    shared_string point;
    dtls.public_point(point);
    signer by_dtls;
    by_dtls.ec = &dtls;
    shared_string ec_subject = common_name(server_name);
    shared_string ec_certificate =
        make_certificate(ec_subject, ec_subject, 10 * year_seconds, seq({ec_algorithm(), bit_string(point)}),
                         concat({basic_constraints(true), key_usage(0x84), dns_name(server_name)}), by_dtls);
    if (root.empty() || server.empty() || ec_certificate.empty())
        return false;

    shared_string ec_private = seq({der_element(der_integer, shared_string("\x01", 1)),
                                    der_element(der_octet_string, dtls.signing_d.to_bytes(32)),
                                    der_element(der_context_0c, der_element(der_object_identifier,
                                                                            oid_prime256v1.str())),
                                    der_element(0xA1, bit_string(point))});
    out.root_certificate = pem_encode(root, "CERTIFICATE");
    out.rsa_certificate = concat({pem_encode(server, "CERTIFICATE"), out.root_certificate});
    out.rsa_key = pem_encode(rsa_private_key_der(server_parts, server_key), "RSA PRIVATE KEY");
    out.ec_certificate = pem_encode(ec_certificate, "CERTIFICATE");
    out.ec_key = pem_encode(ec_private, "EC PRIVATE KEY");
    return true;
}

const builtin_material& builtin_certificates()
{
    builtin_material& m = material();
    if (material_read)
        return m;
    material_read = true;
    if (load_material(m))
        return m;
    if (file_exists(builtin_certificates_file))
        builtin_certificates_log_tls(2, "The built-in certificates do not read; new ones are made");
    if (!make_builtin_certificates(m, 2048)) {
        builtin_certificates_log_tls(1, "The built-in certificates could not be made");
        return m;
    }
    if (!save_material(m))
        builtin_certificates_log_tls(1, "The built-in certificates could not be saved");
    return m;
}

void forget_builtin_certificates()
{
    material() = builtin_material();
    material_read = false;
}

shared_string new_rsa_key_pem(int bits)
{
    rsa_key_parts parts;
    if (!rsa_generate_key(parts, bits))
        return shared_string();
    rsa_key key;
    load_rsa(key, parts);
    return pem_encode(rsa_private_key_der(parts, key), "RSA PRIVATE KEY");
}

shared_string own_root_ca_certificate() { return builtin_certificates().root_certificate; }

} // namespace pbx
