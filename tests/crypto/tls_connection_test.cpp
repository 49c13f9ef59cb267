/*
 * Checks the record layer of tls_connection: how it cuts, protects and numbers outgoing data, and
 * how it reads, verifies or refuses incoming bytes. Data passes through two calls, encrypt, which
 * returns the wire bytes and also hands over whatever the connection has queued, and decrypt,
 * which takes wire bytes and returns application data. Most tests use either a tls_pair, whose two
 * ends already share active keys, or a bare tls_connection, whose replies can be compared as plain
 * hex. In TLS, alerts and Change Cipher Specs wait in the connection until the next encrypt; in
 * DTLS they join the flight. The log, the domain store and the handshake hooks are global, so the
 * tests that use them set them up and tidy them within their own scope.
 */
#include "crypto/tls/tls_connection.h"

#include "crypto/tls/neighbours.h"
#include "crypto/tls/tls_prf.h"
#include "tls_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace tls_connection_test_cpp {

using namespace pbx;
using namespace tls_test;

namespace {

std::string hex_of(const shared_string& s) { return crypto_test::hex(s); }

// Encrypting empty data adds no application record, so the result is just what the connection had
// queued. The call drains that queue: a second call straight after it returns an empty string, so
// keep the result if it is needed twice.
shared_string wire_of(tls_connection& c)
{
    shared_string out;
    c.encrypt(out, shared_string());
    return out;
}

} // namespace

TEST(tls_connection, records_round_trip_for_every_suite_and_version)
{
    struct case_ {
        const char* name;
        const shared_string* suite;
        int major, minor;
    };
    const case_ cases[] = {
        {"AES-128 SHA-1 TLS 1.2", &tls_rsa_with_aes_128_cbc_sha, 3, 3},
        {"AES-128 SHA-1 TLS 1.1", &tls_rsa_with_aes_128_cbc_sha, 3, 2},
        {"AES-128 SHA-1 TLS 1.0", &tls_rsa_with_aes_128_cbc_sha, 3, 1},
        {"AES-256 SHA-1 TLS 1.2", &tls_ecdhe_rsa_with_aes_256_cbc_sha, 3, 3},
        {"AES-128 SHA-256 TLS 1.2", &tls_ecdhe_rsa_with_aes_128_cbc_sha256, 3, 3},
        {"RC4 MD5 TLS 1.0", &tls_rsa_with_rc4_128_md5, 3, 1},
        {"RC4 SHA-1 TLS 1.2", &tls_rsa_with_rc4_128_sha, 3, 3},
    };
    // A fixed seed gives the same data on each run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tls_pair pair(*c.suite, c.major, c.minor);
        ASSERT_TRUE(pair.client.read_cipher_active && pair.client.write_cipher_active);
        ASSERT_TRUE(pair.server.read_cipher_active && pair.server.write_cipher_active);
        // The lengths sit around the places where the format changes: 15 and 16 on either side of
        // an AES block, 16384 filling exactly one record, and 40000 needing three (16384 + 16384 +
        // 7232).
        for (size_t n : {size_t(1), size_t(15), size_t(16), size_t(200), size_t(16384), size_t(40000)}) {
            shared_string data = crypto_test::str(crypto_test::random_bytes(rng, n));
            // The same pair serves all the lengths and both directions, so sequence numbers and
            // cipher state must carry on correctly from one record to the next. A slip in either
            // would show up at the following length.
            EXPECT_EQ(tls_pair::send(pair.client, pair.server, data), data);
            EXPECT_EQ(tls_pair::send(pair.server, pair.client, data), data);
        }
        EXPECT_FALSE(pair.client.failed || pair.server.failed);
    }
}

TEST(tls_connection, record_split_over_two_calls_is_read_once_complete)
{
    tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
    shared_string wire, app;
    pair.client.encrypt(wire, "INVITE sip:alice@example.com SIP/2.0\r\n\r\n");
    // The message is 40 bytes, so the body is 16 (IV) + 40 + 20 (MAC) + 4 (padding) = 80 and the
    // wire is 85 bytes. The first piece is exactly the 5-byte header, the second a part of the
    // body, and the third the remaining 60 bytes. Until then the server has to keep the pieces in
    // its input.
    pair.server.decrypt(app, wire.left(5));
    EXPECT_TRUE(app.empty());
    pair.server.decrypt(app, wire.substr(5, 20));
    EXPECT_TRUE(app.empty());
    pair.server.decrypt(app, wire.substr_from(25));
    EXPECT_EQ(str(app), "INVITE sip:alice@example.com SIP/2.0\r\n\r\n");
    EXPECT_TRUE(pair.server.input.empty());
}

