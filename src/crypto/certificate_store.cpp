#include "crypto/certificate_store.h"

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "crypto/builtin_certificates.h"
#include "crypto/der.h"
#include "crypto/ec_key.h"
#include "crypto/hash.h"
#include "crypto/rsa_key.h"

namespace pbx {

certificate_map certificate_store;
certificate_record builtin_rsa_record;
certificate_record builtin_ec_record;

namespace {

// Before this moment (22 May 2018, 05:08:40 UTC) the clock is taken to be
// unset (a box without real-time clock) and validity dates are not enforced.
constexpr uint64_t clock_set_seconds = 1526965720;

shared_string first_name(const shared_string& name_der)
{
    std::vector<shared_string> names;
    asn1_parse(names, name_der, shared_string());
    return names.empty() ? shared_string() : names.front();
}

void log_unknown_algorithm(const shared_string& algorithm)
{
    if (!log_enabled(log_category_tls, 4))
        return;
    shared_string line;
    format_text(line, "Unknown hash algorithm %x", 1, format_arg_string(algorithm));
    log_add_message_global(0, line, shared_string(), log_category_tls, 4);
}

// The public key that checks a signature.
struct issuer_key {
    bool is_ec = false;
    shared_string n, e, ec_point, curve;
};

// What the extensions of a certificate say about it as an issuer.
struct ca_facts {
    bool is_ca = false;
    int path_length = -1; // -1: no limit
    bool key_usage_present = false;
    bool key_cert_sign = false;
};

ca_facts read_ca_facts(const shared_string& extensions)
{
    ca_facts facts;
    shared_string text = extensions, list, id, value;
    der_take(list, der_sequence, text);
    while (take_extension(list, id, value)) {
        if (oid_basic_constraints.matches(id)) {
            // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
            //                                 pathLenConstraint INTEGER OPTIONAL }
            shared_string constraints, flag, length;
            der_take(constraints, der_sequence, value);
            der_take(flag, der_boolean, constraints);
            facts.is_ca = flag.length() == 1 && flag.at(0) != 0;
            der_take(length, der_integer, constraints);
            if (!length.empty()) {
                if (length.length() > 2 || (length.at(0) & 0x80))
                    facts.path_length = length.length() > 2 ? 0x7FFF : 0;
                else
                    facts.path_length = int(bytes_to_uint(length));
            }
        } else if (oid_key_usage.matches(id)) {
            // KeyUsage ::= BIT STRING; keyCertSign is bit 5 (0x04 of the first byte).
            facts.key_usage_present = true;
            shared_string bits;
            if (uint8_t(value.at(0)) == der_bit_string)
                der_take(bits, der_bit_string, value);
            // bits: the unused-bits count, then the flags from bit 0 on.
            facts.key_cert_sign = (uint8_t(bits.at(1)) & 0x04) != 0;
        }
    }
    return facts;
}

// EMSA-PKCS1-v1_5 (RFC 8017, 9.2): the k-byte block must be exactly
// 00 01 FF..FF 00 || DigestInfo || hash. decrypted comes without its
// leading zero byte.
bool pkcs1_block_matches(const shared_string& decrypted, int k, const der_constant& digest_info,
                         const shared_string& hash)
{
    int t = digest_info.length + hash.length();
    if (k < t + 11 || decrypted.length() != k - 1)
        return false;
    shared_string expected;
    expected.reserve(k - 1);
    expected.append(char(0x01));
    expected.append(shared_string(char(0xFF), k - t - 3));
    expected.append(char(0x00));
    expected.append(digest_info.str());
    expected.append(hash);
    return expected.equals(decrypted);
}

// Checks the signature over tbs made with the algorithm by the key.
// allow_md5: MD5 is accepted only where no trust depends on it.
bool check_signature(const shared_string& algorithm_sequence, const shared_string& tbs,
                     const shared_string& signature, const issuer_key& key, bool allow_md5)
{
    shared_string text = algorithm_sequence, algorithm;
    der_take(algorithm, der_object_identifier, text);
    if (key.is_ec) {
        if (!oid_ecdsa_with_sha256.matches(algorithm) || !oid_prime256v1.matches(key.curve)) {
            log_unknown_algorithm(algorithm_sequence);
            return false;
        }
        return ec_verify(key.ec_point, sha256(tbs), signature);
    }
    if (key.n.empty() || key.e.empty())
        return false;
    shared_string hash;
    const der_constant* digest_info = nullptr;
    if (oid_sha256_with_rsa.matches(algorithm)) {
        hash = sha256(tbs);
        digest_info = &sha256_digest_info;
    } else if (oid_sha1_with_rsa.matches(algorithm)) {
        hash = sha1(tbs);
        digest_info = &sha1_digest_info;
    } else if (oid_sha384_with_rsa.matches(algorithm)) {
        hash = sha384(tbs);
        digest_info = &sha384_digest_info;
    } else if (allow_md5 && oid_md5_with_rsa.matches(algorithm)) {
        hash = md5(tbs);
        digest_info = &md5_digest_info;
    } else {
        log_unknown_algorithm(algorithm_sequence);
        return false;
    }
    shared_string decrypted;
    rsa_public_decrypt(decrypted, key.e, key.n, signature);
    return pkcs1_block_matches(decrypted, key.n.length(), *digest_info, hash);
}

// The key of a parsed certificate or of a record.
template <class certificate>
issuer_key key_of(const certificate& c)
{
    issuer_key key;
    key.is_ec = c.is_ec != 0;
    key.n = c.n;
    key.e = c.e;
    key.ec_point = c.ec_point;
    key.curve = c.curve;
    return key;
}

void log_expired(const x509_certificate& c)
{
    if (!log_enabled(log_category_tls, 4))
        return;
    shared_string line;
    format_text(line, "Certificate for %s expired: %s - %s", 3, format_arg_string(join(c.names, ' ')),
                format_arg_string(c.not_before), format_arg_string(c.not_after));
    log_add_message_global(0, line, shared_string(), log_category_tls, 4);
}

// Position of the first certificate after the leaf (other than skip) whose
// subject's first name is name; -1 when none.
int find_in_chain(const std::vector<shared_string>& chain, const shared_string& name, int skip,
                  x509_certificate& found)
{
    for (int i = 1; i < int(chain.size()); ++i) {
        if (i == skip)
            continue;
        read_public_key(found, chain[i]);
        if (!found.subject.empty() && first_name(found.subject).equals(name))
            return i;
    }
    return -1;
}

} // namespace

shared_string certificate_store_key(const shared_string& kind, const shared_string& name)
{
    if (kind.equals("default"))
        return shared_string("default");
    shared_string key;
    format_text(key, "%s %s", 2, format_arg_string(kind), format_arg_string(name.to_lower()));
    return key;
}

void load_builtin_certificates()
{
    const builtin_material& material = builtin_certificates();
    builtin_rsa_record = certificate_record();
    builtin_ec_record = certificate_record();
    builtin_rsa_record.read_pem("domain", material.rsa_certificate, material.rsa_key);
    builtin_ec_record.read_pem("domain", material.ec_certificate, material.ec_key);
    certificate_store[shared_string("default")] = builtin_rsa_record;
}

void certificate_store_add(certificate_record& out, const shared_string& kind, const shared_string& name,
                           const shared_string& certificate_pem, const shared_string& key_pem)
{
    certificate_record record;
    if (!record.read_pem("default", certificate_pem, key_pem)) {
        out = certificate_record();
        return;
    }
    certificate_store[certificate_store_key(kind, name)] = record;
    out = std::move(record);
}

void certificate_store_remove(const shared_string& kind, const shared_string& name)
{
    shared_string key = certificate_store_key(kind, name);
    certificate_store.erase(key);
    if (key.equals("default")) {
        const builtin_material& material = builtin_certificates();
        certificate_record record;
        record.read_pem("domain", material.rsa_certificate, material.rsa_key);
        certificate_store[key] = record;
    }
}

certificate_map::iterator wildcard_name_match(const shared_string& kind, const shared_string& name)
{
    auto it = certificate_store.find(certificate_store_key(kind, name));
    if (it != certificate_store.end() || name.empty())
        return it;
    string_vector labels;
    for (const shared_string& label : split(name, '.'))
        if (!label.empty())
            labels.push_back(label);
    // Every parent domain's wildcard, nearest first.
    for (size_t first = 1; first < labels.size(); ++first) {
        shared_string wildcard("*");
        for (size_t i = first; i < labels.size(); ++i) {
            wildcard.append('.');
            wildcard.append(labels[i]);
        }
        it = certificate_store.find(certificate_store_key(kind, wildcard));
        if (it != certificate_store.end())
            return it;
    }
    return certificate_store.end();
}

bool certificate_store_has(const shared_string& kind, const shared_string& name)
{
    return wildcard_name_match(kind, name) != certificate_store.end();
}

void certificate_store_find(certificate_record& out, const shared_string& kind, const shared_string& name,
                            bool ec_flag)
{
    out = certificate_record();
    if (ec_flag) {
        out = builtin_ec_record;
        out.is_builtin_ec = 1;
        return;
    }
    auto it = wildcard_name_match(kind, name);
    if (it != certificate_store.end()) {
        out = it->second;
        return;
    }
    if (kind.equals("domain")) {
        it = certificate_store.find(shared_string("default"));
        if (it != certificate_store.end())
            out = it->second;
    }
}

int verify_certificate_chain(const shared_string& kind, time_ms now, const std::vector<shared_string>& chain,
                             int index, int depth)
{
    if (depth > int(chain.size()) || index < 0 || index >= int(chain.size()))
        return -1;
    x509_certificate c;
    read_public_key(c, chain[index]);

    time_ms not_before = parse_asn1_time(c.not_before);
    time_ms not_after = parse_asn1_time(c.not_after);
    bool current = !not_after.is_zero() && not_before <= now && now <= not_after;
    if (!current && now.value / 1000u > clock_set_seconds) {
        log_expired(c);
        return -1;
    }

    shared_string issuer_name = first_name(c.issuer);
    if (issuer_name.empty())
        return -1;

    issuer_key key;
    int issuer_index = -1;
    auto anchor = wildcard_name_match(kind, issuer_name);
    if (anchor != certificate_store.end()) {
        certificate_record trusted;
        certificate_store_find(trusted, kind, issuer_name, false);
        key = key_of(trusted);
    } else {
        x509_certificate issuer;
        issuer_index = find_in_chain(chain, issuer_name, index, issuer);
        if (issuer_index < 0)
            return -1;
        // An issuer that is no trust anchor must be a CA allowed to sign
        // certificates, with room for the CAs already below it.
        ca_facts facts = read_ca_facts(issuer.extensions);
        if (!facts.is_ca || (facts.path_length >= 0 && depth > facts.path_length) ||
            (facts.key_usage_present && !facts.key_cert_sign))
            return -1;
        key = key_of(issuer);
    }

    if (!check_signature(c.signature_algorithm, c.tbs, c.signature, key, false))
        return -1;
    if (issuer_index < 0)
        return 0;
    return verify_certificate_chain(kind, now, chain, issuer_index, depth + 1);
}

bool verify_signature(const shared_string& der)
{
    x509_certificate c;
    read_public_key(c, der);
    if (c.is_ec ? c.ec_point.empty() : (c.n.empty() || c.e.empty()))
        return false;
    return check_signature(c.signature_algorithm, c.tbs, c.signature, key_of(c), true);
}

void find_chain_root(shared_string& name, const std::vector<shared_string>& chain, shared_string& der)
{
    name = shared_string();
    der = shared_string();
    int index = 0;
    for (int depth = 0; index < int(chain.size()); ++depth) {
        if (depth > int(chain.size())) {
            name = shared_string();
            der = shared_string();
            return;
        }
        x509_certificate c;
        read_public_key(c, chain[index]);
        name = first_name(c.issuer);
        der = chain[index];
        if (name.empty()) {
            der = shared_string();
            return;
        }
        if (certificate_store_has("server", name)) {
            certificate_record trusted;
            certificate_store_find(trusted, "server", name, false);
            der = trusted.first_certificate();
            return;
        }
        if (chain.size() < 2)
            return;
        x509_certificate issuer;
        int next = find_in_chain(chain, name, index, issuer);
        if (next < 0)
            return;
        index = next;
    }
}

} // namespace pbx
