// The client side of the handshake: Client Hello, the checks of the
// server's first flight and the client's second flight.
//
// A TLS connection made by IP address without a server name cannot pass
// the name check: with verify peer set (the default) every server
// certificate is then refused with alert 46. Owners always set a name.
#include "core/format_text.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "crypto/certificate_store.h"
#include "crypto/der.h"
#include "crypto/hash.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/handshake.h"
#include "crypto/tls/tls_connection.h"

namespace pbx {

namespace {

shared_string handshake_client_extension(int type, const shared_string& data)
{
    return shared_string::concat(uint_to_bytes(uint32_t(type), 2), tls_vector(2, data));
}

shared_string hello_random()
{
    return shared_string::concat(uint_to_bytes(time_ms::now().seconds(), 4), random_bytes(28));
}

bool suite_listed(const shared_string& list, const shared_string& suite)
{
    for (int i = 0; i + 1 < list.length(); i += 2)
        if (list.at(i) == suite.at(0) && list.at(i + 1) == suite.at(1))
            return true;
    return false;
}

// Is version a (two bytes) newer than b? DTLS numbers run backwards.
int version_number(const shared_string& v) { return uint8_t(v.at(0)) << 8 | uint8_t(v.at(1)); }

} // namespace

void tls_connection::send_client_hello()
{
    if (is_dtls)
        version = dtls_max_version > dtls_version_12 ? shared_string("\xfe\xff", 2) : shared_string("\xfe\xfd", 2);
    else
        version = client_max_version < tls_version_12 ? shared_string("\x03\x01", 2) : shared_string("\x03\x03", 2);
    offered_version = version;
    // The hello repeated after a Hello Verify Request keeps its random.
    if (security.client_random.empty())
        security.client_random = hello_random();

    shared_string suites;
    if (is_dtls && dtls_max_version == dtls_version_12) {
        suites.append(tls_ecdhe_ecdsa_with_aes_128_cbc_sha);
        suites.append(tls_ecdhe_ecdsa_with_aes_256_cbc_sha);
    }
    if ((!is_dtls && client_max_version >= tls_version_12) || (is_dtls && dtls_max_version == dtls_version_12)) {
        suites.append(tls_ecdhe_rsa_with_aes_128_cbc_sha);
        suites.append(tls_ecdhe_rsa_with_aes_128_cbc_sha256);
        suites.append(tls_ecdhe_rsa_with_aes_256_cbc_sha);
    }
    suites.append(tls_rsa_with_aes_128_cbc_sha);
    suites.append(tls_rsa_with_aes_256_cbc_sha);
    if (rc4_allowed) {
        suites.append(tls_rsa_with_rc4_128_md5);
        suites.append(tls_rsa_with_rc4_128_sha);
    }
    offered_suites = suites;

    shared_string extensions;
    if (!server_name.empty()) {
        shared_string entry = shared_string::concat(shared_string("\x00", 1), tls_vector(2, server_name));
        extensions.append(handshake_client_extension(tls_ext_server_name, tls_vector(2, entry)));
    }
    extensions.append(handshake_client_extension(tls_ext_signature_algorithms,
                                                 tls_vector(2, shared_string("\x04\x01\x04\x03\x02\x03", 6))));
    extensions.append(handshake_client_extension(tls_ext_ec_point_formats, shared_string("\x01\x00", 2)));
    extensions.append(handshake_client_extension(tls_ext_supported_groups, shared_string("\x00\x02\x00\x17", 4)));
    if (is_dtls)
        extensions.append(
            handshake_client_extension(tls_ext_use_srtp, shared_string("\x00\x04\x00\x01\x00\x02\x00", 7)));
    // RFC 5746: an empty renegotiation_info (this engine never renegotiates).
    extensions.append(handshake_client_extension(tls_ext_renegotiation_info, shared_string("\x00", 1)));

    shared_string body = version;
    body.append(security.client_random);
    body.append(tls_vector(1, session_id));
    if (is_dtls)
        body.append(tls_vector(1, cookie));
    body.append(tls_vector(2, suites));
    body.append(shared_string("\x01\x00", 2));
    body.append(tls_vector(2, extensions));

    security.role = tls_role_client;
    handshake_state = tls_expect_hello;
    log_data("Send Client Hello", body);
    send_handshake(tls_client_hello, body);
}

void tls_connection::receive_server_hello(const shared_string& body)
{
    log_data("Receive Server Hello", body);
    tls_reader reader(body);
    shared_string v = reader.read_bytes(2);
    const int number = v.length() == 2 ? version_number(v) : 0;
    const int offered = version_number(offered_version);
    bool refused;
    if (is_dtls)
        refused = number == 0 || number > dtls_min_version || number < offered;
    else
        refused = number < client_min_version || number > offered;
    if (refused) {
        log(3, "Version not supported or enabled");
        send_alert(tls_alert_protocol_version, tls_alert_fatal);
        return;
    }
    version = v;
    security.server_random = reader.read_bytes(32);
    session_id = reader.read_vector8();
    shared_string suite = reader.read_bytes(2);
    reader.read_bytes(1); // compression method
    if (reader.overrun() || suite.length() != 2 || !suite_listed(offered_suites, suite)) {
        log(3, "Server chose a cipher suite that was not offered");
        send_alert(tls_alert_illegal_parameter, tls_alert_fatal);
        return;
    }
    cipher_suite = suite;
    if (reader.remaining() > 0) {
        tls_reader list(reader.read_vector16());
        while (list.remaining() >= 4) {
            const int type = list.read_number(2);
            shared_string data = list.read_vector16();
            if (type == tls_ext_use_srtp && is_dtls) {
                tls_reader srtp(data);
                tls_reader profiles(srtp.read_vector16());
                srtp_profile = profiles.read_bytes(2);
                srtp_mki = srtp.read_vector8();
            }
        }
    }
    handshake_state = tls_expect_server_certificate;
}

void tls_connection::receive_server_key_exchange(const shared_string& body)
{
    log_data("Receive Server Key Exchange", body);
    if (!suite_is_ecdhe(cipher_suite)) {
        log(1, "Unknown Cipher");
        return;
    }
    ec.generate();
    tls_reader reader(body);
    const int curve_type = reader.read_number(1);
    const int curve = reader.read_number(2);
    shared_string point = reader.read_vector8();
    shared_string parameters = body.left(body.length() - reader.remaining());
    const int algorithm = is_tls12() ? reader.read_number(2) : -1;
    shared_string signature = reader.read_vector16();
    if (curve_type != 3 || curve != 23 || point.length() != 65 || point.at(0) != 4) {
        log(3, "Unsupported curve");
        send_alert(tls_alert_illegal_parameter, tls_alert_fatal);
        return;
    }
    if (!ec_key::is_on_curve(ec_point::from_uncompressed(point))) {
        log(1, "Remote point from server is not on the curve");
        send_alert(tls_alert_illegal_parameter, tls_alert_fatal);
        return;
    }
    tls_peer_key key;
    key.is_ec = certificate.is_ec != 0;
    key.n = certificate.n;
    key.e = certificate.e;
    key.point = certificate.ec_point;
    if (!key.usable()) {
        log(3, "No public key available");
        send_alert(tls_alert_unknown_ca, tls_alert_fatal);
        return;
    }
    shared_string signed_data = shared_string::concat(security.client_random, security.server_random);
    signed_data.append(parameters);
    if (reader.overrun() || reader.remaining() != 0 || !tls_verify_signature(key, algorithm, signed_data, signature)) {
        log(3, "Hash mismatch");
        send_alert(tls_alert_decrypt_error, tls_alert_fatal);
        return;
    }
    compute_ecdhe_master_secret(point);
    handshake_state = tls_expect_certificate_request;
}

void tls_connection::receive_server_hello_done(const shared_string& body)
{
    log_data("Receive Server Hello Done", body);
    const bool has_key = certificate.is_ec ? !certificate.ec_point.empty()
                                           : (!certificate.n.empty() && !certificate.e.empty());
    if (!has_key) {
        log(3, "No public key found");
        send_alert(tls_alert_unknown_ca, tls_alert_fatal);
        return;
    }
    if (is_dtls) {
        flight.clear();
        flight_ready = 1;
    }
    if (!certificate_request.empty())
        send_certificate();
    send_client_key_exchange();
    if (failed)
        return;
    if (!certificate_request.empty())
        send_certificate_verify();
    certificate_request.clear();
    send_change_cipher_spec();
    if (!change_cipher_spec())
        return;
    send_finished();
    handshake_state = tls_expect_finished;
}

void tls_connection::send_certificate()
{
    certificate_record own;
    certificate_store_find(own, shared_string("domain"), domain, is_dtls != 0);
    shared_string list;
    if (security.role == tls_role_server || is_dtls) {
        for (const shared_string& der : own.chain)
            list.append(tls_vector(3, der));
        log(9, "Send Certificate");
        send_handshake(tls_certificate, tls_vector(3, list));
        return;
    }
    tls_reader reader(certificate_request);
    shared_string types = reader.read_vector8();
    if (is_tls12())
        reader.read_vector16();
    shared_string authorities = reader.read_vector16();
    bool rsa_sign = false;
    for (int i = 0; i < types.length(); ++i)
        rsa_sign = rsa_sign || types.at(i) == 1;
    bool added = false;
    if (rsa_sign && !own.chain.empty() && !own.rsa_d.empty()) {
        if (authorities.empty()) {
            added = !domain.empty();
            if (added && log_on(9)) {
                shared_string text;
                log(9, format_text(text, "Sending certificate for %s", 1, format_arg_string(domain)));
            }
        } else {
            // The issuer's Name exactly as it is encoded in the own leaf.
            tls_reader entries(authorities);
            while (entries.remaining() > 0 && !entries.overrun() && !added) {
                shared_string entry = entries.read_vector16();
                shared_string name;
                der_take(name, der_sequence, entry);
                added = !name.empty() && name.equals(own.issuer);
            }
        }
    }
    if (added) {
        for (const shared_string& der : own.chain)
            list.append(tls_vector(3, der));
    } else {
        certificate_request.clear();
    }
    log(9, "Send Certificate");
    send_handshake(tls_certificate, tls_vector(3, list));
}

void tls_connection::send_client_key_exchange()
{
    shared_string body;
    if (suite_is_rsa(cipher_suite)) {
        log_data("rsa_n", certificate.n);
        log_data("rsa_e", certificate.e);
        const int k = certificate.n.length();
        shared_string pre_master = shared_string::concat(offered_version, random_bytes(46));
        log(9, "Pre Master Secret made");
        if (k < 64) {
            log(3, "Cannot process certificate");
            send_alert(tls_alert_bad_certificate_unsupported, tls_alert_fatal);
            return;
        }
        shared_string block("\x00\x02", 2);
        shared_string padding = random_bytes(k - 51);
        for (int i = 0; i < padding.length(); ++i) {
            while (padding.at(i) == 0 || uint8_t(padding.at(i)) == 0xFF)
                padding.set_at(i, random_bytes(1).at(0));
        }
        block.append(padding);
        block.append(shared_string("\x00", 1));
        block.append(pre_master);
        // The public-key operation: block^e mod n.
        shared_string encrypted;
        rsa_public_decrypt(encrypted, certificate.e, certificate.n, block);
        encrypted = big_number(encrypted).to_bytes(k);
        log_data("Encrypted Pre Master", encrypted);
        compute_master_secret(pre_master);
        body = tls_vector(2, encrypted);
    } else if (suite_is_ecdhe(cipher_suite)) {
        shared_string point;
        ec.public_point(point);
        body = tls_vector(1, point);
    } else {
        return;
    }
    log_data("Send Client Key Exchange", body);
    send_handshake(tls_client_key_exchange, body);
}

void tls_connection::send_certificate_verify()
{
    certificate_record own;
    certificate_store_find(own, shared_string("domain"), domain, is_dtls != 0);
    shared_string body, signature;
    if (own.is_ec) {
        ec_key signer;
        signer.signing_d = big_number(own.ec_private);
        if (is_tls12()) {
            signer.sign(signature, sha256(transcript));
            body = shared_string("\x04\x03", 2);
        } else {
            signer.sign(signature, sha1(transcript));
        }
    } else {
        rsa_key signer;
        signer.set_private(own.rsa_d, own.rsa_e, own.rsa_n, own.rsa_p, own.rsa_q);
        if (is_tls12()) {
            signer.sign_raw(signature, sha256_digest_info_of(sha256(transcript)));
            body = shared_string("\x04\x01", 2);
        } else {
            signer.sign_raw(signature, shared_string::concat(md5(transcript), sha1(transcript)));
        }
    }
    body.append(tls_vector(2, signature));
    log_data("Send Certificate Verify", body);
    send_handshake(tls_certificate_verify, body);
}

} // namespace pbx