TEST(tls_connection, long_data_is_cut_into_records_of_16384_bytes)
{
    // Plain handshake records show the plaintext lengths directly.
    tls_connection plain;
    // The record header takes its version from this field, which a handshake would normally fill
    // in.
    plain.version = version_bytes(3, 3);
    shared_string unused;
    // For TLS the records go to the connection's own output and the first argument stays unused,
    // so wire_of fetches them. DTLS returns the record through that argument instead.
    plain.protect_records(unused, tls_content_handshake, ss(std::string(20000, 'h')));
    std::vector<record> records = records_of(wire_of(plain));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].body.size(), 16384u);
    EXPECT_EQ(records[1].body.size(), 3616u);
    EXPECT_EQ(records[0].type, tls_content_handshake);
    EXPECT_EQ(records[0].major * 256 + records[0].minor, 0x0303);

    // Protected: the same cut, each record with IV, MAC and padding.
    tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
    shared_string wire;
    pair.client.encrypt(wire, ss(std::string(20000, 'd')));
    records = records_of(wire);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].body.size(), pair.client.protected_length(16384));
    EXPECT_EQ(records[1].body.size(), pair.client.protected_length(3616));
    shared_string app;
    pair.server.decrypt(app, wire);
    // The two records come back joined as one string: 16384 + 3616 = 20000.
    EXPECT_EQ(app.length(), 20000);
}

TEST(tls_connection, record_body_sizes_with_aes_and_sha1)
{
    tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
    // TLS 1.2: IV 16, MAC 20, padding to the block (11 bytes of 11 and the
    // length byte for empty data).
    EXPECT_EQ(pair.client.protected_length(0), 48u);
    // 11 data bytes, the MAC and the length byte make exactly 32, so with the IV the body is 48,
    // the same as for empty data. One byte more makes 33, which needs a third block: 16 + 48 = 64.
    EXPECT_EQ(pair.client.protected_length(11), 48u);
    EXPECT_EQ(pair.client.protected_length(12), 64u);
    shared_string wire;
    pair.client.encrypt(wire, "x");
    ASSERT_EQ(records_of(wire).size(), 1u);
    EXPECT_EQ(records_of(wire)[0].body.size(), 48u);
    // TLS 1.0 has no explicit IV.
    tls_pair old(tls_rsa_with_aes_128_cbc_sha, 3, 1);
    // Without the IV only the padded part is left: 0 + 20 + 1 = 21, rounded up to 32.
    EXPECT_EQ(old.client.protected_length(0), 32u);
    // RC4: MAC only.
    tls_pair rc4(tls_rsa_with_rc4_128_sha);
    // A stream cipher needs neither IV nor padding, so the body is just 7 + 20.
    EXPECT_EQ(rc4.client.protected_length(7), 27u);
}

// Records built by openssl from the key block (AES-128-CBC with
// `openssl enc -nopad`, the MAC with `openssl dgst -sha1 -mac HMAC`) are
// accepted, and ours decrypt and verify with openssl. On TLS 1.0 the second
// record's IV is the last ciphertext block of the first.
TEST(tls_connection, openssl_enc_and_dgst_agree_with_our_records)
{
    REQUIRE_OPENSSL();
    for (int minor : {1, 3}) {
        SCOPED_TRACE(minor);
        tls_pair pair(tls_rsa_with_aes_128_cbc_sha, 3, minor);
        // The PRF depends on the version, and key expansion takes the server random before the
        // client random. The 104 bytes are two MAC secrets of 20, two keys of 16 and two IVs of
        // 16.
        shared_string key_block = (minor == 3 ? prf_tls12 : prf_tls10)(
            pair.client.security.master_secret, "key expansion", shared_string::concat(server_random(), client_random()),
            104);
        // The key block starts with the client MAC secret (0 to 19) and the server's (20 to 39),
        // so the client key begins at 40.
        const std::string client_mac = hex_of(key_block.substr(0, 20));
        const std::string client_key = hex_of(key_block.substr(40, 16));
        // Compared before openssl is used, so that a later mismatch points at the record format
        // and not at the key derivation.
        ASSERT_EQ(hex_of(pair.client.security.client_mac_secret), client_mac);

        crypto_test::scratch_dir dir;
        // The input goes through a file because it holds zero bytes, which a command line cannot
        // carry. With -r openssl prints the digest first, so the leading 40 characters are the 20
        // bytes in hex.
        auto hmac_sha1_by_openssl = [&](const std::string& input) {
            crypto_test::write_file(dir.file("m"), crypto_test::bytes(input.begin(), input.end()));
            bool ok = false;
            std::string out = crypto_test::run("openssl dgst -sha1 -mac HMAC -macopt hexkey:" + client_mac + " -r " +
                                                   dir.file("m"),
                                               &ok);
            EXPECT_TRUE(ok);
            return out.substr(0, 40);
        };
        // Builds the 13 bytes that the MAC covers ahead of the data: an 8-byte sequence number,
        // the type, the version and the length of the plaintext. For sequence 1 and 13 bytes on
        // TLS 1.2 that is 0000000000000001 17 0303 000d. Only the last sequence byte is filled in,
        // which is enough for the small numbers used here.
        auto mac_header = [&](int sequence, size_t length) {
            return std::string(7, '\0') + char(sequence) + "\x17\x03" + char(minor) + char(length >> 8) +
                   char(length & 0xFF);
        };

        // Ours, decrypted by openssl. The Change Cipher Spec went out before
        // the keys, so these are records 0 and 1 under them.
        shared_string first, second;
        pair.client.encrypt(first, "first record");
        pair.client.encrypt(second, "second record");
        ASSERT_EQ(records_of(first).size(), 1u);
        ASSERT_EQ(records_of(second).size(), 1u);
        const std::string body1 = records_of(first)[0].body, body2 = records_of(second)[0].body;
        // The last ciphertext block of record 0 is the true IV of record 1 on TLS 1.0. On TLS 1.2
        // it can be passed as well: CBC decryption with a foreign IV spoils only the first block,
        // and that is the explicit IV block, which is dropped below. The blocks after it depend
        // only on the ciphertext before them.
        const std::string chain1 = crypto_test::hex(ss(body1.substr(body1.size() - 16)));
        bool ok = false;
        crypto_test::bytes out = crypto_test::openssl_enc(
            dir, "-d -aes-128-cbc -nopad -K " + client_key + " -iv " + chain1,
            crypto_test::bytes(body2.begin(), body2.end()), &ok);
        ASSERT_TRUE(ok);
        std::string plain2(out.begin(), out.end());
        if (minor == 3)
            plain2 = plain2.substr(16); // the explicit IV block
        ASSERT_EQ(plain2.substr(0, 13), "second record");
        // The last byte gives the number of padding bytes before it. Here 13 + 20 = 33 bytes are
        // filled up to 48, so pad is 14 and the final 15 bytes all hold 14.
        const size_t pad = uint8_t(plain2.back());
        ASSERT_EQ(plain2.size(), 13 + 20 + pad + 1);
        EXPECT_EQ(plain2.substr(33), std::string(pad + 1, char(pad)));
        EXPECT_EQ(hmac_sha1_by_openssl(mac_header(1, 13) + "second record"), crypto_test::hex(ss(plain2.substr(13, 20))));

        // Theirs, read by our server as record 2, chained to record 1.
        const std::string text = "from openssl";
        // On TLS 1.2 a filler block goes in front. Once encrypted, it becomes the explicit IV of
        // the text behind it, so its content does not matter to the reader. The MAC covers the
        // text alone, not this block.
        std::string plain = (minor == 3 ? std::string(16, 'R') : std::string()) + text +
                            str(unhex(hmac_sha1_by_openssl(mac_header(2, text.size()) + text)));
        // The padding always includes its length byte, so p is chosen to make the size plus p + 1
        // a multiple of 16. Text and MAC are 12 + 20 = 32 bytes, already whole blocks, so p is 15
        // and a full block of 16 bytes is added.
        const size_t p = 15 - plain.size() % 16;
        plain += std::string(p + 1, char(p));
        crypto_test::bytes cipher = crypto_test::openssl_enc(
            dir, "-aes-128-cbc -nopad -K " + client_key + " -iv " + crypto_test::hex(ss(body2.substr(body2.size() - 16))),
            crypto_test::bytes(plain.begin(), plain.end()), &ok);
        ASSERT_TRUE(ok);
        shared_string app;
        // The server must read our two records first. That brings its sequence number to 2 and its
        // CBC chain to the end of body2, which is what the openssl record was built for.
        pair.server.decrypt(app, ss(str(first) + str(second)));
        EXPECT_EQ(str(app), "first recordsecond record");
        pair.server.decrypt(app, make_record(23, 3, minor, std::string(cipher.begin(), cipher.end())));
        // decrypt replaces its output string and does not append to it, so only the new text is
        // expected.
        EXPECT_EQ(str(app), text);
        EXPECT_FALSE(pair.server.failed);
    }
}

