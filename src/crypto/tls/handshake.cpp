// The handshake message layer shared by both roles: framing, the transcript,
// dispatch in the order the role expects, the Certificate and Finished
// messages, and the signature checks.
#include "crypto/tls/handshake.h"

#include "core/format_text.h"
#include "core/text_utils.h"
#include "crypto/crypto_string.h"
#include "crypto/der.h"
#include "crypto/ec_key.h"
#include "crypto/hash.h"
#include "crypto/rsa_key.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/tls_connection.h"

namespace pbx {

// ---- field readers ----

int tls_reader::read_number(int width)
{
    // A failed read moves to the end and leaves the overrun flag set, so a caller can read several
    // fields and test overrun() once afterwards. The result -1 cannot be mistaken for a value of
    // up to three bytes.
    if (remaining() < width) {
        pos_ = body_.length();
        overrun_ = true;
        return -1;
    }
    int v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | uint8_t(body_.at(pos_ + i));
    pos_ += width;
    return v;
}

// A negative or too large n fails like a short read_number: empty result, position at the end,
// overrun set. Reading 0 bytes succeeds and is empty too, so only overrun() tells the two apart.
shared_string tls_reader::read_bytes(int n)
{
    if (n < 0 || remaining() < n) {
        pos_ = body_.length();
        overrun_ = true;
        return shared_string();
    }
    shared_string out = body_.substr(pos_, n);
    pos_ += n;
    return out;
}

shared_string tls_reader::read_vector(int width)
{
    // The length prefix has width bytes. When it is cut off, read_number has already set the
    // overrun flag; when it promises more than is left, read_bytes sets it.
    const int n = read_number(width);
    if (n < 0)
        return shared_string();
    return read_bytes(n);
}

shared_string tls_vector(int width, const shared_string& data)
{
    // The inverse of read_vector: with width 3, 300 bytes of data get the prefix 00 01 2C. The
    // length must fit into width bytes.
    return shared_string::concat(uint_to_bytes(uint32_t(data.length()), width), data);
}

// ---- names ----

namespace {

// ASCII letters only and independent of the locale; other bytes are compared as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Does no bounds check of its own: both pointers must have n readable bytes.
bool equal_nocase(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// One DER element at p (tag, definite length up to 4 bytes); false when it
// does not fit.
bool der_element_at(const shared_string& s, int& pos, int& tag, shared_string& content)
{
    if (s.length() - pos < 2)
        return false;
    tag = uint8_t(s.at(pos));
    int len = uint8_t(s.at(pos + 1));
    int at = pos + 2;
    // In the long form the low seven bits count the length bytes that follow: 82 01 0A means two
    // bytes and a length of 266. A count of 0 is the indefinite form, which DER does not allow.
    // Three length bytes at most keep len within an int.
    if (len & 0x80) {
        const int count = len & 0x7F;
        if (count == 0 || count > 3 || s.length() - at < count)
            return false;
        len = 0;
        for (int i = 0; i < count; ++i)
            len = len << 8 | uint8_t(s.at(at + i));
        at += count;
    }
    if (s.length() - at < len)
        return false;
    content = s.substr(at, len);
    // pos moves only on success, and then by at least the two header bytes, so a loop over
    // elements makes progress and ends at the first one that does not fit.
    pos = at + len;
    return true;
}

shared_string ip_text(const shared_string& bytes)
{
    // Any length other than 4 or 16 bytes gives an empty text. The long form is written as eight
    // groups, without the "::" abbreviation.
    shared_string out;
    if (bytes.length() == 4) {
        format_text(out, "%d.%d.%d.%d", 4, format_arg_int(uint8_t(bytes.at(0))), format_arg_int(uint8_t(bytes.at(1))),
                    format_arg_int(uint8_t(bytes.at(2))), format_arg_int(uint8_t(bytes.at(3))));
    } else if (bytes.length() == 16) {
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 16; i += 2) {
            const unsigned v = unsigned(uint8_t(bytes.at(i))) << 8 | uint8_t(bytes.at(i + 1));
            if (i > 0)
                out.append(':');
            bool started = false;
            for (int shift = 12; shift >= 0; shift -= 4) {
                const unsigned d = (v >> shift) & 15;
                // Drops leading zeros of a group but keeps its last digit: 0x0DB8 becomes "db8"
                // and 0 becomes "0".
                if (d || started || shift == 0) {
                    out.append(digits[d]);
                    started = true;
                }
            }
        }
    }
    return out;
}

} // namespace

bool certificate_name_matches(const shared_string& name, const shared_string& host)
{
    // An empty name matches nothing. receive_certificate relies on this when it passes an
    // alternative_name that is not set.
    if (host.empty() || name.empty())
        return false;
    if (name.equals_nocase(host))
        return true;
    // "*." and at least one label with a dot of its own behind it.
    if (name.length() < 3 || name.at(0) != '*' || name.at(1) != '.')
        return false;
    const int dot = [&] {
        for (int i = 0; i < host.length(); ++i)
            if (host.at(i) == '.')
                return i;
        return -1;
    }();
    // Without a dot, or with one at the very start, the host has no first label for the star to
    // stand for.
    if (dot <= 0)
        return false;
    const int suffix = host.length() - dot; // ".parent"
    return suffix == name.length() - 1 && equal_nocase(name.data() + 1, host.data() + dot, suffix);
}

namespace {

// The dNSName entries (text) and iPAddress entries (raw bytes) of the
// subjectAltName extensions, each in order.
void subject_alt_names(const shared_string& extensions, std::vector<shared_string>& dns,
                       std::vector<shared_string>& ips)
{
    shared_string list = extensions;
    shared_string outer;
    der_take(outer, der_sequence, list); // the Extensions SEQUENCE
    shared_string id, value;
    static const char san_oid[] = {0x55, 0x1D, 0x11};
    while (take_extension(outer, id, value)) {
        if (!id.equals(san_oid, 3))
            continue;
        int pos = 0, tag = 0;
        shared_string names;
        // The value must hold one SEQUENCE of names; if it does not, this extension is skipped and
        // the search goes on.
        if (!der_element_at(value, pos, tag, names) || tag != der_sequence)
            continue;
        pos = 0;
        shared_string entry;
        while (der_element_at(names, pos, tag, entry)) {
            // Context tags 2 and 7 of a GeneralName, as 0x80 plus the number. Other kinds, such as
            // mail addresses or URIs, are passed over.
            if (tag == 0x82)
                dns.push_back(entry);
            else if (tag == 0x87)
                ips.push_back(entry);
        }
    }
}

} // namespace

std::vector<shared_string> certificate_host_names(const shared_string& subject, const shared_string& extensions)
{
    // The order counts: dNSName entries come first, then addresses as text, then subject names.
    // receive_certificate takes the first one as the matched name when it does not verify the
    // peer.
    std::vector<shared_string> dns, ips;
    subject_alt_names(extensions, dns, ips);
    std::vector<shared_string> out = dns;
    for (const shared_string& ip : ips)
        out.push_back(ip_text(ip));
    // The subject is a fallback for certificates without a dNSName. One that has only iPAddress
    // entries still gets its subject names added.
    if (dns.empty()) {
        std::vector<shared_string> all;
        asn1_parse(all, subject, shared_string());
        out.insert(out.end(), all.begin(), all.end());
    }
    return out;
}

std::vector<shared_string> certificate_host_addresses(const shared_string& extensions)
{
    // Returns the raw bytes, not text, so that they can be compared directly with server_address.
    std::vector<shared_string> dns, ips;
    subject_alt_names(extensions, dns, ips);
    return ips;
}

// ---- signatures ----

tls_peer_key peer_key_of(const shared_string& leaf_der)
{
    // Reports no error of its own: callers test usable() or the single fields before they rely on
    // the key.
    x509_certificate c;
    read_public_key(c, leaf_der);
    tls_peer_key key;
    key.is_ec = c.is_ec;
    key.n = c.n;
    key.e = c.e;
    key.point = c.ec_point;
    return key;
}

shared_string sha256_digest_info_of(const shared_string& digest)
{
    // An RSA signature with SHA-256 covers this prefix followed by the digest, while the older MD5
    // and SHA-1 pair is signed without a prefix.
    return shared_string::concat(sha256_digest_info.str(), digest);
}

// Applies the public key to the signature and checks the complete PKCS #1 v1.5 block against the
// expected content t, rather than searching for t inside it.
bool tls_rsa_verify(const tls_peer_key& key, const shared_string& signature, const shared_string& t)
{
    if (key.is_ec || !key.usable())
        return false;
    const int k = key.n.length();
    // The 11 bytes are the block's fixed part: 0, 1, at least eight FF bytes and a 0. A shorter
    // key could not hold t with full padding.
    if (signature.length() != k || t.length() + 11 > k)
        return false;
    shared_string result;
    rsa_public_decrypt(result, key.e, key.n, signature);
    // Without its leading zero byte: 1, FF..FF, 0, t.
    if (result.length() != k - 1 || result.at(0) != 1)
        return false;
    // Index of the zero byte that ends the padding. With a 256-byte key and a 36-byte t it is 218:
    // FF fills 1 to 217 and t fills 219 to 254, the end of the result.
    const int ff_end = k - 1 - t.length() - 1;
    for (int i = 1; i < ff_end; ++i)
        if (uint8_t(result.at(i)) != 0xFF)
            return false;
    // t must fill everything after the zero byte, so extra bytes behind it make the check fail.
    return result.at(ff_end) == 0 && result.substr_from(ff_end + 1).equals(t);
}

// data is the signed text itself, not a digest, because the hash depends on the algorithm. A
// negative algorithm selects the fixed hashes used before TLS 1.2.
bool tls_verify_signature(const tls_peer_key& key, int algorithm, const shared_string& data,
                          const shared_string& signature)
{
    if (!key.usable())
        return false;
    // key.point holds the coordinates without a format byte; 4 marks an uncompressed point.
    const shared_string point = key.is_ec ? shared_string::concat(shared_string("\x04", 1), key.point) : shared_string();
    if (algorithm < 0) {
        // Before TLS 1.2 an ECDSA signature covers the SHA-1 digest alone, and an RSA signature
        // covers MD5 followed by SHA-1, 16 + 20 = 36 bytes.
        if (key.is_ec)
            return ec_verify(point, sha1(data), signature);
        return tls_rsa_verify(key, signature, shared_string::concat(md5(data), sha1(data)));
    }
    // The high byte names the hash (4 SHA-256, 2 SHA-1), the low byte the signature (1 RSA, 3
    // ECDSA). The key must be of the kind the code names; other codes are refused.
    switch (algorithm) {
    case 0x0401: return !key.is_ec && tls_rsa_verify(key, signature, sha256_digest_info_of(sha256(data)));
    case 0x0403: return key.is_ec && ec_verify(point, sha256(data), signature);
    case 0x0203: return key.is_ec && ec_verify(point, sha1(data), signature);
    default: return false;
    }
}

// ---- message layer ----

int tls_max_handshake_length(int type) { return type == tls_certificate ? 131072 : 65536; }

// A length equal to the limit still passes. After false the fatal alert has been sent and the
// caller must stop reading.
bool tls_connection::handshake_length_allowed(int type, int length)
{
    if (length <= tls_max_handshake_length(type))
        return true;
    // Refused from its header alone: none of it is kept.
    if (log_on(5)) {
        shared_string text;
        log(5, format_text(text, "Handshake message type %d of %d bytes is too long", 2, format_arg_int(type),
                           format_arg_int(length)));
    }
    handshake_input.clear();
    send_alert(tls_alert_decode_error, tls_alert_fatal);
    return false;
}

namespace {

// May a message of this type arrive in the state? Finished needs the peer's
// Change Cipher Spec first; nothing else may come after it.
bool expected(const tls_connection& c, int type)
{
    const bool server = c.security.role == tls_role_server;
    // Active read keys mean that the peer's Change Cipher Spec has come. A state that still waits
    // for an earlier message then accepts nothing more.
    if (c.read_cipher_active && c.handshake_state != tls_expect_finished && c.handshake_state != tls_expect_nothing)
        return false;
    switch (c.handshake_state) {
    case tls_expect_hello: return type == (server ? tls_client_hello : tls_server_hello);
    case tls_expect_server_certificate: return !server && type == tls_certificate;
    case tls_expect_server_key_exchange: return !server && type == tls_server_key_exchange;
    // The request is optional, so Server Hello Done may come in its place.
    case tls_expect_certificate_request:
        return !server && (type == tls_certificate_request || type == tls_server_hello_done);
    case tls_expect_server_hello_done: return !server && type == tls_server_hello_done;
    // The client may leave out its Certificate and go straight on to the key exchange.
    case tls_expect_client_certificate: return server && (type == tls_certificate || type == tls_client_key_exchange);
    case tls_expect_client_key_exchange: return server && type == tls_client_key_exchange;
    case tls_expect_certificate_verify: return server && type == tls_certificate_verify;
    case tls_expect_finished: return type == tls_finished && c.read_cipher_active;
    default: return false;
    }
}

} // namespace

void tls_connection::receive_handshake(const shared_string& data)
{
    // Message and record borders are independent: a record may end inside a message or hold
    // several, so the bytes are collected here and an incomplete rest waits for the next call.
    handshake_input.append(data);
    while (!failed && handshake_input.length() >= 4) {
        const int type = uint8_t(handshake_input.at(0));
        const int length = uint8_t(handshake_input.at(1)) << 16 | uint8_t(handshake_input.at(2)) << 8 |
                           uint8_t(handshake_input.at(3));
        // Checked before waiting for the body; otherwise an oversized message would be buffered
        // until it was complete.
        if (!handshake_length_allowed(type, length))
            return;
        if (handshake_input.length() - 4 < length)
            return;
        // The message keeps its 4-byte header because the transcript covers it. It leaves
        // handshake_input before it is dispatched, so a handler finds only the following bytes
        // there.
        shared_string message = handshake_input.left(4 + length);
        shared_string body = message.substr_from(4);
        handshake_input = handshake_input.substr_from(4 + length);
        if (!handle_handshake_message(type, message, body))
            return;
    }
}

// Takes one complete message from the stream or the DTLS reassembly. False tells the caller to
// leave its loop; true does not mean success, since a handler may have failed the connection,
// which is why both loops also test failed.
bool tls_connection::handle_handshake_message(int type, const shared_string& message, const shared_string& body)
{
    // A server may ask its client for a new handshake; the client, which
    // does not renegotiate, lets the request pass.
    if (type == tls_hello_request && security.role == tls_role_client) {
        log_data("Receive Hello Request", body);
        // A Hello Request stays out of the transcript and changes no state.
        return true;
    }
    // Hello Verify Request is not in this list: receive_dtls_handshake handles it before it would
    // get here.
    if (type != tls_client_hello && type != tls_server_hello && type != tls_certificate &&
        type != tls_server_key_exchange && type != tls_certificate_request && type != tls_server_hello_done &&
        type != tls_certificate_verify && type != tls_client_key_exchange && type != tls_finished) {
        // A datagram may come from anyone: DTLS drops what it cannot use.
        if (is_dtls) {
            if (log_on(6)) {
                shared_string text;
                log(6, format_text(text, "Ignoring handshake type %d", 1, format_arg_int(type)));
            }
            return true;
        }
        // On a stream a message of no known type, or a Hello Request sent
        // to a server, ends the connection.
        if (log_on(3)) {
            shared_string text;
            log(3, format_text(text, "Unexpected handshake message %d", 1, format_arg_int(type)));
        }
        send_alert(tls_alert_unexpected_message, tls_alert_fatal);
        return false;
    }
    if (handshake_state == tls_expect_nothing && type == tls_client_hello && security.role == tls_role_server) {
        // No renegotiation: the hello is refused and not looked at.
        log_data("Refusing renegotiation", body);
        // Only a warning, and the hello never reaches the transcript or a handler.
        send_alert(tls_alert_no_renegotiation, tls_alert_warning);
        return false;
    }
    if (!expected(*this, type)) {
        if (log_on(3)) {
            shared_string text;
            log(3, format_text(text, "Unexpected handshake message %d", 1, format_arg_int(type)));
        }
        // A Finished that comes where a Certificate Verify was due: the
        // client never proved that it holds its certificate's key.
        const bool verify_missing = handshake_state == tls_expect_certificate_verify;
        if (verify_missing)
            client_certificate_pending_name.clear();
        send_alert(verify_missing ? tls_alert_decrypt_error : tls_alert_unexpected_message, tls_alert_fatal);
        return false;
    }
    // Finished and Certificate Verify are checked against the transcript
    // without themselves, and join it afterwards.
    const bool late = type == tls_finished || type == tls_certificate_verify;
    // Added before the handler runs, because the handler may answer at once and send_handshake
    // appends that answer. The transcript must keep the order in which the messages were
    // exchanged.
    if (!late)
        transcript.append(message);
    switch (type) {
    case tls_client_hello: receive_client_hello(body); break;
    case tls_server_hello: receive_server_hello(body); break;
    case tls_certificate: receive_certificate(body); break;
    case tls_server_key_exchange: receive_server_key_exchange(body); break;
    case tls_certificate_request:
        log_data("Receive Certificate Request", body);
        // Only the raw body is kept here; nothing in it is parsed or checked at this point.
        certificate_request = body;
        handshake_state = tls_expect_server_hello_done;
        break;
    case tls_server_hello_done: receive_server_hello_done(body); break;
    case tls_certificate_verify: receive_certificate_verify(body); break;
    case tls_client_key_exchange: receive_client_key_exchange(body); break;
    case tls_finished: receive_finished(body); break;
    }
    // Must come before the own Finished below, whose verify data also covers the peer's Finished.
    if (late && !failed)
        transcript.append(message);
    if (type == tls_finished && !failed && finished_pending) {
        // A full handshake's server answers only a verified Finished, with
        // its Change Cipher Spec and then its own Finished.
        if (!own_change_cipher_spec_sent())
            send_change_cipher_spec();
        send_finished();
    }
    return true;
}

void tls_connection::send_handshake(int type, const shared_string& body)
{
    // DTLS only queues the message in the flight, and dtls_retransmit protects it later. The
    // stream path below protects it at once.
    if (is_dtls) {
        send_dtls_handshake(type, body);
        return;
    }
    shared_string message = shared_string::concat(uint_to_bytes(uint32_t(type), 1), tls_vector(3, body));
    // The transcript takes the plain message with its handshake header, but without record header
    // or encryption.
    transcript.append(message);
    shared_string unused;
    protect_records(unused, tls_content_handshake, message);
}

// ---- Certificate, both roles ----

void tls_connection::receive_certificate(const shared_string& body)
{
    log_data("Receive Certificate", body);
    tls_reader reader(body);
    // Two nested levels: a three-byte length for the whole list, then one for each certificate.
    tls_reader list(reader.read_vector24());
    std::vector<shared_string> chain;
    // A certificate that is cut off sets the overrun flag and ends the loop; those read before it
    // are kept. Empty entries are skipped.
    while (list.remaining() > 0 && !list.overrun()) {
        shared_string der = list.read_vector24();
        if (!der.empty())
            chain.push_back(der);
    }
    if (log_on(9)) {
        shared_string text;
        log(9, format_text(text, "Received chain with %d certificates", 1, format_arg_int(int(chain.size()))));
    }

    if (security.role == tls_role_server) {
        // Set before the test for an empty chain, because a client without a certificate sends an
        // empty list and the handshake goes on.
        handshake_state = tls_expect_client_key_exchange;
        if (chain.empty())
            return;
        // The name counts only once Certificate Verify proves the key.
        client_certificate_leaf = chain[0];
        certificate_record record(shared_string("client"), chain);
        if (!record.names.empty()) {
            client_certificate_pending_name = record.names[0];
        } else {
            log(4, "Client certificate was present, but could not be verified and therefore was ignored");
        }
        return;
    }

    if (chain.empty()) {
        log(8, "No certificates available");
        send_alert(tls_alert_unknown_ca, tls_alert_fatal);
        return;
    }
    certificate_record record(shared_string(verify_peer ? "server" : "default"), chain);
    // With DTLS the peer is identified by its fingerprint, so the name comparison and the key
    // check below are not applied.
    if (is_dtls) {
        certificate.move_assign(record);
        handshake_state = suite_is_ecdhe(cipher_suite) ? tls_expect_server_key_exchange : tls_expect_certificate_request;
        return;
    }
    // A name left from an earlier certificate would otherwise pass the test for an empty
    // matched_name further down.
    matched_name.clear();
    // A record that failed verification carries no leaf fields, hence no
    // names: nothing can match then.
    std::vector<shared_string> names = certificate_host_names(record.subject, record.extensions);
    shared_string tried;
    // Without verification the first name is recorded but compared with nothing.
    if (!verify_peer) {
        if (!names.empty())
            matched_name = names[0];
    } else if (!server_name.empty()) {
        for (const shared_string& name : names) {
            if (!tried.empty())
                tried.append(' ');
            tried.append(name);
            if (certificate_name_matches(name, server_name) || certificate_name_matches(name, alternative_name)) {
                matched_name = name;
                if (log_on(8)) {
                    shared_string text;
                    log(8, format_text(text, "Certificate name %s matches", 1, format_arg_string(name)));
                }
                break;
            }
        }
    } else if (!server_address.empty()) {
        // An address literal is checked against the iPAddress entries only,
        // as bytes: never against a dNSName or a commonName.
        for (const shared_string& address : certificate_host_addresses(record.extensions)) {
            if (!tried.empty())
                tried.append(' ');
            tried.append(ip_text(address));
            if (address.equals(server_address)) {
                matched_name = ip_text(address);
                if (log_on(8)) {
                    shared_string text;
                    log(8, format_text(text, "Certificate address %s matches", 1, format_arg_string(matched_name)));
                }
                break;
            }
        }
    }
    // With verification on, a match is required. If neither server_name nor server_address is set,
    // nothing can match and the certificate is refused.
    if (verify_peer && matched_name.empty()) {
        if (log_on(5)) {
            shared_string text;
            const shared_string host = server_name.empty() ? ip_text(server_address) : server_name;
            if (tried.empty())
                format_text(text, "Certificate for %s could not be verified", 1, format_arg_string(host));
            else
                format_text(text, "Certificate for %s could not be verified with %s", 2, format_arg_string(host),
                            format_arg_string(tried));
            log(5, text);
        }
        send_alert(tls_alert_certificate_unknown, tls_alert_fatal);
        return;
    }
    const tls_peer_key key = peer_key_of(chain[0]);
    // On a stream the client goes on only with an RSA key whose exponent has at most 4 bytes; the
    // common 65537 takes 3.
    if (key.is_ec || key.n.empty() || key.e.empty() || key.e.length() > 4) {
        unusable_certificate = chain.back();
        log(6, "Cannot process certificate");
        send_alert(tls_alert_bad_certificate_unsupported, tls_alert_fatal);
        return;
    }
    if (!verify_peer) {
        // No verification: the record carries the leaf's fields anyway.
        record.n = key.n;
        record.e = key.e;
    }
    // Comes last because the names and extensions are read from record above, and its content is
    // handed over here.
    certificate.move_assign(record);
    // ECDHE suites send a Server Key Exchange next. With RSA key transport there is none, so the
    // optional Certificate Request is due.
    handshake_state = suite_is_ecdhe(cipher_suite) ? tls_expect_server_key_exchange : tls_expect_certificate_request;
}

// ---- Certificate Verify, server role ----

void tls_connection::receive_certificate_verify(const shared_string& body)
{
    log_data("Receive Certificate Verify", body);
    tls_reader reader(body);
    // Before TLS 1.2 the message names no algorithm, and -1 selects the fixed hashes in
    // tls_verify_signature.
    const int algorithm = is_tls12() ? reader.read_number(2) : -1;
    shared_string signature = reader.read_vector16();
    const tls_peer_key key = peer_key_of(client_certificate_leaf);
    const bool offered = algorithm == -1 || algorithm == 0x0401 || algorithm == 0x0403 || algorithm == 0x0203;
    // A truncated TLS 1.2 body also yields -1 as its algorithm; the overrun test refuses it before
    // the signature is looked at. Bytes left behind the signature are refused too.
    if (reader.overrun() || reader.remaining() != 0 || !offered ||
        !tls_verify_signature(key, algorithm, transcript, signature)) {
        log(3, "Certificate Verify failed");
        client_certificate_pending_name.clear();
        send_alert(tls_alert_decrypt_error, tls_alert_fatal);
        return;
    }
    // A certificate without a name can still prove its key: the handshake goes on and
    // client_certificate_name stays as it was.
    if (!client_certificate_pending_name.empty()) {
        client_certificate_name = client_certificate_pending_name;
        if (log_on(9)) {
            shared_string text;
            log(9, format_text(text, "Client cert domain %s", 1, format_arg_string(client_certificate_name)));
        }
    }
    handshake_state = tls_expect_finished;
}

// ---- Finished, both roles ----

void tls_connection::receive_finished(const shared_string& body)
{
    log_data("Receive Process Finished", body);
    shared_string expected_data;
    // 0 asks for the data expected from the peer, 1 in send_finished for the own.
    finished_verify_data(expected_data, 0);
    // The test for empty expected data comes first: without it, an empty body would equal a value
    // that could not be computed.
    if (expected_data.empty() || body.length() != expected_data.length() || !ct_equals(body, expected_data)) {
        log(3, "Finished failed");
        send_alert(tls_alert_decrypt_error, tls_alert_fatal);
        return;
    }
    handshake_complete = 1;
    handshake_state = tls_expect_nothing;
    // The export also marks the flight as ready. A server that still owes its own Finished adds it
    // right after this returns, in handle_handshake_message.
    if (is_dtls)
        export_srtp_keys();
    // A session is kept for resumption only once its handshake completed.
    if (security.role == tls_role_server)
        store_session();
}

void tls_connection::send_finished()
{
    // Cleared first, so that one pending request leads to one Finished.
    finished_pending = 0;
    shared_string verify_data;
    // Must be computed before send_handshake, which appends this very message to the transcript.
    finished_verify_data(verify_data, 1);
    log_data("Send Finished", verify_data);
    send_handshake(tls_finished, verify_data);
}

} // namespace pbx
