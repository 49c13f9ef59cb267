/*
 * Checks TLS and DTLS key derivation from the outside: against a python script, against a second
 * connection fed a shortened secret, and through what reaches the log, the key log file and the
 * key log socket. The tests either set version, suite and randoms on a tls_connection and call
 * compute_master_secret, or leave the exchange to agree or tls_pair. The master secret has to come
 * first, since change_cipher_spec and finished_verify_data work from it. The datagram test
 * installs callbacks in the global tls_neighbours.key_log and clears them at its end, so later
 * tests do not reach its sockets.
 */
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/neighbours.h"
#include "crypto/tls/tls_connection.h"
#include "crypto/tls/tls_prf.h"
#include "net/address.h"
#include "net/udp_socket.h"

#include "support/run_peer.h"
#include "tls_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace key_derivation_test_cpp {

using namespace pbx;
using namespace tls_test;

namespace {

std::string hex_of(const shared_string& s) { return crypto_test::hex(s); }

std::string upper(std::string s)
{
    // The cast matters because toupper is undefined for a negative char other than EOF.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The derivations of RFC 2246 and RFC 5246 written with python's hmac and
// hashlib: one line per case in ("10" or "12", pre-master, client random,
// server random, ECDHE flag, key block length, transcript), one line out
// (master secret, key block, client and server verify data).
const char* python_oracle = R"(
import hmac, hashlib, sys
def p_hash(h, secret, seed, n):
    out, a = b'', seed
    while len(out) < n:
        a = hmac.new(secret, a, h).digest()
        out += hmac.new(secret, a + seed, h).digest()
    return out[:n]
def prf(kind, secret, label, seed, n):
    if kind == '12':
        return p_hash(hashlib.sha256, secret, label + seed, n)
    half = (len(secret) + 1) // 2
    a = p_hash(hashlib.md5, secret[:half], label + seed, n)
    b = p_hash(hashlib.sha1, secret[-half:], label + seed, n)
    return bytes(x ^ y for x, y in zip(a, b))
for line in sys.stdin:
    kind, pms, cr, sr, ecdhe, n, transcript = line.split()
    pms, cr, sr, t = (bytes.fromhex(x) for x in (pms, cr, sr, transcript))
    pms = pms[-32:] if kind == '12' and ecdhe == '1' else pms[-48:]
    ms = prf(kind, pms, b'master secret', cr + sr, 48)
    kb = prf(kind, ms, b'key expansion', sr + cr, int(n))
    h = hashlib.sha256(t).digest() if kind == '12' else hashlib.md5(t).digest() + hashlib.sha1(t).digest()
    print(ms.hex(), kb.hex(), prf(kind, ms, b'client finished', h, 12).hex(),
          prf(kind, ms, b'server finished', h, 12).hex())
)";

// Reads the length from the first log line with the marker: stoi stops at the first non-digit, so
// "Key Block (104" followed by other text gives 104. Without such a line the result is -1, which
// matches no expected length.
int key_block_bytes(const tls_log& log)
{
    const std::string marker = "Key Block (";
    for (const std::string& line : log.lines())
        if (size_t at = line.find(marker); at != std::string::npos)
            return std::stoi(line.substr(at + marker.size()));
    return -1;
}

// "CLIENT_RANDOM <64 hex digits> <96 hex digits>\n"
bool is_key_log_line(const std::string& line)
{
    // Does no bounds check of its own; the length comparison has to stay first in the && chain
    // below, so that a short line is rejected before it is indexed.
    auto hex_digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(line[i])))
                return false;
        return true;
    };
    // The fields sit at fixed offsets: label 0 to 13, client random 14 to 77, space at 78, master
    // secret 79 to 174, newline at 175, which makes 176 characters.
    return line.size() == 14 + 64 + 1 + 96 + 1 && line.compare(0, 14, "CLIENT_RANDOM ") == 0 &&
           hex_digits(14, 64) && line[78] == ' ' && hex_digits(79, 96) && line.back() == '\n';
}

} // namespace

