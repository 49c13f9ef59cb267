#pragma once
// tls_connection: the one TLS and DTLS endpoint of the system. It owns no
// socket: the owner feeds in the bytes that arrived (decrypt) and sends what
// encrypt hands back, so the same object serves a select-loop TCP
// connection, an outbound client connection and a UDP media port.
//
// This unit holds the object, its record layer (framing, protection and
// unprotection of records, alerts), the derivation of every secret (master
// secret with the key log, key block, Finished verify data) and the TLS log
// lines. The handshake messages are processed elsewhere and reach the
// object through its fields and the calls below.
//
// One thread at a time, always under the control half's mutex; the object
// takes no lock of its own.
#include "core/shared_string.h"
#include "core/timeout.h"
#include "crypto/aes_key.h"
#include "crypto/certificate_record.h"
#include "crypto/ec_key.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"
#include "crypto/rsa_key.h"

#include <cstdint>
#include <map>
#include <vector>

namespace pbx {

// Protocol versions: the two version bytes read as a big-endian number. For
// DTLS a larger number is an older version.
constexpr int tls_version_10 = 769;
constexpr int tls_version_11 = 770;
constexpr int tls_version_12 = 771;
constexpr int tls_version_13 = 772; // a settings value only
constexpr int dtls_version_10 = 65279;
constexpr int dtls_version_between = 65278;
constexpr int dtls_version_12 = 65277;

// Record content types.
constexpr int tls_content_change_cipher_spec = 20;
constexpr int tls_content_alert = 21;
constexpr int tls_content_handshake = 22;
constexpr int tls_content_application_data = 23;

// Alert levels and the descriptions the engine sends.
constexpr int tls_alert_warning = 1;
constexpr int tls_alert_fatal = 2;
constexpr int tls_alert_close_notify = 0;
constexpr int tls_alert_unexpected_message = 10;
constexpr int tls_alert_bad_record_mac = 20;
constexpr int tls_alert_decryption_failed = 21;
constexpr int tls_alert_record_overflow = 22;
constexpr int tls_alert_handshake_failure = 40;
constexpr int tls_alert_illegal_parameter = 47;
constexpr int tls_alert_protocol_version = 70;
constexpr int tls_alert_no_renegotiation = 100;

// Largest plaintext of one record, and the most a protected record may
// add to it (RFC 5246, 6.2.3).
constexpr int tls_max_fragment = 16384;
constexpr int tls_max_expansion = 2048;

// The roles of tls_security_parameters.
constexpr int tls_role_server = 0;
constexpr int tls_role_client = 1;

// What the record layer needs to know of the negotiated suite and keys.
struct tls_security_parameters {
    int role = tls_role_server;
    int cipher_kind = 0; // tls_cipher_*
    int block_size = 1;  // 16 for AES suites
    int block_cipher = 0; // 1 for AES suites
    int mac_kind = 0;    // tls_mac_*
    shared_string master_secret; // 48 bytes once derived
    shared_string client_random;
    shared_string server_random;
    shared_string client_mac_secret;
    shared_string server_mac_secret;
};

// One pending DTLS message of a flight.
struct tls_flight_entry {
    shared_string message;
    int content_type = 0;
    int handshake_type = -1; // -1: not a handshake message
};
using tls_flight = std::map<int, tls_flight_entry>;

class tls_connection {
public:
    tls_connection();
    ~tls_connection();
    tls_connection(const tls_connection&) = delete;
    tls_connection& operator=(const tls_connection&) = delete;

    // Back to the constructed state for a new handshake on a new stream.
    // Kept: version limits, rc4 allowed, key log file, peer groups, the EC
    // key, the SRTP keying material, the fingerprint and the retransmit timer.
    void reset();

    // TLS stream input: records are read as soon as they are complete; out
    // receives the application data that became available. A record header
    // that is not TLS (unknown content type, a version whose major byte is
    // not 3) fails the connection with alert 10 as soon as its bytes are
    // there, one longer than a record may be with alert 22.
    void decrypt(shared_string& out, const shared_string& received);
    // Queues data and, once the handshake is complete, protects everything
    // queued as application data; out receives every record waiting to be
    // sent (handshake records included). Owners call it, with empty data when
    // they have none, after every decrypt.
    void encrypt(shared_string& out, const shared_string& data);