// Changed records end the connection with a fatal bad_record_mac alert,
// logged by what went wrong; reading stops there.
TEST(tls_connection, damaged_records_fail_with_alert_20)
{
    struct case_ {
        const char* name;
        const shared_string* suite;
        std::function<std::string(std::string)> damage; // record body -> damaged body
        const char* log_line;
    };
    // Each case names the check that has to catch it. A log line ending in Padding or Size means
    // the record was refused for its layout, and one with neither suffix means that the MAC itself
    // did not match.
    const case_ cases[] = {
        // The padding byte of the last block is 5, and the fragment only 4 bytes.
        {"padding longer than fragment", &tls_rsa_with_aes_128_cbc_sha,
         [](std::string) { return std::string("\x01\x02\x03\x05", 4); }, "3 Bad Record Mac Padding"},
        // Flipping a bit of the second-to-last ciphertext block flips the
        // same bit of the last plaintext block: a padding byte.
        {"wrong padding byte", &tls_rsa_with_aes_128_cbc_sha,
         [](std::string b) {
             // The 34 data bytes and the MAC make 54, padded to 64 with ten bytes of value 9. The
             // changed ciphertext byte lines up with byte 14 of the last block, just before the
             // length byte, so that padding byte turns from 9 to 8 while the length still reads 9.
             b[b.size() - 16 - 2] ^= 1;
             return b;
         },
         "3 Bad Record Mac Padding"},
        {"changed data", &tls_rsa_with_aes_128_cbc_sha,
         [](std::string b) {
             // This garbles the first data block and flips one bit in the second. The padding is
             // in the fourth block and stays intact, so only the MAC can notice the change.
             b[16 + 3] ^= 0x40; // data of the first block after the IV
             return b;
         },
         "3 Bad Record Mac"},
        {"shorter than the MAC", &tls_rsa_with_rc4_128_sha, [](std::string b) { return b.substr(0, 10); },
         "3 Bad Record Mac Size"},
        {"changed RC4 MAC", &tls_rsa_with_rc4_128_sha,
         [](std::string b) {
             // RC4 is a stream cipher, so flipping a ciphertext bit flips the same plaintext bit,
             // here in the last byte of the MAC.
             b.back() ^= 1;
             return b;
         },
         "3 Bad Record Mac"},
        {"only an IV block", &tls_ecdhe_rsa_with_aes_128_cbc_sha256, [](std::string b) { return b.substr(0, 16); },
         "3 Bad Record Mac Size"},
        {"not whole blocks", &tls_ecdhe_rsa_with_aes_128_cbc_sha256,
         [](std::string b) { return b.substr(0, b.size() - 1); }, "3 Bad Record Mac Padding"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tls_pair pair(*c.suite);
        shared_string wire, app;
        pair.client.encrypt(wire, "REGISTER sip:example.com SIP/2.0\r\n");
        // The records are copied out at this point because wire is overwritten by the next
        // encrypt.
        std::vector<record> records = records_of(wire);
        ASSERT_EQ(records.size(), 1u);
        // Log lines begin with their level. Level 5 takes in both the level 3 line of the failing
        // server and the level 5 line of the client that receives the alert.
        tls_log log(5);
        // The header is built anew around the damaged body, so its length matches. With the old
        // header a shortened body would look like a record still arriving, or would swallow bytes
        // of the next one.
        shared_string damaged = make_record(23, 3, 3, c.damage(records[0].body));
        // A good record behind the damaged one is never read.
        pair.client.encrypt(wire, "later");
        pair.server.decrypt(app, ss(str(damaged) + str(wire)));
        EXPECT_TRUE(app.empty());
        EXPECT_TRUE(pair.server.failed);
        EXPECT_TRUE(log.has(c.log_line)) << log.all();
        EXPECT_TRUE(pair.server.input.empty()); // never read, and not kept either
        // The alert is protected; the client reads it.
        shared_string alert = wire_of(pair.server);
        pair.client.decrypt(app, alert);
        EXPECT_TRUE(pair.client.alert_received);
        EXPECT_TRUE(log.has("5 Alert Fatal (2): Bad record MAC (20)")) << log.all();
    }
}

// The sequence number is not sent but is part of the MAC. The record was made as number 0, and on
// its second arrival the server checks the identical bytes as number 1, so the MAC no longer fits.
TEST(tls_connection, replayed_record_fails_its_mac)
{
    tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
    shared_string wire, app;
    pair.client.encrypt(wire, "BYE");
    pair.server.decrypt(app, wire);
    EXPECT_EQ(str(app), "BYE");
    tls_log log(3);
    pair.server.decrypt(app, wire);
    EXPECT_TRUE(app.empty());
    EXPECT_TRUE(pair.server.failed);
    EXPECT_TRUE(log.has("3 Bad Record Mac")) << log.all();
}

TEST(tls_connection, change_cipher_spec_without_master_secret)
{
    tls_log log(3);
    tls_connection conn;
    shared_string app;
    conn.decrypt(app, make_record(20, 3, 3, "\x01"));
    EXPECT_TRUE(log.has("3 Cannot change chipher spec without master secret")) << log.all();
    // A plain alert record: type 21, version 3.3, length 2, then level 2 (fatal) and description
    // 10 (unexpected message). The connection has no version set here, and the alert still goes
    // out as 3.3.
    EXPECT_EQ(hex_of(wire_of(conn)), "1503030002020a");
    EXPECT_TRUE(conn.failed);
    EXPECT_FALSE(conn.read_cipher_active);
}

// Suites without record protection never carry a session: the Change
// Cipher Spec fails with alert 47 (sent in the clear), neither direction is
// protected, no application data leaves or is taken.
TEST(tls_connection, no_session_runs_without_protection)
{
    const shared_string suites[] = {tls_null_with_null_null, tls_ecdhe_ecdsa_with_aes_128_gcm_sha256,
                                    shared_string("\x12\x34", 2), shared_string()};
    for (const shared_string& suite : suites) {
        SCOPED_TRACE(hex_of(suite));
        // Own side first (the client's order).
        tls_connection client;
        agree(client, tls_role_client, version_bytes(3, 3), suite);
        // The Change Cipher Spec is queued before the keys are tried, so it is already on its way
        // when change_cipher_spec fails. That is why two records are expected below: this one,
        // then the alert.
        client.send_change_cipher_spec();
        EXPECT_FALSE(client.change_cipher_spec());
        EXPECT_TRUE(client.failed);
        EXPECT_FALSE(client.write_cipher_active || client.read_cipher_active);
        EXPECT_EQ(client.security.cipher_kind, 0);
        // Set by hand so that an unfinished handshake cannot be the reason for holding the data
        // back. What keeps it off the wire must then be the failure itself.
        client.handshake_complete = 1;
        shared_string out;
        client.encrypt(out, "secret data");
        std::vector<record> records = records_of(out);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].type, tls_content_change_cipher_spec);
        EXPECT_EQ(crypto_test::hex(ss(records[1].body)), "022f");

        // Peer's side first (the server's order).
        tls_connection server;
        agree(server, tls_role_server, version_bytes(3, 3), suite);
        shared_string app;
        // Both records arrive in one call, so the data would be read right behind the Change
        // Cipher Spec if reading went on after the failure.
        server.decrypt(app, ss(str(make_record(20, 3, 3, "\x01")) + str(make_record(23, 3, 3, "injected"))));
        EXPECT_TRUE(app.empty());
        EXPECT_TRUE(server.failed);
        EXPECT_FALSE(server.read_cipher_active);
    }
}