// Master secret, key block, MAC secrets and Finished data of both PRFs
// against python's hmac and hashlib, for both roles.
TEST(key_derivation, python_hmac_agrees_for_every_version)
{
    struct case_ {
        const char* name;
        int major, minor;
        bool dtls;
        const shared_string* suite;
        int key_block;
        const char* prf;
    };
    // The key block length is twice the sum of MAC secret, cipher key and IV: 2 * (20 + 16 + 16) =
    // 104 for AES-128 with SHA-1, 2 * (20 + 32 + 16) = 136 for AES-256, and 2 * (16 + 16) = 64 for
    // RC4 with MD5, which has no IV.
    const case_ cases[] = {
        {"TLS 1.2 AES-128 SHA-1", 3, 3, false, &tls_rsa_with_aes_128_cbc_sha, 104, "12"},
        {"TLS 1.2 ECDHE SHA-256", 3, 3, false, &tls_ecdhe_rsa_with_aes_128_cbc_sha256, 128, "12"},
        {"TLS 1.0 RC4 MD5", 3, 1, false, &tls_rsa_with_rc4_128_md5, 64, "10"},
        {"TLS 1.1 AES-256", 3, 2, false, &tls_rsa_with_aes_256_cbc_sha, 136, "10"},
        {"TLS 1.0 ECDHE", 3, 1, false, &tls_ecdhe_ecdsa_with_aes_128_cbc_sha, 104, "10"},
        {"DTLS 1.0", 254, 255, true, &tls_ecdhe_ecdsa_with_aes_128_cbc_sha, 104, "10"},
        {"DTLS 1.2", 254, 253, true, &tls_ecdhe_ecdsa_with_aes_256_cbc_sha, 136, "12"},
    };
    const shared_string transcript = unhex("0100002c0303" + std::string(120, 'e'));
    // An ECDHE secret longer than 32 bytes shows the cut of the TLS 1.2 PRF.
    const shared_string pre_master = unhex(std::string(16, '9') + std::string(96, '4'));

    // The 56-byte secret goes to the script uncut, so both sides have to shorten it themselves: to
    // the last 32 bytes for ECDHE with "12", otherwise to the last 48. The eight leading 0x99
    // bytes drop out either way.
    std::string input;
    for (const case_& c : cases)
        input += std::string(c.prf) + " " + hex_of(pre_master) + " " + hex_of(client_random()) + " " +
                 hex_of(server_random()) + " " + (suite_is_ecdhe(*c.suite) ? "1" : "0") + " " +
                 std::to_string(c.key_block) + " " + hex_of(transcript) + "\n";
    // The script travels as the -c argument, which leaves standard input free for the cases. The
    // quoted 'EOF' stops the shell from expanding anything inside the script.
    peer::result oracle = peer::run("python3 -c \"$(cat <<'EOF'\n" + std::string(python_oracle) + "\nEOF\n)\"", input);
    ASSERT_TRUE(oracle.ok) << oracle.out;
    std::istringstream answers(oracle.out);

    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        std::string master, key_block, client_finished, server_finished;
        // Answers are matched to cases by position alone, so both loops must walk the table in the
        // same order. One line is read per case, outside the role loop, because both roles must
        // reach the same secrets.
        answers >> master >> key_block >> client_finished >> server_finished;
        for (int role : {tls_role_client, tls_role_server}) {
            tls_log log(9);
            tls_connection conn;
            conn.is_dtls = c.dtls;
            conn.security.role = role;
            conn.version = version_bytes(c.major, c.minor);
            conn.cipher_suite = *c.suite;
            conn.security.client_random = client_random();
            conn.security.server_random = server_random();
            conn.transcript = transcript;
            // Version, suite and both randoms must be set before this call: they choose the PRF,
            // the cut of the secret and the seed.
            conn.compute_master_secret(pre_master);
            EXPECT_EQ(hex_of(conn.security.master_secret), master);
            ASSERT_TRUE(conn.change_cipher_spec());
            EXPECT_EQ(key_block_bytes(log), c.key_block);
            // The key block begins with the client MAC secret, followed by the server's. A byte is
            // two hex digits, so with SHA-1 (m = 20) they are digits 0 to 39 and 40 to 79.
            const int m = mac_size(suite_mac(*c.suite));
            EXPECT_EQ(hex_of(conn.security.client_mac_secret), key_block.substr(0, 2 * size_t(m)));
            EXPECT_EQ(hex_of(conn.security.server_mac_secret), key_block.substr(2 * size_t(m), 2 * size_t(m)));
            // The second argument selects whose Finished data is computed: 1 for this side, 0 for
            // the peer. The expected values therefore swap with the role.
            shared_string own, peer_data;
            conn.finished_verify_data(own, 1);
            conn.finished_verify_data(peer_data, 0);
            EXPECT_EQ(hex_of(own), role == tls_role_client ? client_finished : server_finished);
            EXPECT_EQ(hex_of(peer_data), role == tls_role_client ? server_finished : client_finished);
        }
    }
}

