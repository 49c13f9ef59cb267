// The record layer of tls_connection: framing of the stream, protection and
// unprotection of records, alerts and the TLS log lines.
#include "crypto/tls/tls_connection.h"

#include "core/byte_order.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "plat/secure_random.h"
#include "crypto/crypto_string.h"
#include "crypto/hash.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/neighbours.h"

#include <algorithm>
#include <cstring>

namespace pbx {

using crypto_string::bytes_of;

namespace {

// Room in front of record data for the 13 bytes the MAC covers before it
// (sequence number, type, version, length).
constexpr size_t mac_header_size = 13;
constexpr uint64_t dtls_sequence_mask = (uint64_t(1) << 48) - 1;

// Room for n more bytes at the end of s; the address of the first of them.
uint8_t* append_room(shared_string& s, size_t n)
{
    int old = s.length();
    return reinterpret_cast<uint8_t*>(s.extend(int(n))) + old;
}

// Masks for constant-time decisions: all ones when the condition holds.
uint64_t mask_le(uint64_t a, uint64_t b) { return 0 - uint64_t(a <= b); }
uint64_t select(uint64_t mask, uint64_t a, uint64_t b) { return (mask & a) | (~mask & b); }

// Compression-function calls of the inner hash of an HMAC (64-byte blocks,
// 8-byte length field) over the 13 header bytes and n bytes of data, the
// key block included.
size_t inner_blocks(size_t n) { return (64 + mac_header_size + n + 9 + 63) / 64; }

// Runs the hash of the MAC kind over count blocks of nothing in particular,
// so that a record's MAC costs the same whatever its padding length.
void extra_compressions(int mac_kind, size_t count)
{
    static const uint8_t block[64] = {};
    switch (mac_kind) {
    case tls_mac_md5: {
        md5_context c;
        for (size_t i = 0; i < count; ++i)
            c.update(block, 64);
        break;
    }
    case tls_mac_sha1: {
        sha1_context c;
        for (size_t i = 0; i < count; ++i)
            c.update(block, 64);
        break;
    }
    case tls_mac_sha256: {
        sha256_context c;
        for (size_t i = 0; i < count; ++i)
            c.update(block, 64);
        break;
    }
    default: break;
    }
}

// Explicit IV blocks come from the kernel's generator, drawn for many
// records at once (one system call per 64 records of a thread).
void random_iv(uint8_t* out)
{
    thread_local uint8_t pool[1024];
    thread_local size_t used = sizeof pool;
    if (used == sizeof pool) {
        plat::random_fill(pool, sizeof pool);
        used = 0;
    }
    std::memcpy(out, pool + used, 16);
    std::memset(pool + used, 0, 16);
    used += 16;
}

const char* alert_description_text(int d)
{
    switch (d) {
    case 0: return "Close notify (0)";
    case 10: return "Unexpected message (10)";
    case 20: return "Bad record MAC (20)";
    case 21: return "Decryption failed (21)";
    case 22: return "Record overflow (22)";
    case 30: return "Decompression failure (30)";
    case 40: return "Handshake failure (40)";
    case 41: return "No certificate (41)";
    case 42: return "Bad certificate (42)";
    case 43: return "Unsupported certificate (43)";
    case 44: return "Certificate revoked (44)";
    case 45: return "Certificate expired (45)";
    case 46: return "Certificate unknown (46)";
    case 47: return "Illegal parameter (47)";
    case 48: return "Unknown CA (48)";
    case 49: return "Access denied (49)";
    case 50: return "Decode error (50)";
    case 51: return "Decrypt error (51)";
    case 60: return "Export restriction (60)";
    case 70: return "Protocol version (70)";
    case 71: return "Insufficient security (71)";
    case 80: return "Internal error (80)";
    case 90: return "User canceled (90)";
    case 100: return "No renegotiation (100)";
    case 110: return "Unsupported extension (110)";
    default: return nullptr;
    }
}

} // namespace

tls_connection::tls_connection() = default;

tls_connection::~tls_connection() { retransmit_timer.clear(); }

void tls_connection::reset()
{
    is_dtls = 0;
    dtls_started = 0;
    srtp_keys_ready = 0;
    clear_dtls_exchange();
    srtp_profile.clear();
    srtp_mki.clear();
    flight_ready = 0;

    input.clear();
    pending_application_data.clear();
    output.clear();
    received_application_data.clear();

    certificate_record fresh;
    certificate.move_assign(fresh);
    rsa_private_key = rsa_key();
    rc4_read = rc4();
    rc4_write = rc4();
    aes_read = aes_key();
    aes_write = aes_key();
    security = tls_security_parameters();
    read_mac_key_ = hmac_sha1_key();
    write_mac_key_ = hmac_sha1_key();
    write_sequence_number = 0;
    read_sequence_number = 0;

    version.clear();
    offered_version.clear();
    handshake_input.clear();
    session_id.clear();
    cookie.clear();
    log_prefix.clear();
    client_certificate_name.clear();
    matched_name.clear();

    verify_peer = 1;
    use_session_cache = 0;
    finished_pending = 1;
    handshake_complete = 0;
    read_cipher_active = 0;
    write_cipher_active = 0;
    failed = 0;
    own_change_cipher_spec_sent_ = 0;

    certificate_request.clear();
    domain.clear();
    server_name.clear();
    alternative_name.clear();
    server_address.clear();
    domain_id = 0;
    alert_received = 0;
    closed = 0;
    cipher_suite.clear();
    transcript.clear();
    unusable_certificate.clear();

    handshake_state = 0;
    offered_suites.clear();
    client_hello_version.clear();
    peer_renegotiation_info = 0;
    request_client_certificate = 0;
    client_certificate_leaf.clear();
    client_certificate_pending_name.clear();
}

bool tls_connection::is_tls11() const { return version.length() == 2 && version.at(0) == 3 && version.at(1) == 2; }

bool tls_connection::is_tls12() const
{
    if (version.length() != 2)
        return false;
    uint8_t major = uint8_t(version.at(0)), minor = uint8_t(version.at(1));
    return (major == 3 && minor == 3) || (is_dtls && major == 254 && minor == 253);
}

// ---- stream input ----

void tls_connection::decrypt(shared_string& out, const shared_string& received)
{
    // A failed connection reads nothing more, so it keeps nothing either.
    if (failed) {
        input.clear();
        out.clear();
        return;
    }
    input.append(received);
    const int available = input.length();
    int pos = 0;
    // Each field of a record header is checked as soon as it has arrived, so
    // that bytes which are no TLS (a plain HTTP request, an SSLv2 hello) are
    // refused at once instead of waiting for a length they never fill.
    while (!failed && available - pos >= 1) {
        const int content_type = uint8_t(input.at(pos));
        if (content_type < tls_content_change_cipher_spec || content_type > tls_content_application_data) {
            refuse_record(tls_alert_unexpected_message, "Received unknown type %d on record layer", content_type);
            break;
        }
        if (available - pos < 3)
            break;
        const int major = uint8_t(input.at(pos + 1));
        if (major != 3) {
            refuse_record(tls_alert_unexpected_message, "Received record version %d.%d on record layer", major,
                          uint8_t(input.at(pos + 2)));
            break;
        }
        if (available - pos < 5)
            break;
        const int length = uint8_t(input.at(pos + 3)) << 8 | uint8_t(input.at(pos + 4));
        const int limit = read_cipher_active ? tls_max_fragment + tls_max_expansion : tls_max_fragment;
        if (length > limit) {
            refuse_record(tls_alert_record_overflow, "Received record of %d bytes on record layer", length);
            break;
        }
        if (available - pos < length + 5) {
            // A plain record that begins a handshake message: the message's
            // header is checked before the rest of the record is waited for.
            if (content_type == tls_content_handshake && !read_cipher_active && handshake_input.empty() &&
                !tls_neighbours.receive_handshake && length >= 4 && available - pos >= 9) {
                const int message_length = uint8_t(input.at(pos + 6)) << 16 | uint8_t(input.at(pos + 7)) << 8 |
                                           uint8_t(input.at(pos + 8));
                handshake_length_allowed(uint8_t(input.at(pos + 5)), message_length);
            }
            break;
        }
        shared_string record_version = input.substr(pos + 1, 2);
        shared_string fragment = input.substr(pos + 5, length);
        pos += length + 5;
        read_records(content_type, record_version, fragment);
    }
    if (failed)
        input.clear(); // the rest is never read
    else if (pos > 0)
        input = input.substr_from(pos);
    out = received_application_data;
    received_application_data.clear();
}

void tls_connection::refuse_record(int alert, const char* format, int a, int b)
{
    if (log_on(5)) {
        shared_string text;
        if (b < 0)
            format_text(text, format, 1, format_arg_int(a));
        else
            format_text(text, format, 2, format_arg_int(a), format_arg_int(b));
        log(5, text);
    }
    if (!is_dtls)
        send_alert(alert, tls_alert_fatal);
}

void tls_connection::read_records(int content_type, const shared_string& record_version,
                                  const shared_string& fragment)
{
    const uint8_t major = uint8_t(record_version.at(0)), minor = uint8_t(record_version.at(1));
    const uint8_t* data = bytes_of(fragment);
    size_t n = size_t(fragment.length());
    if (read_cipher_active) {
        work_.resize(mac_header_size + n);
        if (n > 0)
            std::memcpy(work_.data() + mac_header_size, data, n);
        if (!unprotect(content_type, major, minor, n, data, n))
            return;
    }
    if (n > size_t(tls_max_fragment)) {
        refuse_record(tls_alert_record_overflow, "Received record of %d bytes on record layer", int(n));
        return;
    }
    switch (content_type) {
    case tls_content_change_cipher_spec:
        change_cipher_spec_received(crypto_string::copy_of(data, n));
        break;
    case tls_content_alert: receive_alert(crypto_string::copy_of(data, n)); break;
    case tls_content_handshake: {
        shared_string body = read_cipher_active ? crypto_string::copy_of(data, n) : fragment;
        auto handler = is_dtls ? tls_neighbours.receive_dtls_handshake : tls_neighbours.receive_handshake;
        if (handler)
            handler(*this, body);
        else if (!is_dtls)
            receive_handshake(body);
        else
            receive_dtls_handshake(body);
        break;
    }
    case tls_content_application_data: application_data_received(data, n); break;
    default:
        refuse_record(tls_alert_unexpected_message, "Received unknown type %d on record layer", content_type);
        break;
    }
}

bool tls_connection::unprotect(int content_type, uint8_t major, uint8_t minor, size_t n, const uint8_t*& plain,
                               size_t& plain_n)
{
    uint8_t* d = work_.data() + mac_header_size;
    const int cipher = security.cipher_kind;
    const bool block = security.block_cipher != 0;
    const size_t mac_len = size_t(mac_size(security.mac_kind));
    auto refuse = [this](const char* text) {
        log(3, text);
        // A datagram that fails its check is dropped without a word: on
        // DTLS anyone can send one (RFC 6347, 4.1.2.7).
        if (!is_dtls)
            send_alert(tls_alert_bad_record_mac, tls_alert_fatal);
        return false;
    };

    if (cipher == tls_cipher_rc4_128) {
        rc4_read.process(d, n, d);
    } else if (block) {
        // Whole blocks only, and on TLS 1.1 and later the explicit IV block.
        const size_t iv = explicit_iv_size();
        if (n % 16 != 0)
            return refuse("Bad Record Mac Padding");
        if (n < iv)
            return refuse("Bad Record Mac Size");
        aes_read.decrypt(d, n, d);
        d += iv;
        n -= iv;
    } else {
        // A suite without protection never gets the read direction active.
        return refuse("Bad Record Mac");
    }

    // Padding and MAC are checked without branches on secret bytes, and the
    // MAC always costs as many hash blocks as it would with no padding
    // (the Lucky Thirteen countermeasure). The verdict waits until the end.
    uint64_t padding_ok = ~uint64_t(0);
    size_t padding = 0;
    if (block && n > 0) {
        const uint64_t p = d[n - 1];
        padding_ok = mask_le(p + 1, n);
        const size_t checked = std::min<size_t>(n, 256);
        for (size_t i = 0; i < checked; ++i) {
            const uint64_t in_padding = mask_le(i + 1, p + 1);
            const uint64_t differs = 0 - uint64_t((d[n - 1 - i] ^ uint8_t(p)) != 0);
            padding_ok &= ~(in_padding & differs);
        }
        padding = size_t(select(padding_ok, p + 1, 1));
    }
    if (mac_len == 0) {
        if (!padding_ok)
            return refuse("Bad Record Mac Padding");
        plain = d;
        plain_n = n - padding;
        return true;
    }
    const size_t least = block ? 1 : 0;
    if (n < least + mac_len) {
        // Too short to hold a MAC whatever the padding says: the record's
        // length alone shows it, so nothing here needs to be hidden.
        ++read_sequence_number;
        return refuse(padding_ok ? "Bad Record Mac Size" : "Bad Record Mac Padding");
    }
    const size_t longest = n - least - mac_len; // data length with no padding
    const uint64_t size_ok = mask_le(padding + mac_len, n);
    const size_t data_len = size_t(select(padding_ok & size_ok, n - padding - mac_len, longest));

    uint8_t* header = d - mac_header_size;
    store_be64(header, read_sequence_number);
    ++read_sequence_number;
    header[8] = uint8_t(content_type);
    header[9] = major;
    header[10] = minor;
    store_be16(header + 11, uint32_t(data_len));
    uint8_t expected[32];
    compute_mac(0, header, data_len, expected);
    extra_compressions(security.mac_kind, inner_blocks(longest) - inner_blocks(data_len));
    const bool mac_ok = ct_equals(expected, d + data_len, mac_len);

    if (!padding_ok)
        return refuse("Bad Record Mac Padding");
    if (!size_ok)
        return refuse("Bad Record Mac Size");
    if (!mac_ok)
        return refuse("Bad Record Mac");
    plain = d;
    plain_n = data_len;
    return true;
}

void tls_connection::compute_mac(int direction, const uint8_t* header_and_data, size_t n, uint8_t* out) const
{
    const size_t total = mac_header_size + n;
    if (security.mac_kind == tls_mac_sha1) {
        (direction ? write_mac_key_ : read_mac_key_).mac(header_and_data, total, nullptr, 0, out);
        return;
    }
    const shared_string& secret =
        (direction ^ 1) == security.role ? security.server_mac_secret : security.client_mac_secret;
    if (security.mac_kind == tls_mac_md5)
        hmac_md5(bytes_of(secret), size_t(secret.length()), header_and_data, total, out);
    else if (security.mac_kind == tls_mac_sha256)
        hmac_sha256(bytes_of(secret), size_t(secret.length()), header_and_data, total, out);
}

shared_string tls_connection::record_mac(int direction, int content_type, const shared_string& record_version,
                                         const shared_string& sequence, const shared_string& data) const
{
    const int mac_len = mac_size(security.mac_kind);
    if (mac_len == 0)
        return shared_string();
    std::vector<uint8_t> buffer(mac_header_size + size_t(data.length()));
    for (int i = 0; i < 8; ++i)
        buffer[size_t(i)] = uint8_t(sequence.at(i));
    buffer[8] = uint8_t(content_type);
    buffer[9] = uint8_t(record_version.at(0));
    buffer[10] = uint8_t(record_version.at(1));
    store_be16(buffer.data() + 11, uint32_t(data.length()));
    if (!data.empty())
        std::memcpy(buffer.data() + mac_header_size, bytes_of(data), size_t(data.length()));
    // The precomputed SHA-1 keys hold the own and the peer's secret; the
    // others are taken from the security parameters by direction.
    const shared_string& secret =
        (direction ^ 1) == security.role ? security.server_mac_secret : security.client_mac_secret;
    uint8_t out[32];
    if (security.mac_kind == tls_mac_sha1)
        hmac_sha1(bytes_of(secret), size_t(secret.length()), buffer.data(), buffer.size(), out);
    else
        compute_mac(direction, buffer.data(), size_t(data.length()), out);
    return crypto_string::copy_of(out, size_t(mac_len));
}

// ---- dispatch of received records ----

void tls_connection::change_cipher_spec_received(const shared_string& data)
{
    log_data("Receive Change Cipher Spec", data);
    if (security.master_secret.empty()) {
        log(3, "Cannot change chipher spec without master secret");
        send_alert(tls_alert_unexpected_message, tls_alert_fatal);
        return;
    }
    if (security.cipher_kind == tls_cipher_none) {
        if (own_change_cipher_spec_sent_) {
            // The own side never installed keys (or refused the suite): the
            // peer's records would arrive unprotected.
            if (!failed) {
                log(3, "Change Cipher Spec without record keys");
                send_alert(tls_alert_unexpected_message, tls_alert_fatal);
            }
            return;
        }
        // A full handshake: the keys of both directions are installed now,
        // but the own Change Cipher Spec waits until the peer's Finished has
        // been verified (the handshake layer sends it with the own Finished).
        if (!change_cipher_spec())
            return;
    }
    read_cipher_active = 1;
}

void tls_connection::application_data_received(const uint8_t* data, size_t n)
{
    // Only records protected under keys of a completed handshake count as
    // the peer's data; anything earlier could have been injected.
    if (!read_cipher_active || !handshake_complete) {
        log(3, "Application data before the handshake completed");
        send_alert(tls_alert_unexpected_message, tls_alert_fatal);
        return;
    }
    if (n > 0)
        std::memcpy(append_room(received_application_data, n), data, n);
}

// ---- alerts ----

void tls_connection::receive_alert(const shared_string& fragment)
{
    if (fragment.length() < 2)
        return;
    const int level = uint8_t(fragment.at(0));
    const int description = uint8_t(fragment.at(1));
    if (level == tls_alert_warning && description == tls_alert_close_notify) {
        log(8, "Received closure alert");
        if (!closed)
            send_alert(tls_alert_close_notify, tls_alert_warning);
        return;
    }
    alert_received = 1;
    // Only a warning that the peer declines a renegotiation lets the
    // connection go on; after any other alert nothing more is read, and
    // nothing is sent, not even an answer.
    if (level != tls_alert_warning || description != tls_alert_no_renegotiation)
        failed = 1;
    const int line_level = description == tls_alert_close_notify ? 8 : 5;
    if (!log_on(line_level))
        return;
    shared_string level_text, description_text, text;
    if (level == tls_alert_warning)
        level_text = "Warning (1)";
    else if (level == tls_alert_fatal)
        level_text = "Fatal (2)";
    else
        format_text(level_text, "Unknown level (%d)", 1, format_arg_int(level));
    if (const char* known = alert_description_text(description))
        description_text = known;
    else
        format_text(description_text, "Unknown (%d)", 1, format_arg_int(description));
    log(line_level,
        format_text(text, "Alert %s: %s", 2, format_arg_string(level_text), format_arg_string(description_text)));
}

void tls_connection::send_alert(int description, int level)
{
    const char alert_bytes[2] = {char(level), char(description)};
    shared_string alert(alert_bytes, 2);
    log_data("Send Alert", alert);
    if (is_dtls) {
        tls_flight_entry& entry = flight[flight_entry_count++];
        entry.message = alert;
        entry.content_type = tls_content_alert;
    } else {
        // Before the first hello there is no version in force: 3,3.
        const bool known = version.length() == 2;
        shared_string unused;
        protect_with_version(unused, tls_content_alert, alert, known ? uint8_t(version.at(0)) : 3,
                             known ? uint8_t(version.at(1)) : 3);
    }
    if (description != tls_alert_close_notify || level != tls_alert_warning)
        failed = 1;
    else
        closed = 1;
}

void tls_connection::send_change_cipher_spec()
{
    own_change_cipher_spec_sent_ = 1;
    const shared_string message("\x01", 1);
    log(9, "Send Change Cipher Spec");
    if (is_dtls) {
        // Leaves with the flight; the write direction changes there.
        tls_flight_entry& entry = flight[flight_entry_count++];
        entry.message = message;
        entry.content_type = tls_content_change_cipher_spec;
        return;
    }
    shared_string unused;
    protect_records(unused, tls_content_change_cipher_spec, message);
    write_cipher_active = 1;
}

// ---- record protection ----

size_t tls_connection::explicit_iv_size() const
{
    return security.block_cipher && (is_dtls || is_tls11() || is_tls12()) ? 16 : 0;
}

size_t tls_connection::protected_length(size_t n) const
{
    if (!write_cipher_active)
        return n;
    const size_t mac_len = size_t(mac_size(security.mac_kind));
    if (!security.block_cipher)
        return n + mac_len;
    const size_t block = size_t(security.block_size);
    const size_t iv = explicit_iv_size();
    const size_t m = n + mac_len;
    const size_t p = (m + 1) % block;
    const size_t e = p != 0 ? block - p : 0;
    return iv + m + e + 1;
}

void tls_connection::protect_records(shared_string& out, int content_type, const shared_string& data)
{
    protect_with_version(out, content_type, data, uint8_t(version.at(0)), uint8_t(version.at(1)));
}

void tls_connection::protect_with_version(shared_string& out, int content_type, const shared_string& data,
                                          uint8_t major, uint8_t minor)
{
    const uint8_t* p = bytes_of(data);
    const size_t total = size_t(data.length());
    if (is_dtls) {
        if (total == 0)
            return;
        const size_t n = std::min<size_t>(total, tls_max_fragment);
        shared_string record;
        uint8_t* at = append_room(record, 13 + protected_length(n));
        protect_one(at, content_type, p, n, major, minor);
        out = record;
        return;
    }
    for (size_t pos = 0; pos < total; pos += tls_max_fragment) {
        const size_t n = std::min<size_t>(total - pos, tls_max_fragment);
        uint8_t* at = append_room(output, 5 + protected_length(n));
        protect_one(at, content_type, p + pos, n, major, minor);
    }
}

void tls_connection::protect_one(uint8_t* at, int content_type, const uint8_t* data, size_t n, uint8_t major,
                                 uint8_t minor)
{
    const size_t body = protected_length(n);
    at[0] = uint8_t(content_type);
    at[1] = major;
    at[2] = minor;
    if (is_dtls) {
        store_be64(at + 3, write_sequence_number);
        at += 11;
    } else {
        at += 3;
    }
    store_be16(at, uint32_t(body));
    uint8_t* out = at + 2;

    if (!write_cipher_active) {
        if (n > 0)
            std::memcpy(out, data, n);
    } else {
        // Data, MAC and padding are put together behind room for the MAC
        // header, then enciphered into the record.
        const size_t mac_len = size_t(mac_size(security.mac_kind));
        const bool block = security.block_cipher != 0;
        const size_t iv = block ? explicit_iv_size() : 0;
        const size_t plain_len = body - iv;
        work_.resize(mac_header_size + plain_len);
        uint8_t* header = work_.data();
        uint8_t* plain = header + mac_header_size;
        if (n > 0)
            std::memcpy(plain, data, n);
        if (mac_len > 0) {
            store_be64(header, write_sequence_number);
            header[8] = uint8_t(content_type);
            header[9] = major;
            header[10] = minor;
            store_be16(header + 11, uint32_t(n));
            compute_mac(1, header, n, plain + n);
        }
        if (block) {
            const size_t e = plain_len - n - mac_len - 1;
            std::memset(plain + n + mac_len, int(e), e + 1);
        }
        if (!is_dtls)
            ++write_sequence_number;
        if (security.cipher_kind == tls_cipher_rc4_128) {
            rc4_write.process(plain, plain_len, out);
        } else {
            if (iv > 0) {
                uint8_t random[16];
                random_iv(random);
                aes_write.encrypt(random, iv, out);
            }
            aes_write.encrypt(plain, plain_len, out + iv);
        }
    }
    if (is_dtls) {
        write_sequence = (write_sequence + 1) & dtls_sequence_mask;
        write_sequence_number = uint64_t(write_epoch) << 48 | write_sequence;
    }
}

void tls_connection::encrypt(shared_string& out, const shared_string& data)
{
    pending_application_data.append(data);
    if (!pending_application_data.empty() && handshake_complete && write_cipher_active &&
        security.cipher_kind != tls_cipher_none && !failed && !is_dtls) {
        shared_string unused;
        protect_records(unused, tls_content_application_data, pending_application_data);
        pending_application_data.clear();
    }
    out = output;
    output.clear();
}

// ---- log lines ----

bool tls_connection::log_on(int level) const
{
    return log_enabled(log_category_tls, level) ||
           (domain_id > 0 && logging_on.load(std::memory_order_relaxed) &&
            log_domain_enabled(domain_id, log_category_tls, level));
}

void tls_connection::log_text(int level, const shared_string& text) const
{
    shared_string line;
    if (session_id.empty()) {
        format_text(line, "%s%s", 2, format_arg_string(log_prefix), format_arg_string(text));
    } else {
        // The first four bytes tag the connection; the rest stays out.
        static const char digits[] = "0123456789abcdef";
        char tag[8];
        for (int i = 0; i < 4; ++i) {
            uint8_t b = uint8_t(session_id.at(i));
            tag[2 * i] = digits[b >> 4];
            tag[2 * i + 1] = digits[b & 15];
        }
        const int tag_len = 2 * std::min(4, session_id.length());
        shared_string tag_text(tag, tag_len);
        format_text(line, "%s[%s] %s", 3, format_arg_string(log_prefix), format_arg_string(tag_text),
                    format_arg_string(text));
    }
    if (log_enabled(log_category_tls, level))
        log_add_message_global(domain_id, line, shared_string(), log_category_tls, level);
    if (domain_id > 0 && log_domain_enabled(domain_id, log_category_tls, level))
        log_add_message_domain(domain_id, line, shared_string(), log_category_tls, level);
}

void tls_connection::log(int level, const shared_string& text) const
{
    if (log_on(level))
        log_text(level, text);
}

void tls_connection::log(int level, const char* text) const
{
    if (log_on(level))
        log_text(level, shared_string(text));
}

void tls_connection::log_version(int level, const char* format, const shared_string& version_bytes) const
{
    if (!log_on(level))
        return;
    shared_string text;
    log_text(level, format_text(text, format, 2, format_arg_int(uint8_t(version_bytes.at(0))),
                                format_arg_int(uint8_t(version_bytes.at(1)))));
}

void tls_connection::log_data(const char* text, const shared_string& data) const
{
    if (!log_on(9))
        return;
    shared_string excerpt, line;
    if (data.length() <= 8)
        format_text(excerpt, "%x", 1, format_arg_string(data));
    else
        format_text(excerpt, "%x..%x", 2, format_arg_string(data.left(4)), format_arg_string(data.right(4)));
    format_text(line, "%s(%s)", 2, format_arg_text(text), format_arg_string(excerpt));
    log_text(9, line);
}

} // namespace pbx