    // Sends an alert (level 1 warning, 2 fatal). Anything but a warning
    // close_notify fails the connection; that one marks it closed.
    void send_alert(int description, int level);
    // Sends the own Change Cipher Spec; the write direction is protected
    // from the next record on (TLS). On DTLS it joins the flight.
    void send_change_cipher_spec();

    // Protects data as records of one content type: TLS appends them to the
    // output; DTLS writes one record (of at most 16384 bytes of data) to out.
    void protect_records(shared_string& out, int content_type, const shared_string& data);
    // Processes one received record.
    void read_records(int content_type, const shared_string& version, const shared_string& fragment);
    // The record MAC: direction 1 for the own records, 0 for the peer's; the
    // 8-byte sequence number as given.
    shared_string record_mac(int direction, int content_type, const shared_string& version,
                             const shared_string& sequence, const shared_string& data) const;
    // A received alert. Every alert but a warning close_notify or
    // no_renegotiation fails the connection: nothing that follows it is read.
    void receive_alert(const shared_string& fragment);
    // Length of the record body that protects n bytes of data with the
    // write direction as it is now (IV, MAC and padding included).
    size_t protected_length(size_t n) const;

    // The own Change Cipher Spec has gone out (or joined the flight).
    bool own_change_cipher_spec_sent() const { return own_change_cipher_spec_sent_ != 0; }

    bool is_tls11() const; // version 3,2
    bool is_tls12() const; // version 3,3, or 254,253 on DTLS

    // ---- key derivation ----
    // Master secret from the pre-master secret (its last 48 bytes; the last
    // 32 for ECDHE under the TLS 1.2 PRF), then the key log.
    void compute_master_secret(const shared_string& pre_master_secret);
    // The same from the secret shared by the own ephemeral key and the
    // peer's point (checked to be on the curve).
    void compute_ecdhe_master_secret(const shared_string& peer_point);
    // Key block and the keys of both directions from the suite in force.
    // False (and the connection failed with alert 47) for a suite without
    // record protection, which no session may run with.
    bool change_cipher_spec();
    // Finished verify data (12 bytes): own 1 for the own Finished, 0 for the
    // peer's. Empty when no PRF is defined for the version in force.
    void finished_verify_data(shared_string& out, int own) const;

    // ---- settings and session cache ----
    // Version limits (texts of the settings), RC4 switch and key log file.
    void set_versions(const shared_string& client_min, const shared_string& client_max,
                      const shared_string& server_min, const shared_string& server_max,
                      const shared_string& dtls_min, const shared_string& dtls_max, const shared_string& rc4,
                      const shared_string& key_log);
    // Server, Client Hello with a session id on a connection that uses the
    // session cache: when the cache holds the id for this connection's
    // domain and version, and its suite is among client_suites (the Client
    // Hello's list), the suite, master secret and client certificate name
    // become the connection's, the entry is re-armed and true is returned.
    // Otherwise logs "Session %s not found", forgets the session id and
    // returns false: a full handshake follows.
    bool resume_session(const shared_string& client_suites);
    // Server, after the master secret of a full handshake: caches the
    // session when the connection uses the cache and has a session id.
    void store_session();

    // ---- handshake (handshake.cpp, handshake_client.cpp, handshake_server.cpp) ----
    // TLS message layer: buffers the bytes of one handshake record, frames
    // whole messages and dispatches them in the order the role expects.
    void receive_handshake(const shared_string& data);
    // False (logged, alert 50 sent) for a message announced longer than its
    // type allows (tls_max_handshake_length).
    bool handshake_length_allowed(int type, int length);
    // One whole received message (TLS or DTLS framing; message is what
    // joins the transcript): checked against what the role expects and
    // dispatched. False when the connection must stop reading.
    bool handle_handshake_message(int type, const shared_string& message, const shared_string& body);
    // Frames a message, adds it to the transcript and sends it.
    void send_handshake(int type, const shared_string& body);
    void send_client_hello();
    void receive_server_hello(const shared_string& body);
    void receive_certificate(const shared_string& body);
    void receive_server_key_exchange(const shared_string& body);
    void receive_server_hello_done(const shared_string& body);
    void send_certificate();
    void send_client_key_exchange();
    void send_certificate_verify();
    void receive_certificate_verify(const shared_string& body);
    void receive_finished(const shared_string& body);
    void send_finished();
    void receive_client_hello(const shared_string& body);
    // The suite for the client's list (the client's order decides), or empty.
    shared_string match_cipher_suite(const shared_string& client_suites) const;
    bool peer_offers_p256() const;
    void send_server_hello();
    void send_server_key_exchange();
    void send_certificate_request();
    void receive_client_key_exchange(const shared_string& body);

