// The secrets of tls_connection: master secret and key log, key block and
// the installation of the record keys, Finished verify data.
//
// No secret byte reaches a log line: the lines name what was derived and
// how long it is. The key log file (setting key_log_file) is the way to
// look at a session's keys.
#include "crypto/tls/tls_connection.h"

#include "core/files.h"
#include "core/format_text.h"
#include "crypto/crypto_string.h"
#include "crypto/hash.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/neighbours.h"
#include "crypto/tls/tls_prf.h"
#include "plat/file_system.h"

#include <string>

namespace pbx {

namespace {

// The key log holds master secrets: only the owner may read it.
constexpr unsigned key_log_mode = 0600;

} // namespace

int tls_connection::prf_kind() const
{
    if (version.length() != 2)
        return 0;
    const uint8_t major = uint8_t(version.at(0)), minor = uint8_t(version.at(1));
    if ((major == 3 && minor == 3) || (is_dtls && major == 254 && minor == 253))
        return 12;
    if (major > 2 && minor != 0)
        return 10;
    // 3,0 (SSL 3.0) and anything older: the handshake refuses these
    // versions and no key is derived for them.
    return 0;
}

shared_string tls_connection::prf(const shared_string& secret, const char* label, const shared_string& seed,
                                  int length) const
{
    const int kind = prf_kind();
    if (kind == 12)
        return prf_tls12(secret, label, seed, length);
    if (kind == 10)
        return prf_tls10(secret, label, seed, length);
    return shared_string();
}

void tls_connection::compute_master_secret(const shared_string& pre_master_secret)
{
    const int kind = prf_kind();
    if (kind == 0) {
        log_version(3, "No key derivation for version %d.%d", version);
        return;
    }
    // A raw RSA result keeps only its tail; the P-256 secret is 32 bytes.
    shared_string pre_master = pre_master_secret.right(kind == 12 && suite_is_ecdhe(cipher_suite) ? 32 : 48);
    shared_string seed = shared_string::concat(security.client_random, security.server_random);
    security.master_secret = prf(pre_master, "master secret", seed, 48);
    log_data("Client Random", security.client_random);
    log_data("Server Random", security.server_random);
    log(9, "Master Secret computed (48 bytes)");
    write_key_log();
}

void tls_connection::compute_ecdhe_master_secret(const shared_string& peer_point)
{
    shared_string pre_master;
    ec.shared_secret(pre_master, peer_point);
    log(9, "Pre Master Secret computed");
    compute_master_secret(pre_master);
}

void tls_connection::write_key_log() const
{
    if (!key_log_file.empty()) {
        // NSS key log format; a failed write is not the handshake's concern.
        shared_string line;
        format_text(line, "CLIENT_RANDOM %x %x\n", 2, format_arg_string(security.client_random),
                    format_arg_string(security.master_secret));
        const shared_string path = native_path(key_log_file);
        plat::append_file(std::string(path.data(), size_t(path.length())).c_str(), line.data(),
                          size_t(line.length()), key_log_mode);
    }
    const key_log_sink& sink = tls_neighbours.key_log;
    if (!sink.destination || !sink.send)
        return;
    shared_string destination;
    if (!sink.destination(sink.argument, destination))
        return;
    // Master secrets travel in clear text: never beyond this host.
    if (!key_log_destination_allowed(destination)) {
        log(1, "Key log datagram not sent: the destination is not a loopback address");
        return;
    }
    shared_string datagram;
    format_text(datagram, "{\"cipher\":\"%s\",\"sessionid\":\"%x\",\"mastersecret\":\"%x\"}", 3,
                format_arg_text(suite_key_log_name(cipher_suite)), format_arg_string(security.client_random),
                format_arg_string(security.master_secret));
    sink.send(sink.argument, datagram.data(), datagram.length());
}

bool tls_connection::change_cipher_spec()
{
    security.cipher_kind = suite_cipher(cipher_suite);
    security.mac_kind = suite_mac(cipher_suite);
    security.block_size = suite_block_size(cipher_suite);
    security.block_cipher = suite_is_block(cipher_suite) ? 1 : 0;
    log_data("Perform Change Cipher Spec", cipher_suite);

    // A session never runs unprotected: a suite without cipher (0x0000,
    // 0xC02B, anything unknown) or a connection without a master secret
    // gets no keys, and the connection ends here.
    if (security.cipher_kind == tls_cipher_none || security.master_secret.empty() || prf_kind() == 0) {
        log(3, "No record protection for this cipher suite");
        security.cipher_kind = tls_cipher_none;
        read_cipher_active = 0;
        write_cipher_active = 0;
        send_alert(tls_alert_illegal_parameter, tls_alert_fatal);
        return false;
    }

    const int m = mac_size(security.mac_kind);
    const int k = cipher_key_size(security.cipher_kind);
    const int v = cipher_iv_size(security.cipher_kind);
    shared_string seed = shared_string::concat(security.server_random, security.client_random);
    shared_string key_block = prf(security.master_secret, "key expansion", seed, 2 * (m + k + v));
    if (log_on(9)) {
        shared_string text;
        log(9, format_text(text, "Key Block (%d bytes): MAC secrets %d, keys %d, IVs %d bytes each", 4,
                           format_arg_int(key_block.length()), format_arg_int(m), format_arg_int(k),
                           format_arg_int(v)));
    }
    int at = 0;
    auto cut = [&](int n) {
        shared_string part = key_block.substr(at, n);
        at += n;
        return part;
    };
    security.client_mac_secret = cut(m);
    security.server_mac_secret = cut(m);
    shared_string client_key = cut(k);
    shared_string server_key = cut(k);
    shared_string client_iv = cut(v);
    shared_string server_iv = cut(v);

    const bool client = security.role == tls_role_client;
    const shared_string& own_key = client ? client_key : server_key;
    const shared_string& peer_key = client ? server_key : client_key;
    const shared_string& own_iv = client ? client_iv : server_iv;
    const shared_string& peer_iv = client ? server_iv : client_iv;
    const shared_string& own_mac = client ? security.client_mac_secret : security.server_mac_secret;
    const shared_string& peer_mac = client ? security.server_mac_secret : security.client_mac_secret;

    if (security.cipher_kind == tls_cipher_rc4_128) {
        rc4_read.set_key(peer_key);
        rc4_write.set_key(own_key);
    } else {
        const int bits = security.cipher_kind == tls_cipher_aes_256_cbc ? 256 : 128;
        aes_read.set_size(bits, aes_mode_cbc);
        aes_write.set_size(bits, aes_mode_cbc);
        aes_read.set_decrypt_key(peer_key, peer_iv);
        aes_write.set_chain(own_iv);
        aes_write.expand_key(own_key);
    }
    read_mac_key_.set_key(crypto_string::bytes_of(peer_mac), size_t(peer_mac.length()));
    write_mac_key_.set_key(crypto_string::bytes_of(own_mac), size_t(own_mac.length()));
    if (!is_dtls) {
        read_sequence_number = 0;
        write_sequence_number = 0;
    }
    return true;
}

void tls_connection::finished_verify_data(shared_string& out, int own) const
{
    const char* label = (own ^ 1) == security.role ? "server finished" : "client finished";
    const int kind = prf_kind();
    if (kind == 12)
        out = prf_tls12(security.master_secret, label, sha256(transcript), 12);
    else if (kind == 10)
        out = prf_tls10(security.master_secret, label, shared_string::concat(md5(transcript), sha1(transcript)), 12);
    else
        out.clear();
}

} // namespace pbx
