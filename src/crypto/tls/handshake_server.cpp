// The server side of the handshake: the answer to a Client Hello (version,
// suite by the client's order, certificate by server name, resumption) and
// the client's key exchange.
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "crypto/certificate_store.h"
#include "crypto/crypto_string.h"
#include "crypto/hash.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/handshake.h"
#include "crypto/tls/tls_connection.h"

#include <algorithm>

namespace pbx {

namespace {

shared_string handshake_server_extension(int type, const shared_string& data)
{
    return shared_string::concat(uint_to_bytes(uint32_t(type), 2), tls_vector(2, data));
}

// All ones when a equals b (bytes), without a branch on them.
uint32_t equal_mask(uint32_t a, uint32_t b) { return 0u - (((a ^ b) - 1u) >> 31); }

} // namespace

bool tls_connection::peer_offers_p256() const
{
    for (uint16_t group : peer_groups)
        if (group == 23)
            return true;
    return false;
}

shared_string tls_connection::match_cipher_suite(const shared_string& client_suites) const
{
    // The own certificate decides the family: a P-256 key can only sign
    // ECDHE parameters (the ECDSA suites, from TLS 1.0 on, RFC 4492), an
    // RSA key serves RSA key transport and, on TLS 1.2, ECDHE-RSA. DTLS
    // always presents the built-in EC certificate.
    const bool ec_certificate =
        certificate.is_ec && certificate.ec_point.length() == 64 && !certificate.ec_private.empty();
    const bool rsa_certificate = !certificate.is_ec && !certificate.rsa_d.empty();
    const bool ecdsa = ec_certificate && peer_offers_p256();
    const bool ecdhe = rsa_certificate && !is_dtls && is_tls12() && peer_offers_p256();
    const bool rsa = rsa_certificate && !is_dtls;
    for (int i = 0; i + 1 < client_suites.length(); i += 2) {
        shared_string suite = client_suites.substr(i, 2);
        const uint32_t code = suite_code(suite);
        bool pass = false;
        if (ecdsa && (code == 0xC009 || code == 0xC00A))
            pass = true;
        if (ecdhe && (code == 0xC013 || code == 0xC027 || code == 0xC014))
            pass = true;
        if (rsa && rc4_allowed && (code == 0x0004 || code == 0x0005))
            pass = true;
        if (rsa && (code == 0x002F || code == 0x0035))
            pass = true;
        if (pass) {
            if (log_on(9)) {
                shared_string text;
                log(9, format_text(text, "Matched cipher suite %s", 1, format_arg_text(suite_match_name(suite))));
            }
            return suite;
        }
    }
    return shared_string();
}

namespace {

// The parts of a Client Hello, read strictly: every length must fit its
// message and every list its field.
struct client_hello_fields {
    shared_string version, random, session_id, suites, compression;
    bool has_extensions = false;
    shared_string extensions;
};

bool read_client_hello(const shared_string& body, bool dtls, client_hello_fields& out)
{
    tls_reader reader(body);
    out.version = reader.read_bytes(2);
    out.random = reader.read_bytes(32);
    out.session_id = reader.read_vector8();
    if (dtls)
        reader.read_vector8(); // the cookie
    out.suites = reader.read_vector16();
    out.compression = reader.read_vector8();
    out.has_extensions = reader.remaining() > 0;
    if (out.has_extensions)
        out.extensions = reader.read_vector16();
    return !reader.overrun() && reader.remaining() == 0 && out.session_id.length() <= 32 &&
           out.suites.length() % 2 == 0;
}

bool lists_null_compression(const shared_string& methods)
{
    for (int i = 0; i < methods.length(); ++i)
        if (methods.at(i) == 0)
            return true;
    return false;
}

// A field that must hold exactly one vector of the width and nothing else;
// false when the lengths do not add up.
bool read_whole_vector(const shared_string& data, int width, shared_string& out)
{
    tls_reader reader(data);
    out = reader.read_vector(width);
    return !reader.overrun() && reader.remaining() == 0;
}

} // namespace

void tls_connection::receive_client_hello(const shared_string& body)
{
    log_data("Receive Client Hello", body);
    security.role = tls_role_server;
    auto malformed = [this] {
        log(5, "Malformed Client Hello");
        send_alert(tls_alert_decode_error, tls_alert_fatal);
    };
    client_hello_fields hello;
    if (!read_client_hello(body, is_dtls != 0, hello)) {
        malformed();
        return;
    }
    const shared_string& t = hello.version;
    const int number = uint8_t(t.at(0)) << 8 | uint8_t(t.at(1));
    const bool refused = is_dtls ? (number == 0 || number > dtls_min_version) : number < server_min_version;
    if (refused) {
        log_version(7, "TLS version %d.%d is not supported", t);
        send_alert(tls_alert_protocol_version, tls_alert_fatal);
        return;
    }
    client_hello_version = t;
    // The newest version this server speaks: its maximum, and never above
    // TLS 1.2 (a maximum of "tls13" is a setting, not a handshake).
    const int highest = is_dtls ? dtls_max_version : std::min(server_max_version, tls_version_12);
    if (is_dtls)
        version = uint_to_bytes(uint32_t(number < highest ? highest : number), 2);
    else
        version = uint_to_bytes(uint32_t(number < highest ? number : highest), 2);
    if (!lists_null_compression(hello.compression)) {
        log(5, "Client Hello without the null compression method");
        send_alert(tls_alert_illegal_parameter, tls_alert_fatal);
        return;
    }
    security.client_random = hello.random;
    const shared_string& suites = hello.suites;

    peer_groups.clear();
    peer_renegotiation_info = 0;
    bool fallback = false;
    for (int i = 0; i + 1 < suites.length(); i += 2) {
        const uint32_t code = suite_code(suites.substr(i, 2));
        if (code == tls_empty_renegotiation_info_scsv)
            peer_renegotiation_info = 1;
        if (code == tls_fallback_scsv)
            fallback = true;
    }
    // RFC 7507: a client that retries with a lower version than it tried
    // first says so; when this server could have spoken a newer one, an
    // attacker broke the first attempt.
    if (fallback && (is_dtls ? number > highest : number < highest)) {
        log_version(5, "Client Hello falls back to version %d.%d", t);
        send_alert(tls_alert_inappropriate_fallback, tls_alert_fatal);
        return;
    }
    session_id = hello.session_id;
    if (hello.has_extensions) {
        tls_reader list(hello.extensions);
        while (list.remaining() > 0) {
            const int type = list.read_number(2);
            shared_string data = list.read_vector16();
            if (list.overrun()) {
                malformed();
                return;
            }
            if (type == tls_ext_supported_groups) {
                shared_string entries;
                if (!read_whole_vector(data, 2, entries) || entries.length() % 2 != 0) {
                    malformed();
                    return;
                }
                tls_reader groups(entries);
                while (groups.remaining() >= 2)
                    peer_groups.push_back(uint16_t(groups.read_number(2)));
            } else if (type == tls_ext_use_srtp && is_dtls) {
                tls_reader srtp(data);
                shared_string profiles = srtp.read_vector16();
                shared_string mki = srtp.read_vector8();
                if (srtp.overrun() || srtp.remaining() != 0 || profiles.length() % 2 != 0) {
                    malformed();
                    return;
                }
                // The media path keys only the two AES-CM profiles; a
                // client that lists AEAD profiles first still gets one of
                // those, and one that lists neither gets no use_srtp back.
                srtp_profile.clear();
                for (int32_t i = 0; i + 1 < profiles.length(); i += 2) {
                    const shared_string profile = profiles.substr(i, 2);
                    if (profile.equals("\x00\x01", 2) || profile.equals("\x00\x02", 2)) {
                        srtp_profile = profile;
                        break;
                    }
                }
                srtp_mki = mki;
            } else if (type == tls_ext_renegotiation_info) {
                // A first handshake carries an empty one (RFC 5746).
                if (!data.equals("\x00", 1)) {
                    log(3, "Renegotiation information of a first handshake is not empty");
                    send_alert(tls_alert_handshake_failure, tls_alert_fatal);
                    return;
                }
                peer_renegotiation_info = 1;
            } else if (type == tls_ext_server_name) {
                shared_string entries;
                if (!read_whole_vector(data, 2, entries)) {
                    malformed();
                    return;
                }
                tls_reader names(entries);
                while (names.remaining() > 0) {
                    const int name_type = names.read_number(1);
                    shared_string host = names.read_vector16();
                    if (names.overrun()) {
                        malformed();
                        return;
                    }
                    if (name_type != 0)
                        break;
                    if (host.empty())
                        continue;
                    shared_string text;
                    if (wildcard_name_match(shared_string("domain"), host) != certificate_store.end()) {
                        domain = host;
                        log(7, format_text(text, "TLS in domain %s", 1, format_arg_string(host)));
                        break;
                    }
                    log(7, format_text(text, "No specific certificate found for domain %s", 1,
                                       format_arg_string(host)));
                }
            }
        }
    }

    if (use_session_cache && !session_id.empty() && resume_session(suites)) {
        send_server_hello();
        send_change_cipher_spec();
        if (!change_cipher_spec())
            return;
        send_finished();
        handshake_state = tls_expect_finished;
        return;
    }

    // The certificate first: its key decides which suites can be served.
    certificate_record own;
    certificate_store_find(own, shared_string("domain"), domain, is_dtls != 0);
    certificate.move_assign(own);
    cipher_suite = match_cipher_suite(suites);
    if (cipher_suite.empty()) {
        log(5, "No common cipher suite in client hello");
        send_alert(tls_alert_handshake_failure, tls_alert_fatal);
        return;
    }
    if (suite_is_rsa(cipher_suite) || (suite_is_ecdhe(cipher_suite) && !suite_is_ecdsa(cipher_suite)))
        rsa_private_key.set_private(certificate.rsa_d, certificate.rsa_e, certificate.rsa_n, certificate.rsa_p,
                                    certificate.rsa_q);
    if (!domain.empty() && log_on(7)) {
        shared_string text;
        log(7, format_text(text, "Received client hello for domain %s", 1, format_arg_string(domain)));
    }

    send_server_hello();
    send_certificate();
    if (suite_is_ecdhe(cipher_suite))
        send_server_key_exchange();
    if (is_dtls || request_client_certificate)
        send_certificate_request();
    log(9, "Send Hello Done");
    send_handshake(tls_server_hello_done, shared_string());
    handshake_state = tls_expect_client_certificate;
}

void tls_connection::send_server_hello()
{
    security.server_random = shared_string::concat(uint_to_bytes(time_ms::now().seconds(), 4), random_bytes(28));
    if (session_id.empty())
        session_id = random_bytes(32);
    shared_string body = version;
    body.append(security.server_random);
    body.append(use_session_cache ? tls_vector(1, session_id) : shared_string("\x00", 1));
    body.append(cipher_suite);
    body.append(shared_string("\x00", 1));
    shared_string extensions;
    if (is_dtls && !srtp_profile.empty()) {
        shared_string srtp = shared_string::concat(tls_vector(2, srtp_profile), shared_string("\x00", 1));
        extensions.append(handshake_server_extension(tls_ext_use_srtp, srtp));
    }
    if (peer_renegotiation_info)
        extensions.append(handshake_server_extension(tls_ext_renegotiation_info, shared_string("\x00", 1)));
    if (!extensions.empty())
        body.append(tls_vector(2, extensions));
    log_data("Send Server Hello", body);
    send_handshake(tls_server_hello, body);
}

void tls_connection::send_server_key_exchange()
{
    ec.generate();
    shared_string point;
    ec.public_point(point);
    shared_string parameters = shared_string::concat(shared_string("\x03\x00\x17", 3), tls_vector(1, point));
    shared_string signed_data = shared_string::concat(security.client_random, security.server_random);
    signed_data.append(parameters);
    shared_string algorithm, signature;
    if (suite_is_ecdsa(cipher_suite)) {
        ec_key signer;
        signer.signing_d = big_number(certificate.ec_private);
        signer.sign(signature, is_tls12() ? sha256(signed_data) : sha1(signed_data));
        algorithm = shared_string("\x04\x03", 2);
    } else if (is_tls12()) {
        rsa_private_key.sign_raw(signature, sha256_digest_info_of(sha256(signed_data)));
        algorithm = shared_string("\x04\x01", 2);
    } else {
        rsa_private_key.sign_raw(signature, shared_string::concat(md5(signed_data), sha1(signed_data)));
    }
    shared_string body = parameters;
    if (is_tls12())
        body.append(algorithm);
    body.append(tls_vector(2, signature));
    log_data("Send Server Key Exchange", body);
    send_handshake(tls_server_key_exchange, body);
}

void tls_connection::send_certificate_request()
{
    shared_string body = tls_vector(1, shared_string("\x01\x40", 2));
    if (is_tls12())
        body.append(tls_vector(2, shared_string("\x04\x01\x04\x03\x02\x03", 6)));
    body.append(shared_string("\x00\x00", 2));
    log_data("Send Certificate Request", body);
    send_handshake(tls_certificate_request, body);
}

void tls_connection::receive_client_key_exchange(const shared_string& body)
{
    log_data("Receive Client Key Exchange", body);
    tls_reader reader(body);
    if (suite_is_rsa(cipher_suite)) {
        shared_string encrypted = reader.read_vector16();
        const int k = rsa_private_key.block_length();
        if (k < 64) {
            log(1, "No RSA key for the key exchange");
            send_alert(tls_alert_handshake_failure, tls_alert_fatal);
            return;
        }
        // RFC 5246, 7.4.7.1: whatever is wrong with the block, a random
        // pre-master secret takes its place, chosen without a branch, and
        // the handshake fails at Finished as it would with a wrong key.
        shared_string substitute = random_bytes(48);
        shared_string block;
        if (encrypted.length() == k)
            rsa_private_key.decrypt(block, encrypted);
        uint32_t good = block.length() == k ? 0xFFFFFFFFu : 0;
        block = block.length() == k ? block : random_bytes(k);
        const uint8_t* b = crypto_string::bytes_of(block);
        good &= equal_mask(b[0], 0) & equal_mask(b[1], 2);
        for (int i = 2; i < k - 49; ++i)
            good &= ~equal_mask(b[i], 0);
        good &= equal_mask(b[k - 49], 0);
        good &= equal_mask(b[k - 48], uint8_t(client_hello_version.at(0)));
        good &= equal_mask(b[k - 47], uint8_t(client_hello_version.at(1)));
        uint8_t pre_master[48];
        const uint8_t* s = crypto_string::bytes_of(substitute);
        for (int i = 0; i < 48; ++i)
            pre_master[i] = uint8_t((b[k - 48 + i] & good) | (s[i] & ~good));
        log(9, "Pre Master Secret recovered");
        compute_master_secret(crypto_string::copy_of(pre_master, 48));
    } else if (suite_is_ecdhe(cipher_suite)) {
        shared_string point = reader.read_vector8();
        if (point.length() != 65 || point.at(0) != 4 || !ec_key::is_on_curve(ec_point::from_uncompressed(point))) {
            log(1, "Remote point from client is not on the curve");
            send_alert(tls_alert_illegal_parameter, tls_alert_fatal);
            return;
        }
        compute_ecdhe_master_secret(point);
    } else {
        log(1, "Unknown Cipher");
        return;
    }
    handshake_state = client_certificate_leaf.empty() ? tls_expect_finished : tls_expect_certificate_verify;
}

} // namespace pbx