    // What the handshake expects next (tls_expect_*, handshake.h).
    int handshake_state = 0;
    // Client: the suites of the own Client Hello.
    shared_string offered_suites;
    // Server: the version of the Client Hello (checked in the RSA pre-master
    // secret); the peer asked for secure renegotiation (RFC 5746); ask TLS
    // clients for a certificate (DTLS always asks).
    shared_string client_hello_version;
    uint8_t peer_renegotiation_info = 0;
    uint8_t request_client_certificate = 0;
    // Server: the leaf of a received client chain, kept until its
    // Certificate Verify has been checked, and the name it proves.
    shared_string client_certificate_leaf;
    shared_string client_certificate_pending_name;

    // ---- DTLS (dtls.cpp) ----
    // Marks the connection DTLS and starts it; as client with a Client
    // Hello. Expects a fresh or reset connection.
    void start_dtls(bool client);
    // DTLS input: one received datagram; out receives application data.
    void decrypt_datagram(shared_string& out, const shared_string& datagram);
    // The records of the whole pending flight, one per datagram, numbered
    // from 0, for sending now.
    void dtls_retransmit(std::map<int, shared_string>& out);
    // The fingerprint of the DTLS certificate ("AB:CD:..." over SHA-256).
    void set_fingerprint();
    // DTLS message layer: the data of one handshake record.
    void receive_dtls_handshake(const shared_string& data);
    // Client: a Hello Verify Request answered with a hello carrying its
    // cookie; a version not above 768 is refused with alert 70.
    void receive_hello_verify_request(const shared_string& body);
    // Fragments a message into the flight (send_handshake on DTLS).
    void send_dtls_handshake(int type, const shared_string& body);
    // After the peer's Finished verified: the DTLS-SRTP keying material.
    void export_srtp_keys();
    // The peer's leaf certificate (DER) once received, and its fingerprint
    // in the form of the own; empty without one.
    shared_string peer_certificate() const;
    shared_string peer_fingerprint() const;

    // ---- logging (category TLS) ----
    // The log prefix, "[" and the first four session-id bytes in hex "] "
    // when a session id is known, and the text.
    void log(int level, const shared_string& text) const;
    void log(int level, const char* text) const;
    // The same at level 9 with an excerpt of data: up to 8 bytes in hex,
    // longer data as its first and last four bytes joined by "..". Never
    // given secret material.
    void log_data(const char* text, const shared_string& data) const;
    // The same with a protocol version (its two bytes) filled into the
    // "%d.%d" of format.
    void log_version(int level, const char* format, const shared_string& version_bytes) const;
    // True when a line of this level would be stored anywhere.
    bool log_on(int level) const;

    // ---- state ----
    uint8_t dtls_started = 0;
    uint8_t srtp_keys_ready = 0;
    shared_string srtp_keying_material;
    shared_string srtp_profile;
    shared_string srtp_mki;
    uint8_t flight_ready = 0;
    int retransmit_interval = 1;
    timeout retransmit_timer;
    shared_string fingerprint;

    // ---- buffers ----
    shared_string input;
    shared_string pending_application_data;
    shared_string output;
    shared_string received_application_data;

    // ---- DTLS ----
    uint8_t is_dtls = 0;
    uint16_t write_epoch = 0;
    uint64_t write_sequence = 0;        // 48 bits
    uint64_t other_epoch_sequence = 0;  // 48 bits
    shared_string reassembly;
    int next_message_sequence = 0;
    int flight_entry_count = 0;
    int last_message_sequence = -1;
    tls_flight flight;
    // Epoch of the peer's records that are read: 0, and 1 once its Change
    // Cipher Spec has been taken. Records of any other epoch are dropped.
    uint16_t read_epoch = 0;
    // Which bytes of the message in reassembly have arrived, and how many
    // are still missing (0: complete).
    std::vector<uint8_t> reassembly_covered;
    int reassembly_missing = 0;

