#pragma once
// Handshake messages of the TLS engine: message types, the expected-next
// states of both roles, the field readers of message bodies, certificate
// name matching and the signature checks of key exchange and Certificate
// Verify.
//
// The handshake keeps an explicit state per role (RFC 5246, 7.3): a message
// that the role does not expect at that point ends the connection with
// alert 10, so no step can be skipped or repeated.
#include "core/shared_string.h"
#include "core/text_utils.h" // uint_to_bytes
#include "crypto/certificate_record.h"

#include <cstdint>
#include <vector>

namespace pbx {

// Handshake message types.
constexpr int tls_hello_request = 0;
constexpr int tls_client_hello = 1;
constexpr int tls_server_hello = 2;
constexpr int tls_hello_verify_request = 3;
constexpr int tls_certificate = 11;
constexpr int tls_server_key_exchange = 12;
constexpr int tls_certificate_request = 13;
constexpr int tls_server_hello_done = 14;
constexpr int tls_certificate_verify = 15;
constexpr int tls_client_key_exchange = 16;
constexpr int tls_finished = 20;

// What the handshake expects next (tls_connection::handshake_state).
enum tls_expect : int {
    tls_expect_hello = 0,              // client: Server Hello; server: Client Hello
    tls_expect_server_certificate,     // client
    tls_expect_server_key_exchange,    // client, ECDHE suites
    tls_expect_certificate_request,    // client: Certificate Request or Server Hello Done
    tls_expect_server_hello_done,      // client, after a Certificate Request
    tls_expect_client_certificate,     // server: Certificate or Client Key Exchange
    tls_expect_client_key_exchange,    // server, after the client's Certificate
    tls_expect_certificate_verify,     // server, after a client chain
    tls_expect_finished,               // both, after the peer's Change Cipher Spec
    tls_expect_nothing,                // both: the handshake is complete
};

// Alerts the handshake sends beyond those of the record layer.
constexpr int tls_alert_bad_certificate_unsupported = 43;
constexpr int tls_alert_certificate_unknown = 46;
constexpr int tls_alert_unknown_ca = 48;
constexpr int tls_alert_decode_error = 50;
constexpr int tls_alert_decrypt_error = 51;
constexpr int tls_alert_inappropriate_fallback = 86;

// Extensions.
constexpr int tls_ext_server_name = 0;
constexpr int tls_ext_supported_groups = 10;
constexpr int tls_ext_ec_point_formats = 11;
constexpr int tls_ext_signature_algorithms = 13;
constexpr int tls_ext_use_srtp = 14;
constexpr int tls_ext_renegotiation_info = 0xFF01;

// The signaling suites of a Client Hello: RFC 5746 (renegotiation) and
// RFC 7507 (a client that retries with a lower version).
constexpr uint32_t tls_empty_renegotiation_info_scsv = 0x00FF;
constexpr uint32_t tls_fallback_scsv = 0x5600;

// The longest handshake message taken: 65536 bytes, a Certificate message
// (a chain) 131072. A longer one is refused as soon as its header is read.
int tls_max_handshake_length(int type);

// Reads the fields of a message body from the front. A field that runs
// past the end is empty and leaves the position at the end.
class tls_reader {
public:
    explicit tls_reader(const shared_string& body) : body_(body) {}
    shared_string read_bytes(int n);
    shared_string read_vector(int width);
    shared_string read_vector8() { return read_vector(1); }
    shared_string read_vector16() { return read_vector(2); }
    shared_string read_vector24() { return read_vector(3); }
    // The number of width bytes (big-endian); -1 when they run past the end.
    int read_number(int width);
    int remaining() const { return body_.length() - pos_; }
    // A field was cut short somewhere.
    bool overrun() const { return overrun_; }

private:
    shared_string body_;
    int pos_ = 0;
    bool overrun_ = false;
};

// data with a width-byte length in front.
shared_string tls_vector(int width, const shared_string& data);

// RFC 6125: true when the certificate name n covers the host h, ignoring
// ASCII case. A wildcard counts only as the whole left-most label ("*.")
// and covers exactly one label; it never covers the parent domain itself.
// False for an empty host.
bool certificate_name_matches(const shared_string& name, const shared_string& host);

// The names of a certificate that a host check compares, in order: the
// dNSName entries of its subjectAltName and its iPAddress entries as text
// ("192.0.2.7", or the eight groups of an IPv6 address); the commonNames of
// the subject only when there is no dNSName.
std::vector<shared_string> certificate_host_names(const shared_string& subject, const shared_string& extensions);
// The iPAddress entries of the certificate's subjectAltName as their raw 4
// or 16 bytes, in order: what a host given as an address literal is
// compared with, byte for byte.
std::vector<shared_string> certificate_host_addresses(const shared_string& extensions);

// The key of a leaf certificate for checking signatures.
struct tls_peer_key {
    bool is_ec = false;
    shared_string n, e; // RSA
    shared_string point; // P-256: X and Y (64 bytes)
    bool usable() const { return is_ec ? point.length() == 64 : (!n.empty() && !e.empty() && e.length() <= 4); }
};
tls_peer_key peer_key_of(const shared_string& leaf_der);

// PKCS #1 v1.5 (block type 1) check of an RSA signature: the signature is
// exactly as long as the modulus and its public result is 0, 1, FF..FF
// (at least 8), 0 followed by exactly t (a DigestInfo, or the 36-byte
// MD5 and SHA-1 pair of TLS 1.0 and 1.1).
bool tls_rsa_verify(const tls_peer_key& key, const shared_string& signature, const shared_string& t);

// The signature of data (transcript or key-exchange parameters) by the
// version: TLS 1.2 with algorithm (hash byte << 8 | signature byte), which
// must be 4,1 with an RSA key or 4,3 or 2,3 with an EC key; below TLS 1.2
// (algorithm -1) RSA over MD5 and SHA-1, ECDSA over SHA-1.
bool tls_verify_signature(const tls_peer_key& key, int algorithm, const shared_string& data,
                          const shared_string& signature);

// The SHA-256 DigestInfo of a digest (19 bytes of DER and the digest).
shared_string sha256_digest_info_of(const shared_string& digest);

} // namespace pbx