// Application data counts only under the read keys of a completed
// handshake: earlier it is refused with alert 10 and nothing is delivered.
TEST(tls_connection, application_data_before_the_handshake_is_refused)
{
    {
        tls_log log(3);
        tls_connection fresh;
        shared_string app;
        fresh.decrypt(app, make_record(23, 3, 3, "GET / HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(app.empty());
        EXPECT_TRUE(fresh.failed);
        EXPECT_EQ(hex_of(wire_of(fresh)), "1503030002020a");
        EXPECT_TRUE(log.has("3 Application data before the handshake completed")) << log.all();
    }
    {
        // Keys in force, but the peer's Finished has not been verified.
        tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
        // Only the server's flag is cleared. The client's stays set, because otherwise the client
        // would keep the data to itself and the server would have nothing to refuse.
        pair.server.handshake_complete = 0;
        pair.client.handshake_complete = 1;
        EXPECT_TRUE(tls_pair::send(pair.client, pair.server, "early").empty());
        EXPECT_TRUE(pair.server.failed);
    }
}

TEST(tls_connection, encrypt_before_the_handshake_keeps_the_data)
{
    tls_connection client;
    agree(client, tls_role_client, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    shared_string unused, out;
    client.protect_records(unused, tls_content_handshake, "hello");
    // The call still sends the queued handshake record, which has to go out for the handshake to
    // proceed, while the application data moves to pending_application_data.
    client.encrypt(out, "OPTIONS sip:x SIP/2.0\r\n\r\n");
    std::vector<record> records = records_of(out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, tls_content_handshake);
    EXPECT_EQ(str(client.pending_application_data), "OPTIONS sip:x SIP/2.0\r\n\r\n");
    // The handshake record has left by now and the kept data must still wait, so nothing comes
    // out.
    client.encrypt(out, shared_string());
    EXPECT_TRUE(out.empty());

    // Once the handshake is complete the kept data leaves first.
    tls_connection server;
    agree(server, tls_role_server, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    // The Change Cipher Spec has to be queued before change_cipher_spec turns on the write keys.
    // In the other order it would itself be encrypted, and the peer could not read it without
    // having switched already.
    client.send_change_cipher_spec();
    client.change_cipher_spec();
    shared_string app;
    server.decrypt(app, wire_of(client));
    client.decrypt(app, wire_of(server));
    client.handshake_complete = server.handshake_complete = 1;
    client.encrypt(out, "INFO");
    server.decrypt(app, out);
    EXPECT_EQ(str(app), "OPTIONS sip:x SIP/2.0\r\n\r\nINFO");
    EXPECT_TRUE(client.pending_application_data.empty());
}

TEST(tls_connection, close_notify_is_answered_once)
{
    tls_log log(8);
    tls_connection conn;
    conn.version = version_bytes(3, 3);
    shared_string app;
    // The length is given explicitly because the second byte is zero and would otherwise end the
    // string.
    conn.decrypt(app, make_record(21, 3, 3, std::string("\x01\x00", 2)));
    EXPECT_EQ(hex_of(wire_of(conn)), "15030300020100");
    // An orderly close has its own flag: it counts neither as a failure nor as a received alert.
    EXPECT_TRUE(conn.closed);
    EXPECT_FALSE(conn.failed || conn.alert_received);
    conn.decrypt(app, make_record(21, 3, 3, std::string("\x01\x00", 2)));
    EXPECT_TRUE(wire_of(conn).empty());
    // The second line is the same text: the log counts it as a repeat.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"8 Received closure alert"});
    // A single byte is no alert.
    conn.decrypt(app, make_record(21, 3, 3, std::string("\x02", 1)));
    EXPECT_FALSE(conn.alert_received);
}

TEST(tls_connection, received_alerts_are_logged_by_the_table)
{
    struct case_ {
        int level, description;
        const char* line;
    };
    const case_ cases[] = {
        {2, 0, "8 Alert Fatal (2): Close notify (0)"},
        {7, 99, "5 Alert Unknown level (7): Unknown (99)"},
        {1, 10, "5 Alert Warning (1): Unexpected message (10)"},
        {2, 20, "5 Alert Fatal (2): Bad record MAC (20)"},
        {2, 21, "5 Alert Fatal (2): Decryption failed (21)"},
        {2, 22, "5 Alert Fatal (2): Record overflow (22)"},
        {2, 30, "5 Alert Fatal (2): Decompression failure (30)"},
        {2, 40, "5 Alert Fatal (2): Handshake failure (40)"},
        {2, 41, "5 Alert Fatal (2): No certificate (41)"},
        {2, 42, "5 Alert Fatal (2): Bad certificate (42)"},
        {2, 43, "5 Alert Fatal (2): Unsupported certificate (43)"},
        {2, 44, "5 Alert Fatal (2): Certificate revoked (44)"},
        {2, 45, "5 Alert Fatal (2): Certificate expired (45)"},
        {2, 46, "5 Alert Fatal (2): Certificate unknown (46)"},
        {2, 47, "5 Alert Fatal (2): Illegal parameter (47)"},
        {2, 48, "5 Alert Fatal (2): Unknown CA (48)"},
        {2, 49, "5 Alert Fatal (2): Access denied (49)"},
        {2, 50, "5 Alert Fatal (2): Decode error (50)"},
        {2, 51, "5 Alert Fatal (2): Decrypt error (51)"},
        {2, 60, "5 Alert Fatal (2): Export restriction (60)"},
        {2, 70, "5 Alert Fatal (2): Protocol version (70)"},
        {2, 71, "5 Alert Fatal (2): Insufficient security (71)"},
        {2, 80, "5 Alert Fatal (2): Internal error (80)"},
        {1, 90, "5 Alert Warning (1): User canceled (90)"},
        {1, 100, "5 Alert Warning (1): No renegotiation (100)"},
        {2, 110, "5 Alert Fatal (2): Unsupported extension (110)"},
        {0, 255, "5 Alert Unknown level (0): Unknown (255)"},
    };
    for (const case_& c : cases) {
        // A new log for each case, because the whole list of lines is compared below. Level 8 is
        // needed for the first case, a close notify sent as fatal, which is logged at 8 and
        // treated as an alert, unlike the warning that closes in an orderly way.
        tls_log log(8);
        tls_connection conn;
        shared_string app;
        const char alert[2] = {char(c.level), char(c.description)};
        conn.decrypt(app, make_record(21, 3, 3, std::string(alert, 2)));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        // Set at any level, known or unknown. Warnings end the connection too: {1, 90} leaves
        // failed at 1, and {1, 100} is the one case in the table that does not.
        EXPECT_TRUE(conn.alert_received);
        // Only a declined renegotiation leaves the connection alive.
        EXPECT_EQ(conn.failed, c.level == 1 && c.description == 100 ? 0 : 1);
        EXPECT_TRUE(wire_of(conn).empty()); // a received alert is not answered
    }
}

TEST(tls_connection, records_that_are_not_tls_fail_at_their_header)
{
    // The cases show that each header field is judged as soon as it has arrived: the type after
    // one byte, the version after three and the length after five, with no body present. Input
    // that is not TLS is therefore refused at once instead of being held while more is awaited.
    struct case_ {
        const char* what;
        std::string bytes;
        const char* alert; // the plain alert record sent back
        const char* line;
    } cases[] = {
        {"unknown type", str(make_record(99, 3, 3, "xyz")), "150303000202" "0a",
         "5 Received unknown type 99 on record layer"},
        {"type byte alone", std::string(1, '\x80'), "150303000202" "0a", "5 Received unknown type 128 on record layer"},
        {"major version 2", std::string("\x16\x02\x00", 3), "150303000202" "0a",
         "5 Received record version 2.0 on record layer"},
        {"plain record over 16384 bytes", std::string("\x17\x03\x03\x40\x01", 5), "150303000202" "16",
         "5 Received record of 16385 bytes on record layer"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tls_log log(5);
        tls_connection conn;
        shared_string app;
        conn.decrypt(app, ss(c.bytes));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        EXPECT_TRUE(conn.failed);
        EXPECT_EQ(hex_of(wire_of(conn)), c.alert);
    }
    // Protected records may be 2048 bytes longer, no more.
    tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
    shared_string app;
    // 0x4800 is 18432, which is 16384 + 2048, so the header is accepted and the server waits for
    // the body. The next call uses 0x4801 on the client, because the server now holds an
    // unfinished record and would take further bytes as its body.
    pair.server.decrypt(app, ss(std::string("\x17\x03\x03\x48\x00", 5)));
    EXPECT_FALSE(pair.server.failed);
    pair.client.decrypt(app, ss(std::string("\x17\x03\x03\x48\x01", 5)));
    EXPECT_TRUE(pair.client.failed);
}

TEST(tls_connection, handshake_records_go_to_the_handshake_layer)
{
    // Static, so that the lambdas below can use it without a capture. It outlives the test, hence
    // the clear before use.
    static std::vector<std::string> seen;
    seen.clear();
    tls_neighbours.receive_handshake = [](tls_connection&, const shared_string& data) {
        seen.push_back("tls:" + str(data));
    };
    tls_neighbours.receive_dtls_handshake = [](tls_connection&, const shared_string& data) {
        seen.push_back("dtls:" + str(data));
    };
    tls_connection conn;
    shared_string app;
    conn.decrypt(app, ss(str(make_record(22, 3, 1, "abc")) + str(make_record(22, 3, 1, "def"))));
    // The flag alone selects the DTLS hook. read_records is called directly with type, version and
    // content, so no DTLS record has to be built.
    conn.is_dtls = 1;
    conn.read_records(22, version_bytes(254, 253), "ghi");
    EXPECT_EQ(seen, (std::vector<std::string>{"tls:abc", "tls:def", "dtls:ghi"}));
    // The hooks are global, and leaving them set would route the handshake data of later tests
    // into this list.
    tls_neighbours.receive_handshake = nullptr;
    tls_neighbours.receive_dtls_handshake = nullptr;
}

TEST(tls_connection, log_lines_carry_prefix_and_session_tag)
{
    tls_log log(9);
    tls_connection conn;
    conn.log_prefix = "SIP 10.0.0.1: ";
    conn.log(7, "plain");
    conn.log_data("Short", unhex("0102030405060708"));
    // Eight bytes are logged in full, while the ten here are cut to the first four and the last
    // four. Data appears in upper-case hex, as the 0A at the end shows.
    conn.log_data("Long", unhex("0102030405060708090a"));
    // From now on the lines carry the first four bytes of the session id, in lower-case hex, after
    // the prefix.
    conn.session_id = unhex("a1b2c3d4e5f60718");
    conn.log(7, "tagged");
    conn.log_data("Empty", shared_string());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"7 SIP 10.0.0.1: plain", "9 SIP 10.0.0.1: Short(0102030405060708)",
                                                     "9 SIP 10.0.0.1: Long(01020304..0708090A)",
                                                     "7 SIP 10.0.0.1: [a1b2c3d4] tagged",
                                                     "9 SIP 10.0.0.1: [a1b2c3d4] Empty()"}));
}

TEST(tls_connection, domain_log_gets_the_lines_of_its_connections)
{
    logging_on = true;
    // Level 6 is the limit for this domain: a line at 6 is stored, one at 7 is not. The store
    // keeps the bare text, without the level.
    log_set_domain_level(77, log_category_tls, "6");
    log_domain_store(77).max_count = 100;
    tls_connection conn;
    conn.domain_id = 77;
    conn.log(6, "for the domain");
    conn.log(7, "too detailed");
    std::vector<std::string> texts;
    for (const log_message& m : log_domain_store(77).messages)
        texts.push_back(str(m.text));
    EXPECT_EQ(texts, std::vector<std::string>{"for the domain"});
    // The domain's level and messages are global state and would outlast the test.
    log_delete_domain(77);
}

TEST(tls_connection, reset_keeps_only_the_configuration)
{
    tls_pair pair(tls_rsa_with_aes_128_cbc_sha);
    tls_connection& c = pair.client;
    // Each field below is given a value that differs from what a reset connection holds, so the
    // checks can tell a kept field from a cleared one. The DTLS limits are written as tls12 here
    // and come back as dtls_version_12.
    c.set_versions("tls11", "tls12", "tls10", "tls11", "tls12", "tls12", "true", "/tmp/keys.log");
    c.peer_groups = {23};
    c.fingerprint = "AB:CD";
    c.srtp_keying_material = "keys";
    c.domain = "example.com";
    c.server_name = "sip.example.com";
    c.domain_id = 3;
    c.session_id = "id";
    c.is_dtls = 1;
    c.flight[0].message = "m";
    c.write_sequence = 9;
    c.last_message_sequence = 4;
    c.certificate.names.push_back("example.com");
    c.pending_application_data = "data";
    c.reset();

    EXPECT_EQ(c.client_min_version, tls_version_11);
    EXPECT_EQ(c.server_max_version, tls_version_11);
    EXPECT_EQ(c.dtls_min_version, dtls_version_12);
    EXPECT_TRUE(c.rc4_allowed);
    EXPECT_EQ(str(c.key_log_file), "/tmp/keys.log");
    EXPECT_EQ(c.peer_groups, std::vector<uint16_t>{23});
    EXPECT_EQ(str(c.fingerprint), "AB:CD");
    EXPECT_EQ(str(c.srtp_keying_material), "keys");

    EXPECT_FALSE(c.is_dtls || c.read_cipher_active || c.write_cipher_active || c.handshake_complete || c.failed);
    // These two start as true, so a reset that merely zeroed the fields would be wrong.
    EXPECT_TRUE(c.verify_peer && c.finished_pending);
    EXPECT_TRUE(c.domain.empty() && c.server_name.empty() && c.session_id.empty() && c.version.empty());
    EXPECT_TRUE(c.security.master_secret.empty() && c.cipher_suite.empty() && c.pending_application_data.empty());
    EXPECT_EQ(c.security.cipher_kind, 0);
    EXPECT_EQ(c.domain_id, 0);
    EXPECT_TRUE(c.flight.empty());
    EXPECT_EQ(c.write_sequence, 0u);
    // The starting value is -1 and not 0.
    EXPECT_EQ(c.last_message_sequence, -1);
    EXPECT_TRUE(c.certificate.names.empty());
    EXPECT_EQ(c.write_sequence_number, 0u);

    // Ready for a new handshake: the same keys work again.
    tls_connection server;
    // The handshake values have to be agreed again because the reset cleared them. With is_dtls
    // cleared as well, the Change Cipher Spec goes out as a TLS record and does not join a flight.
    agree(c, tls_role_client, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    agree(server, tls_role_server, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    c.send_change_cipher_spec();
    ASSERT_TRUE(c.change_cipher_spec());
    shared_string app;
    server.decrypt(app, wire_of(c));
    EXPECT_TRUE(server.read_cipher_active);
}

TEST(tls_connection, dtls_records_carry_epoch_and_sequence)
{
    tls_connection conn;
    conn.is_dtls = 1;
    conn.version = version_bytes(254, 253);
    conn.write_epoch = 1;
    conn.write_sequence = 5;
    // The epoch fills the top 16 bits and the sequence number the lower 48. The two separate
    // fields above hold the same values and must move in step with this one, as the checks for 6
    // below show.
    conn.write_sequence_number = uint64_t(1) << 48 | 5;
    shared_string record;
    conn.protect_records(record, tls_content_handshake, ss(std::string(20000, 'z')));
    // One call gives one record holding at most 16384 bytes of content, behind a header of 13
    // bytes.
    ASSERT_EQ(record.length(), 13 + 16384);
    // Type 22, version fe fd, epoch 1, a 6-byte sequence number of 5, and the length 0x4000 =
    // 16384.
    EXPECT_EQ(hex_of(record.left(13)), "16fefd0001000000000005" "4000");
    EXPECT_EQ(conn.write_sequence, 6u);
    EXPECT_EQ(conn.write_sequence_number, uint64_t(1) << 48 | 6);
    EXPECT_TRUE(conn.output.empty());

    // Alerts and the Change Cipher Spec join the flight instead.
    conn.send_change_cipher_spec();
    conn.send_alert(tls_alert_handshake_failure, tls_alert_fatal);
    ASSERT_EQ(conn.flight.size(), 2u);
    EXPECT_EQ(conn.flight[0].content_type, tls_content_change_cipher_spec);
    EXPECT_EQ(hex_of(conn.flight[1].message), "0228");
    // Sending the Change Cipher Spec does not switch the keys; that takes a separate call to
    // change_cipher_spec.
    EXPECT_FALSE(conn.write_cipher_active);
    EXPECT_TRUE(conn.failed);
}

namespace {

// A capture file (raw IPv4, no link layer) of one TCP segment per chunk,
// from 127.0.0.1:50000 to 127.0.0.1:443.
std::string capture_of(const std::vector<std::string>& segments)
{
    // The file mixes two byte orders: packet headers are big-endian, as on the network, while the
    // capture file's own fields are written little-endian.
    auto u16 = [](std::string& s, unsigned v) {
        s += char(v >> 8);
        s += char(v & 0xFF);
    };
    auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    };
    std::string file;
    // The magic number tells the reader which byte order the file uses, so it has to be written
    // with the same helper as the fields after it.
    le32(file, 0xa1b2c3d4);
    file += std::string("\x02\x00\x04\x00", 4);
    le32(file, 0);
    le32(file, 0);
    le32(file, 262144);
    le32(file, 101); // LINKTYPE_RAW
    // It advances by the size of each payload, so the segments follow one another without gaps and
    // tshark reads them as a single stream.
    uint32_t sequence = 1000;
    for (const std::string& payload : segments) {
        std::string packet = std::string("\x45\x00", 2);
        // The total length counts the IP and TCP headers, 20 bytes each, and the payload.
        u16(packet, unsigned(40 + payload.size()));
        packet += std::string("\x00\x01\x40\x00\x40\x06\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
        u16(packet, 50000);
        // The usual HTTPS port, by which tshark picks its TLS dissector.
        u16(packet, 443);
        u16(packet, sequence >> 16);
        u16(packet, sequence & 0xFFFF);
        packet += std::string("\x00\x00\x00\x01\x50\x18\xff\xff\x00\x00\x00\x00", 12);
        packet += payload;
        sequence += uint32_t(payload.size());
        le32(file, 1700000000);
        le32(file, 0);
        // Captured and original length are equal because no packet is cut short.
        le32(file, uint32_t(packet.size()));
        le32(file, uint32_t(packet.size()));
        file += packet;
    }
    return file;
}

} // namespace

// tshark reads the record headers (type, version, length) of a stream of
// ours: plain handshake and Change Cipher Spec records, protected
// application data cut at 16384 bytes, and a protected alert.
TEST(tls_connection, tshark_dissects_our_record_headers)
{
    tls_connection c;
    agree(c, tls_role_client, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    shared_string unused, plain, protected_data;
    // A handshake message with an empty body: the type byte 14 and a 3-byte length of zero.
    c.protect_records(unused, tls_content_handshake, ss(std::string("\x0e\x00\x00\x00", 4))); // Server Hello Done
    c.send_change_cipher_spec();
    c.change_cipher_spec();
    // Each stage is drained into its own string, which becomes its own segment and so its own line
    // in tshark's output. The plain records have to be taken out here to stay apart from the
    // protected data.
    c.encrypt(plain, shared_string());
    c.handshake_complete = 1;
    c.encrypt(protected_data, ss(std::string(20000, 'a')));
    c.send_alert(tls_alert_close_notify, tls_alert_warning);
    shared_string alert;
    c.encrypt(alert, shared_string());

    crypto_test::scratch_dir dir;
    const std::string capture = capture_of({str(plain), str(protected_data), str(alert)});
    crypto_test::write_file(dir.file("records.pcap"), crypto_test::bytes(capture.begin(), capture.end()));
    bool ok = false;
    // -n turns off name lookups. When a packet holds several records, tshark joins their values
    // with commas, hence the pairs expected below.
    std::string out = crypto_test::run("tshark -n -r " + dir.file("records.pcap") +
                                           " -T fields -E separator=/s -e tls.record.content_type"
                                           " -e tls.record.version -e tls.record.length 2>/dev/null",
                                       &ok);
    ASSERT_TRUE(ok) << out;
    // With AES-128 and SHA-1, 16384 + 20 + 1 is rounded up to 16416, and the IV makes it 16432. In
    // the same way 3616 gives 3664, and the 2-byte alert 48.
    const std::string body16384 = std::to_string(c.protected_length(16384));
    const std::string body3616 = std::to_string(c.protected_length(3616));
    EXPECT_EQ(out, "22,20 0x0303,0x0303 4,1\n"
                   "23,23 0x0303,0x0303 " + body16384 + "," + body3616 + "\n"
                   "21 0x0303 " + std::to_string(c.protected_length(2)) + "\n");
}

} // namespace tls_connection_test_cpp
