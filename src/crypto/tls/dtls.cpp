// DTLS on top of the TLS engine: start, datagram input with its epoch
// check, the handshake message layer with fragments placed by offset, the
// flight and its transmission in epochs, Hello Verify Request, the
// DTLS-SRTP key export and the certificate fingerprint.
//
// Records follow RFC 6347, 4.1.2.7: only records of the current read epoch
// are unprotected; records of another epoch and records that fail their
// MAC or padding check are dropped silently. Fatal alerts remain for
// failures of the handshake itself.
#include "core/format_text.h"
#include "core/text_utils.h"
#include "crypto/certificate_store.h"
#include "crypto/hash.h"
#include "crypto/tls/handshake.h"
#include "crypto/tls/tls_connection.h"

#include <algorithm>

namespace pbx {

namespace {

// Largest handshake fragment of the own flights, and the most fragments
// sent of one message.
constexpr int dtls_fragment_size = 1400;
constexpr int dtls_max_fragments = 20;
constexpr int dtls_record_header = 13;
constexpr int dtls_handshake_header = 12;

int number_at(const shared_string& s, int pos, int width)
{
    int v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | uint8_t(s.at(pos + i));
    return v;
}

// The 12-byte DTLS handshake header.
shared_string handshake_header(int type, int length, int message_seq, int offset, int fragment_length)
{
    shared_string h = uint_to_bytes(uint32_t(type), 1);
    h.append(uint_to_bytes(uint32_t(length), 3));
    h.append(uint_to_bytes(uint32_t(message_seq), 2));
    h.append(uint_to_bytes(uint32_t(offset), 3));
    h.append(uint_to_bytes(uint32_t(fragment_length), 3));
    return h;
}

bool hello_type(int type)
{
    return type == tls_client_hello || type == tls_server_hello || type == tls_hello_verify_request;
}

} // namespace

shared_string dtls_fingerprint(const shared_string& der)
{
    static const char digits[] = "0123456789ABCDEF";
    const shared_string digest = sha256(der);
    shared_string out;
    for (int i = 0; i < digest.length(); ++i) {
        if (i > 0)
            out.append(':');
        const uint8_t b = uint8_t(digest.at(i));
        out.append(digits[b >> 4]);
        out.append(digits[b & 15]);
    }
    return out;
}

void tls_connection::clear_dtls_exchange()
{
    write_epoch = 0;
    write_sequence = 0;
    other_epoch_sequence = 0;
    read_epoch = 0;
    next_message_sequence = 0;
    flight_entry_count = 0;
    last_message_sequence = -1;
    reassembly.clear();
    reassembly_covered.clear();
    reassembly_missing = 0;
    flight.clear();
    retransmit_interval = 1;
}

void tls_connection::start_dtls(bool client)
{
    is_dtls = 1;
    dtls_started = 1;
    clear_dtls_exchange();
    write_sequence_number = 0;
    flight_ready = 1;
    // The peer is known by the fingerprint of its SDP, not by a chain.
    verify_peer = 0;
    if (client) {
        security.role = tls_role_client;
        send_client_hello();
    } else {
        security.role = tls_role_server;
    }
}

// ---- datagram input ----

void tls_connection::decrypt_datagram(shared_string& out, const shared_string& datagram)
{
    is_dtls = 1;
    out.clear();
    if (failed)
        return;
    // One datagram holds whole records; what does not parse is dropped.
    int pos = 0;
    const int n = datagram.length();
    while (!failed && n - pos >= dtls_record_header) {
        const int content_type = uint8_t(datagram.at(pos));
        shared_string record_version = datagram.substr(pos + 1, 2);
        const int epoch = number_at(datagram, pos + 3, 2);
        uint64_t sequence = 0;
        for (int i = 0; i < 8; ++i)
            sequence = sequence << 8 | uint8_t(datagram.at(pos + 3 + i));
        const int length = number_at(datagram, pos + 11, 2);
        if (n - pos - dtls_record_header < length)
            break;
        shared_string fragment = datagram.substr(pos + dtls_record_header, length);
        pos += dtls_record_header + length;

        const bool handshake_kind = content_type == tls_content_change_cipher_spec ||
                                    content_type == tls_content_alert || content_type == tls_content_handshake;
        if (handshake_complete && handshake_kind) {
            // The peer's last flight again (or a late alert): it never got
            // the own last flight, which the server then sends once more.
            if (content_type == tls_content_handshake && security.role == tls_role_server && !flight.empty())
                flight_ready = 1;
            continue;
        }
        if (epoch != read_epoch) {
            log(8, "DTLS record of another epoch dropped");
            continue;
        }
        // The peer's Change Cipher Spec counts only where its keys can
        // follow; an early (reordered) one waits for the retransmission.
        if (content_type == tls_content_change_cipher_spec && handshake_state != tls_expect_finished) {
            log(8, "Early Change Cipher Spec dropped");
            continue;
        }
        // Application data only under the keys of a completed handshake.
        if (content_type == tls_content_application_data && !handshake_complete)
            continue;
        read_sequence_number = sequence;
        const uint8_t was_active = read_cipher_active;
        read_records(content_type, record_version, fragment);
        if (!was_active && read_cipher_active)
            read_epoch = 1;
    }
    out = received_application_data;
    received_application_data.clear();
}

// ---- message layer ----

void tls_connection::receive_dtls_handshake(const shared_string& data)
{
    // Fragments never span records: what is left of a record that does not
    // parse is dropped with it.
    shared_string in = data;
    while (!failed && in.length() >= dtls_handshake_header) {
        const int type = uint8_t(in.at(0));
        const int length = number_at(in, 1, 3);
        const int message_seq = number_at(in, 4, 2);
        const int offset = number_at(in, 6, 3);
        const int fragment_length = number_at(in, 9, 3);
        if (in.length() - dtls_handshake_header < fragment_length)
            return;
        shared_string fragment = in.substr(dtls_handshake_header, fragment_length);
        in = in.substr_from(dtls_handshake_header + fragment_length);

        if (length > tls_max_handshake_length(type) || offset + fragment_length > length) {
            log(6, "DTLS fragment outside its message dropped");
            continue;
        }
        const bool first = last_message_sequence < 0;
        const bool current = message_seq == last_message_sequence;
        const bool next = message_seq == last_message_sequence + 1 && reassembly_missing == 0;
        if (first ? !hello_type(type) : !(current || next)) {
            // An old message again: the peer missed the own flight.
            if (!first && message_seq < last_message_sequence && !flight.empty())
                flight_ready = 1;
            continue;
        }
        if (first || next) {
            reassembly = handshake_header(type, length, message_seq, 0, length);
            reassembly.extend(length);
            reassembly_covered.assign(size_t(length), 0);
            reassembly_missing = length;
            last_message_sequence = message_seq;
            if (length == 0) {
                reassembly_missing = -1; // complete, dispatch below
            }
        } else if (reassembly_missing == 0 || type != uint8_t(reassembly.at(0)) ||
                   length != number_at(reassembly, 1, 3)) {
            // A repetition of a complete message, or a fragment that does
            // not fit the message being reassembled.
            if (reassembly_missing == 0 && !flight.empty())
                flight_ready = 1;
            continue;
        }
        char* at = reassembly.extend(0) + dtls_handshake_header;
        for (int i = 0; i < fragment_length; ++i) {
            at[offset + i] = fragment.at(i);
            if (!reassembly_covered[size_t(offset + i)]) {
                reassembly_covered[size_t(offset + i)] = 1;
                --reassembly_missing;
            }
        }
        if (reassembly_missing > 0)
            continue;
        reassembly_missing = 0;
        shared_string message = reassembly;
        shared_string body = message.substr_from(dtls_handshake_header);
        if (type == tls_hello_verify_request) {
            receive_hello_verify_request(body);
            continue;
        }
        const int state_before = handshake_state;
        if (!handle_handshake_message(type, message, body))
            return;
        // The server's first flight is complete once its Client Hello has
        // been answered: it leaves now rather than with the timer.
        if (type == tls_client_hello && state_before == tls_expect_hello && !flight.empty())
            flight_ready = 1;
    }
}

void tls_connection::receive_hello_verify_request(const shared_string& body)
{
    log_data("Receive Hello Verify Request", body);
    if (security.role != tls_role_client || handshake_state != tls_expect_hello)
        return;
    tls_reader reader(body);
    const int v = reader.read_number(2);
    if (v <= 768) {
        log(3, "Version not supported");
        send_alert(tls_alert_protocol_version, tls_alert_fatal);
        return;
    }
    cookie = reader.read_vector8();
    transcript.clear();
    send_client_hello();
}

void tls_connection::send_dtls_handshake(int type, const shared_string& body)
{
    const int length = body.length();
    const int message_seq = next_message_sequence++;
    transcript.append(handshake_header(type, length, message_seq, 0, length));
    transcript.append(body);
    int offset = 0;
    for (int count = 0; count < dtls_max_fragments; ++count) {
        const int n = std::min(dtls_fragment_size, length - offset);
        tls_flight_entry& entry = flight[flight_entry_count++];
        entry.message = handshake_header(type, length, message_seq, offset, n);
        entry.message.append(body.substr(offset, n));
        entry.content_type = tls_content_handshake;
        entry.handshake_type = type;
        offset += n;
        if (offset >= length)
            break;
    }
}

// ---- flight transmission ----

void tls_connection::dtls_retransmit(std::map<int, shared_string>& out)
{
    out.clear();
    auto switch_epoch = [this](uint16_t epoch) {
        write_epoch = epoch;
        std::swap(write_sequence, other_epoch_sequence);
        write_sequence_number = uint64_t(write_epoch) << 48 | write_sequence;
    };
    int index = 0;
    for (auto it = flight.begin(); it != flight.end();) {
        const tls_flight_entry& entry = it->second;
        const bool finished = entry.handshake_type == tls_finished;
        if (finished && !write_cipher_active) {
            write_cipher_active = 1;
            if (write_epoch == 0)
                switch_epoch(1);
        } else if (!finished && write_cipher_active &&
                   (entry.content_type == tls_content_change_cipher_spec ||
                    entry.content_type == tls_content_handshake)) {
            write_cipher_active = 0;
            switch_epoch(0);
        }
        shared_string record;
        protect_records(record, entry.content_type, entry.message);
        out[index++] = record;
        if (entry.content_type == tls_content_alert || entry.content_type == tls_content_application_data)
            it = flight.erase(it);
        else
            ++it;
    }
}

// ---- keys and fingerprints ----

void tls_connection::export_srtp_keys()
{
    srtp_keying_material = prf(security.master_secret, "EXTRACTOR-dtls_srtp",
                               shared_string::concat(security.client_random, security.server_random), 60);
    srtp_keys_ready = 1;
    flight_ready = 1;
    log(8, "DTLS-SRTP keys exported");
}

void tls_connection::set_fingerprint()
{
    is_dtls = 1;
    certificate_record own;
    certificate_store_find(own, shared_string("domain"), domain, true);
    shared_string chain;
    for (const shared_string& der : own.chain)
        chain.append(der);
    fingerprint = dtls_fingerprint(chain);
}

shared_string tls_connection::peer_certificate() const
{
    if (security.role == tls_role_server)
        return client_certificate_leaf;
    return certificate.chain.empty() ? shared_string() : certificate.chain[0];
}

shared_string tls_connection::peer_fingerprint() const
{
    const shared_string der = peer_certificate();
    return der.empty() ? shared_string() : dtls_fingerprint(der);
}

} // namespace pbx
