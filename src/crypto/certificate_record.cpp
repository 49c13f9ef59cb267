#include "crypto/certificate_record.h"

#include <utility>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "crypto/big_number.h"
#include "crypto/certificate_store.h"
#include "crypto/der.h"
#include "crypto/ec_key.h"

namespace pbx {

namespace {

shared_string without_leading_zeros(const shared_string& bytes)
{
    int i = 0;
    while (i < bytes.length() && bytes.at(i) == 0)
        ++i;
    return i == 0 ? bytes : bytes.substr_from(i);
}

void certificate_record_log_tls(int level, const char* text)
{
    if (log_enabled(log_category_tls, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_tls, level);
}

bool is_name_string(int tag)
{
    return tag == der_utf8_string || tag == der_printable_string || tag == der_t61_string;
}

// The uncompressed public point (X, Y) of a P-256 private scalar.
shared_string ec_public_point(const shared_string& scalar)
{
    const ec_curve_constants& curve = p256_curve();
    ec_point g;
    g.x = curve.gx;
    g.y = curve.gy;
    g.z.w[0] = 1;
    ec_point q = ec_key::scalar_multiply(g, big_number(scalar));
    uint8_t xy[64];
    q.x.to_bytes(xy);
    q.y.to_bytes(xy + 32);
    return shared_string(reinterpret_cast<const char*>(xy), 64);
}

} // namespace

certificate_record::certificate_record(const shared_string& der)
{
    chain.push_back(der);
    setup("default");
}

certificate_record::certificate_record(const shared_string& kind, const std::vector<shared_string>& received)
    : chain(received)
{
    setup(kind);
}

certificate_record& certificate_record::move_assign(certificate_record& source)
{
    if (&source == this)
        return *this;
    chain.clear();
    names.clear();
    chain.swap(source.chain);
    names.swap(source.names);
    serial = source.serial;
    issuer = source.issuer;
    subject = source.subject;
    extensions = source.extensions;
    n = source.n;
    e = source.e;
    not_before = source.not_before;
    not_after = source.not_after;
    key_algorithm = source.key_algorithm;
    curve = source.curve;
    ec_point = source.ec_point;
    is_ec = source.is_ec;
    is_builtin_ec = source.is_builtin_ec;
    key_der = source.key_der;
    ec_private = source.ec_private;
    rsa_n = source.rsa_n;
    rsa_e = source.rsa_e;
    rsa_d = source.rsa_d;
    rsa_p = source.rsa_p;
    rsa_q = source.rsa_q;
    return *this;
}

shared_string certificate_record::first_certificate() const
{
    return chain.empty() ? shared_string() : chain.front();
}

void certificate_record::setup(const shared_string& kind)
{
    if (chain.empty())
        return;
    if (kind.equals("client") || kind.equals("server")) {
        if (verify_certificate_chain(kind, time_ms::now(), chain, 0, 0) != 0)
            return;
    }
    x509_certificate leaf;
    read_public_key(leaf, chain.front());
    serial = leaf.serial;
    issuer = leaf.issuer;
    subject = leaf.subject;
    extensions = leaf.extensions;
    names = std::move(leaf.names);
    n = leaf.n;
    e = leaf.e;
    not_before = leaf.not_before;
    not_after = leaf.not_after;
    key_algorithm = leaf.key_algorithm;
    curve = leaf.curve;
    ec_point = leaf.ec_point;
    is_ec = leaf.is_ec ? 1 : 0;
}

bool certificate_record::read_pem(const shared_string& kind, const shared_string& certificate_text,
                                  const shared_string& key_text)
{
    chain.clear();
    pem_blocks(chain, certificate_text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    setup(kind);
    if (key_text.empty())
        return true;

    if (key_text.at(0) == '{') {
        json_value jwk(key_text);
        rsa_n = without_leading_zeros(base64url_decode(jwk.get_string("n")));
        rsa_e = without_leading_zeros(base64url_decode(jwk.get_string("e")));
        rsa_d = without_leading_zeros(base64url_decode(jwk.get_string("d")));
        rsa_p = without_leading_zeros(base64url_decode(jwk.get_string("p")));
        rsa_q = without_leading_zeros(base64url_decode(jwk.get_string("q")));
    } else {
        std::vector<shared_string> blocks;
        pem_blocks(blocks, key_text, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");
        if (blocks.empty())
            pem_blocks(blocks, key_text, "BEGIN PRIVATE KEY", "END PRIVATE KEY");
        if (blocks.empty())
            pem_blocks(blocks, key_text, "BEGIN EC PRIVATE KEY", "END EC PRIVATE KEY");
        if (blocks.empty()) {
            certificate_record_log_tls(5, "Could not read private key (BEGIN/END RSA/EC PRIVATE KEY)");
            return false;
        }
        key_der = blocks.front();
        read_rsa_key();
    }

    bool fits = rsa_n.equals(n);
    // An EC key fits when its public point is the certificate's.
    if (fits && !ec_private.empty() && !ec_point.empty())
        fits = ec_public_point(ec_private).equals(ec_point);
    if (!fits && !certificate_text.empty())
        certificate_record_log_tls(2, "Private and public key don't match");
    return fits;
}

void certificate_record::read_rsa_key()
{
    if (key_der.empty())
        return;
    shared_string text = key_der, key, version;
    der_take(key, der_sequence, text);
    der_take(version, der_integer, key);
    if (version.length() == 1 && version.at(0) == 1) {
        der_take(ec_private, der_octet_string, key);
        return;
    }
    if (!(version.length() == 1 && version.at(0) == 0)) {
        certificate_record_log_tls(5, "Cannot read private RSA key");
        return;
    }
    shared_string algorithm;
    der_take(algorithm, der_sequence, key);
    if (!algorithm.empty()) {
        // PKCS #8 PrivateKeyInfo: the inner key is RSA or SEC 1 EC.
        if (log_enabled(log_category_tls, 9)) {
            shared_string line;
            format_text(line, "Private key algorithm %x", 1, format_arg_string(algorithm));
            log_add_message_global(0, line, shared_string(), log_category_tls, 9);
        }
        der_take(key_der, der_octet_string, key);
        shared_string algorithm_text = algorithm, key_type;
        der_take(key_type, der_object_identifier, algorithm_text);
        if (rsa_encryption_algorithm.matches(algorithm) || oid_ec_public_key.matches(key_type))
            read_rsa_key();
        return;
    }
    der_take(rsa_n, der_integer, key);
    der_take(rsa_e, der_integer, key);
    der_take(rsa_d, der_integer, key);
    der_take(rsa_p, der_integer, key);
    der_take(rsa_q, der_integer, key);
    rsa_n = without_leading_zeros(rsa_n);
    rsa_e = without_leading_zeros(rsa_e);
    rsa_d = without_leading_zeros(rsa_d);
    rsa_p = without_leading_zeros(rsa_p);
    rsa_q = without_leading_zeros(rsa_q);
}

void read_public_key(x509_certificate& out, const shared_string& der)
{
    out = x509_certificate();
    shared_string text = der, certificate;
    der_take(certificate, der_sequence, text);

    shared_string before = certificate, tbs_content;
    der_take(tbs_content, der_sequence, certificate);
    out.tbs = before.left(before.length() - certificate.length());
    // Zero bytes skipped in front of the element are not part of it.
    while (!out.tbs.empty() && out.tbs.at(0) == 0)
        out.tbs = out.tbs.substr_from(1);
    der_take(out.signature_algorithm, der_sequence, certificate);
    shared_string signature;
    der_take(signature, der_bit_string, certificate);
    out.signature = without_leading_zeros(signature);

    shared_string ignored, validity, key_info;
    der_take(ignored, der_context_0c, tbs_content);
    der_take(out.serial, der_integer, tbs_content);
    der_take(ignored, der_sequence, tbs_content);
    der_take(out.issuer, der_sequence, tbs_content);
    der_take(validity, der_sequence, tbs_content);
    der_take(out.subject, der_sequence, tbs_content);
    der_take(key_info, der_sequence, tbs_content);
    der_take(out.extensions, der_context_3c, tbs_content);
    der_take(out.not_before, der_utc_time, validity);
    der_take(out.not_after, der_utc_time, validity);

    shared_string algorithm, public_key;
    der_take(algorithm, der_sequence, key_info);
    der_take(public_key, der_bit_string, key_info);
    der_take(out.key_algorithm, der_object_identifier, algorithm);
    der_take(out.curve, der_object_identifier, algorithm);
    if (oid_ec_public_key.matches(out.key_algorithm)) {
        out.is_ec = true;
        out.ec_point = public_key.substr_from(2);
    } else {
        shared_string rsa;
        der_take(rsa, der_sequence, public_key);
        der_take(out.n, der_integer, rsa);
        der_take(out.e, der_integer, rsa);
        out.n = without_leading_zeros(out.n);
        out.e = without_leading_zeros(out.e);
    }
    asn1_parse(out.names, out.subject, out.extensions);
}

void asn1_parse(std::vector<shared_string>& out, const shared_string& subject, const shared_string& extensions)
{
    shared_string name = subject, unit;
    bool common_name_found = false;
    for (;;) {
        shared_string set, attribute, type, value;
        der_take(set, der_set, name);
        if (set.empty())
            break;
        der_take(attribute, der_sequence, set);
        der_take(type, der_object_identifier, attribute);
        int tag = 0;
        der_take_any(attribute, tag, value);
        if (!is_name_string(tag))
            continue;
        if (oid_common_name.matches(type)) {
            out.push_back(value);
            common_name_found = true;
        } else if (oid_organizational_unit.matches(type)) {
            unit = value;
        }
    }
    if (!common_name_found && !unit.empty())
        out.push_back(unit);

    if (extensions.empty())
        return;
    shared_string text = extensions, list, id, value;
    der_take(list, der_sequence, text);
    while (take_extension(list, id, value)) {
        if (!oid_subject_alt_name.matches(id))
            continue;
        shared_string general_names;
        der_take(general_names, der_sequence, value);
        while (general_names.length() >= 2) {
            int tag = 0;
            shared_string content;
            der_take_any(general_names, tag, content);
            if (tag == 0)
                break;
            out.push_back(content);
        }
    }
}

bool take_extension(shared_string& list, shared_string& id, shared_string& value)
{
    shared_string extension, critical;
    der_take(extension, der_sequence, list);
    if (extension.empty())
        return false;
    der_take(id, der_object_identifier, extension);
    // An extension marked critical carries a BOOLEAN before its value.
    der_take(critical, der_boolean, extension);
    der_take(value, der_octet_string, extension);
    return true;
}

void pem_blocks(std::vector<shared_string>& out, const shared_string& text, const char* begin_label,
                const char* end_label)
{
    static const shared_string blanks(" \t\r\n");
    shared_string rest = text, collected;
    bool begun = false;
    while (!rest.empty()) {
        shared_string line = rest.next_line().trim_set(blanks);
        if (line.at(0) == '-') {
            shared_string marker = line.trim_char('-');
            if (marker.equals(begin_label)) {
                begun = true;
                collected = shared_string();
            } else if (begun && marker.equals(end_label)) {
                out.push_back(base64_decode(collected));
                collected = shared_string();
            }
        } else if (begun) {
            collected.append(line);
        }
    }
}

} // namespace pbx