    // ---- keys ----
    // Client: the verified server certificate; server: the own certificate
    // with its private key.
    certificate_record certificate;
    rsa_key rsa_private_key;
    ec_key ec;
    std::vector<uint16_t> peer_groups;
    rc4 rc4_read, rc4_write;
    aes_key aes_read, aes_write;

    tls_security_parameters security;

    // ---- sequence numbers ----
    // TLS: 64-bit record counters; DTLS: epoch (16 bits) and sequence (48).
    uint64_t write_sequence_number = 0;
    uint64_t read_sequence_number = 0;

    // ---- negotiation ----
    shared_string version; // 2 bytes; empty before the first hello
    uint8_t rc4_allowed = 0;
    int client_min_version = tls_version_12;
    int client_max_version = tls_version_12;
    int server_min_version = tls_version_12;
    int server_max_version = tls_version_12;
    int dtls_min_version = dtls_version_10;
    int dtls_max_version = dtls_version_12;
    shared_string offered_version;
    shared_string handshake_input;
    shared_string session_id;
    shared_string cookie;
    shared_string log_prefix;
    shared_string client_certificate_name;
    shared_string matched_name;

    // ---- flags ----
    uint8_t verify_peer = 1;
    uint8_t use_session_cache = 0;
    uint8_t finished_pending = 1;
    uint8_t handshake_complete = 0; // the peer's Finished has been verified
    uint8_t read_cipher_active = 0;
    uint8_t write_cipher_active = 0;
    uint8_t failed = 0;

    // ---- peer identity ----
    shared_string certificate_request;
    shared_string domain;
    shared_string server_name;
    shared_string alternative_name;
    // A server reached by an address literal: its 4 or 16 address bytes,
    // which the certificate must carry among its iPAddress entries (no
    // server name is sent then).
    shared_string server_address;
    int domain_id = 0;
    uint8_t alert_received = 0;
    uint8_t closed = 0;
    shared_string cipher_suite;
    shared_string transcript;
    shared_string unusable_certificate;
    shared_string key_log_file;

private:
    // Epochs, sequence numbers, the flight and the reassembly of a DTLS
    // exchange back to their start.
    void clear_dtls_exchange();
    // Which PRF the version in force selects: 12, 10, or 0 for none (SSL 3.0
    // and unknown versions, which this engine does not run).
    int prf_kind() const;
    shared_string prf(const shared_string& secret, const char* label, const shared_string& seed, int length) const;
    void write_key_log() const;
    // One record of data (at most 16384 bytes) with the given version bytes.
    void protect_one(uint8_t* at, int content_type, const uint8_t* data, size_t n, uint8_t version_major,
                     uint8_t version_minor);
    // 16 when records carry an explicit IV block (AES on TLS 1.1, 1.2, DTLS).
    size_t explicit_iv_size() const;
    void protect_with_version(shared_string& out, int content_type, const shared_string& data,
                              uint8_t version_major, uint8_t version_minor);
    // Unprotects work_[13 .. 13 + n) in place; false after a failure (logged,
    // alert sent). Sets plain and plain_n to the record's data.
    bool unprotect(int content_type, uint8_t version_major, uint8_t version_minor, size_t n,
                   const uint8_t*& plain, size_t& plain_n);
    // MAC of the 13 header bytes and the n data bytes behind them.
    void compute_mac(int direction, const uint8_t* header_and_data, size_t n, uint8_t* out) const;
    void change_cipher_spec_received(const shared_string& data);
    // A record the layer cannot take: one line at level 5 (format with one
    // number, or two when b is not negative); on TLS the connection fails
    // with the alert, on DTLS the record is only dropped (anyone can send a
    // datagram, RFC 6347, 4.1.2.7).
    void refuse_record(int alert, const char* format, int a, int b = -1);
    void application_data_received(const uint8_t* data, size_t n);
    void log_text(int level, const shared_string& text) const;

    // MAC keys of the SHA-1 suites with their pads already hashed.
    hmac_sha1_key read_mac_key_;
    hmac_sha1_key write_mac_key_;
    uint8_t own_change_cipher_spec_sent_ = 0;
    // Scratch space of the record layer.
    std::vector<uint8_t> work_;
};

// The SHA-256 fingerprint of DER data: 32 upper-case hex pairs joined by
// colons, 95 characters.
shared_string dtls_fingerprint(const shared_string& der);

// The handshake message layer reached from the record layer, and the
// connection's owners: see crypto/tls/neighbours.h.

} // namespace pbx