// Feeds one connection the whole secret and another just the tail that should count; equal master
// secrets show that the leading bytes are ignored.
TEST(key_derivation, pre_master_secret_keeps_its_tail)
{
    struct case_ {
        const char* name;
        int minor;
        const shared_string* suite;
        int input_len;
        int kept;
    };
    // The cut to 32 bytes needs both ECDHE and the TLS 1.2 PRF; changing either one gives 48, as
    // the other rows show.
    const case_ cases[] = {
        {"raw RSA result", 3, &tls_rsa_with_aes_128_cbc_sha, 256, 48},
        {"raw RSA result TLS 1.0", 1, &tls_rsa_with_aes_128_cbc_sha, 256, 48},
        {"ECDHE under the TLS 1.2 PRF", 3, &tls_ecdhe_rsa_with_aes_128_cbc_sha, 48, 32},
        {"ECDHE under the TLS 1.0 PRF", 1, &tls_ecdhe_rsa_with_aes_128_cbc_sha, 48, 48},
    };
    // A fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 rng(99);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        shared_string input = crypto_test::str(crypto_test::random_bytes(rng, size_t(c.input_len)));
        tls_connection whole, tail;
        for (tls_connection* conn : {&whole, &tail}) {
            conn->version = version_bytes(3, c.minor);
            conn->cipher_suite = *c.suite;
            conn->security.client_random = client_random();
            conn->security.server_random = server_random();
        }
        whole.compute_master_secret(input);
        tail.compute_master_secret(input.right(c.kept));
        EXPECT_EQ(whole.security.master_secret.length(), 48);
        EXPECT_EQ(whole.security.master_secret, tail.security.master_secret);
        // One byte more changes it.
        tail.compute_master_secret(input.right(c.kept - 1));
        // Guards against a derivation that keeps too little: if it used just 40 of 256 bytes, the
        // equality above would still hold, but a 47-byte tail would then give the same secret too
        // and fail here.
        EXPECT_NE(whole.security.master_secret, tail.security.master_secret);
    }
}

// SSL 3.0 is not run: no master secret, so a Change Cipher Spec fails.
TEST(key_derivation, ssl3_gets_no_keys)
{
    tls_log log(3);
    tls_connection conn;
    conn.version = version_bytes(3, 0);
    conn.cipher_suite = tls_rsa_with_aes_128_cbc_sha;
    conn.compute_master_secret(pre_master_secret());
    EXPECT_TRUE(conn.security.master_secret.empty());
    EXPECT_TRUE(log.has("3 No key derivation for version 3.0")) << log.all();
    shared_string verify;
    // With no master secret to work from, the output must stay empty instead of holding data
    // computed from an empty key.
    conn.finished_verify_data(verify, 1);
    EXPECT_TRUE(verify.empty());
}

TEST(key_derivation, key_log_file_gets_one_nss_line_per_key_exchange)
{
    crypto_test::scratch_dir dir;
    const std::string path = dir.file("keys/tls.log");
    std::filesystem::create_directories(dir.file("keys"));
    for (int exchange = 0; exchange < 2; ++exchange) {
        tls_connection conn;
        // Has to be set before agree, because the line is written during the key exchange. Both
        // rounds use the same path, so the second must append to the file and not replace it.
        conn.key_log_file = ss(path);
        agree(conn, tls_role_client, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
        conn.change_cipher_spec(); // derives keys, writes no second line
    }
    std::string text = str(crypto_test::str(crypto_test::read_file(path)));
    ASSERT_EQ(text.size(), 2 * 176u) << text;
    EXPECT_TRUE(is_key_log_line(text.substr(0, 176))) << text;
    EXPECT_TRUE(is_key_log_line(text.substr(176))) << text;
    // Repeats the exchange without a key log file to obtain the expected master secret; this
    // relies on agree using the same fixed inputs each time.
    tls_connection conn;
    agree(conn, tls_role_client, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    EXPECT_EQ(text.substr(0, 14 + 64 + 1 + 96),
              "CLIENT_RANDOM " + upper(hex_of(client_random())) + " " + upper(hex_of(conn.security.master_secret)));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; the file holds master secrets, so just its owner may read
    // or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {

// Callback for the key log: the untyped pointer is the third member of tls_neighbours.key_log and
// must point to a udp_socket. The destination is read at each call, so a test can change it
// without installing the callbacks again.
bool socket_destination(void* socket, shared_string& address)
{
    address = static_cast<udp_socket*>(socket)->destination.address;
    return true;
}

bool socket_send(void* socket, const char* data, int length)
{
    return static_cast<udp_socket*>(socket)->send(data, length);
}

} // namespace

TEST(key_derivation, key_log_datagram_goes_to_loopback_only)
{
    udp_socket receiver, sender;
    // Port 0 leaves the choice to the system, and the sender takes the result from
    // receiver.bound.port. The explicit length 4 is needed because the address contains zero
    // bytes, at which a plain C string would end.
    ASSERT_TRUE(receiver.open(0, ss(std::string("\x7f\x00\x00\x01", 4)), true));
    ASSERT_TRUE(sender.open(0, shared_string(), true));
    sender.destination = address_port(ss(std::string("\x7f\x00\x00\x01", 4)), receiver.bound.port);
    // The global table now points to a local socket, so it must be reset before the test returns.
    // Checks from here on use EXPECT; a failing ASSERT would return early and leave the pointer
    // dangling.
    tls_neighbours.key_log = {socket_destination, socket_send, &sender};

    tls_connection conn;
    agree(conn, tls_role_server, version_bytes(3, 3), tls_ecdhe_rsa_with_aes_128_cbc_sha256);
    shared_string datagram;
    address_port from;
    bool received = false;
    // Polls for up to 200 * 5 ms, about one second, taking an empty datagram to mean that nothing
    // has arrived yet.
    for (int tries = 0; tries < 200 && !received; ++tries) {
        receiver.receive(datagram, from);
        received = !datagram.empty();
        if (!received)
            usleep(5000);
    }
    // The "sessionid" field carries the client random, not the session id of the connection.
    EXPECT_EQ(str(datagram), "{\"cipher\":\"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256\",\"sessionid\":\"" +
                                 upper(hex_of(client_random())) + "\",\"mastersecret\":\"" +
                                 upper(hex_of(conn.security.master_secret)) + "\"}");

    // Any other destination is refused with a log line.
    tls_log log(1);
    sender.destination = address_port(ss(std::string("\xc0\x00\x02\x01", 4)), receiver.bound.port);
    agree(conn, tls_role_server, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    EXPECT_TRUE(log.has("1 Key log datagram not sent: the destination is not a loopback address")) << log.all();
    tls_neighbours.key_log = {nullptr, nullptr, nullptr};
}

TEST(key_derivation, loopback_destinations)
{
    struct case_ {
        std::string address;
        bool allowed;
    };
    const std::string zeros10(10, '\0');
    // Addresses are raw bytes in network order, 4 for IPv4 and 16 for IPv6 (zeros10 plus six). All
    // of 127.x.x.x counts as loopback, also in its IPv4-mapped form, while the unspecified and the
    // empty address are refused.
    const case_ cases[] = {
        {std::string("\x7f\x00\x00\x01", 4), true},
        {std::string("\x7f\x0a\x0b\x0c", 4), true},
        {std::string("\xc0\xa8\x01\x01", 4), false},
        {std::string("\x00\x00\x00\x00", 4), false},
        {zeros10 + std::string("\x00\x00\x00\x00\x00\x01", 6), true},                // ::1
        {zeros10 + std::string("\xff\xff\x7f\x00\x00\x01", 6), true},                // ::ffff:127.0.0.1
        {zeros10 + std::string("\xff\xff\x0a\x00\x00\x01", 6), false},               // ::ffff:10.0.0.1
        {std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01", false}, // 2001:db8::1
        {zeros10 + std::string(6, '\0'), false},                                     // ::
        {std::string(), false},
    };
    for (const case_& c : cases)
        EXPECT_EQ(key_log_destination_allowed(ss(c.address)), c.allowed) << crypto_test::hex(ss(c.address));
}

// With every TLS line on (level 9), a whole key exchange and a few records
// leave no secret byte in the log: neither the pre-master or master secret
// nor any part of the key block, not even their first four bytes.
TEST(key_derivation, no_secret_reaches_the_log)
{
    // Must exist before the pair, so that the lines of the key exchange are captured as well.
    tls_log log(9);
    tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
    pair.client.session_id = unhex("0a0b0c0d0e0f");
    pair.server.session_id = pair.client.session_id;
    tls_pair::send(pair.client, pair.server, "hello");
    tls_pair::send(pair.server, pair.client, "world");
    pair.client.send_alert(tls_alert_close_notify, tls_alert_warning);
    // An empty log would pass every search below, so the test first makes sure that lines were
    // stored.
    ASSERT_GT(log.lines().size(), 5u);

    // Recomputes the key block independently of the connection. The seed is server random then
    // client random, the reverse of the master secret's order.
    shared_string key_block = prf_tls12(pair.client.security.master_secret, "key expansion",
                                        shared_string::concat(server_random(), client_random()), 104);
    std::vector<std::string> secrets = {hex_of(pre_master_secret()), hex_of(pair.client.security.master_secret)};
    // Windows of 16 bytes start at 0, 8 and so on up to 88. The parts of this key block start at
    // 0, 20, 40, 56, 72 and 88; each is the start of a window except 20, which begins the last
    // four bytes of the window at 8.
    for (int at = 0; at + 16 <= 104; at += 8)
        secrets.push_back(hex_of(key_block.substr(at, 16)));
    const std::string text = log.all();
    for (const std::string& secret : secrets) {
        // Searches for the first and last four bytes (eight hex digits) in both cases, so a
        // truncated dump is found too.
        for (const std::string& form : {secret.substr(0, 8), upper(secret.substr(0, 8)), secret.substr(secret.size() - 8),
                                        upper(secret.substr(secret.size() - 8))})
            EXPECT_EQ(text.find(form), std::string::npos) << form << " in\n" << text;
    }
}

} // namespace key_derivation_test_cpp
