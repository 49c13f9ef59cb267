// DTLS: flights, fragments, epochs, Hello Verify Request, key export and
// fingerprints; both roles against each other over a simulated (lossy)
// network and against openssl over loopback UDP.
#include "crypto/certificate_store.h"
#include "crypto/tls/handshake.h"
#include "crypto/tls/tls_connection.h"
#include "crypto/tls/tls_prf.h"
#include "support/free_ports.h"
#include "tls_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>

namespace dtls_test_cpp {

using namespace pbx;
using namespace tls_test;

namespace {

// Reads width bytes as a big-endian number: 00 0b b8 gives 3000. The cast keeps bytes from 0x80 up
// from being sign-extended. Widths of 2 and 3 are used here, which an int holds without touching
// its sign.
int num(const shared_string& s, int pos, int width)
{
    int v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | uint8_t(s.at(pos + i));
    return v;
}

// The WebRTC gateway's use of the engine, on a clock of the caller's.
struct gateway {
    explicit gateway(tls_connection& connection) : c(connection) {}
    // A reference, so the connection must outlive its gateway.
    tls_connection& c;
    // Negative means that no timer is running; tick tests for that first.
    double timer_at = -1;
    // Time of each transmission, noted even when no wire is attached.
    std::vector<double> sent_at;
    // Queue that receives the datagrams. While it is null they are discarded, which is enough for
    // a test of the timing alone.
    std::deque<shared_string>* wire = nullptr;

    void transmit(double now)
    {
        // dtls_retransmit renders the whole pending flight anew, keyed by position, so the map's
        // order is the sending order.
        std::map<int, shared_string> datagrams;
        c.dtls_retransmit(datagrams);
        sent_at.push_back(now);
        for (auto& [i, d] : datagrams)
            if (wire)
                wire->push_back(d);
        timer_at = -1;
        // Checked after sending: the flight that completes the handshake still goes out once, but
        // no timer is set for it.
        if (c.srtp_keys_ready)
            return;
        // The interval doubles from 1: timers are set 1, 2, 4, 8, 16 and 32 seconds ahead, and at
        // 64 the test fails and sending stops. That makes seven transmissions, the last one 63
        // seconds after the first.
        if (c.retransmit_interval < 60) {
            timer_at = now + c.retransmit_interval;
            c.retransmit_interval *= 2;
        }
    }
    // Has to follow each start_dtls and decrypt_datagram. A raised flight_ready is taken back, the
    // interval starts over at 1 second and the new flight leaves at once, replacing any timer of
    // the previous one.
    void after_call(double now)
    {
        if (c.flight_ready) {
            c.flight_ready = 0;
            c.retransmit_interval = 1;
            transmit(now);
        }
    }
    void tick(double now)
    {
        if (timer_at >= 0 && now >= timer_at)
            transmit(now);
    }
};

struct dtls_pair {
    // Declared before the gateways, which are initialised with references to them.
    tls_connection client, server;
    std::deque<shared_string> to_server, to_client;
    gateway gc{client}, gs{server};
    double now = 0;

    dtls_pair()
    {
        // Each side's wire is the other side's inbox. These pointers lead into this object, so a
        // pair must stay where it was built.
        gc.wire = &to_server;
        gs.wire = &to_client;
    }
    // Runs the handshake; loss in percent, reordering by swaps.
    bool run(unsigned seed = 0, int loss = 0, bool reorder = false)
    {
        // A fixed seed repeats the same draws for loss and order, so a failing seed can be run
        // again.
        std::mt19937 rng(seed);
        client.start_dtls(true);
        server.start_dtls(false);
        gc.after_call(now);
        gs.after_call(now);
        // Simulated time, in steps of a quarter second. 200 seconds leave room for several flights
        // that each need retransmissions.
        for (; now < 200; now += 0.25) {
            // Answers are exchanged within the same instant until both queues are empty; the limit
            // of 50 keeps two sides that answer each other forever from hanging the test.
            for (int round = 0; round < 50; ++round) {
                bool moved = false;
                // Each tuple holds an inbox, the connection that reads it and that connection's
                // gateway.
                for (auto [q, c, g] : {std::tuple(&to_server, &server, &gs), std::tuple(&to_client, &client, &gc)}) {
                    // Swaps the first datagram with a later one in about a third of the rounds.
                    // The index begins at 1, so with two waiting datagrams they simply change
                    // places.
                    if (reorder && q->size() > 1 && rng() % 3 == 0)
                        std::swap((*q)[0], (*q)[1 + rng() % (q->size() - 1)]);
                    while (!q->empty()) {
                        shared_string d = q->front();
                        q->pop_front();
                        // Set before the loss draw: a lost datagram counts as movement too, and
                        // costs at most one more round.
                        moved = true;
                        if (loss > 0 && int(rng() % 100) < loss)
                            continue;
                        shared_string app;
                        c->decrypt_datagram(app, d);
                        // An answer goes to the other queue, so the loop over this one still ends.
                        g->after_call(now);
                    }
                }
                if (!moved)
                    break;
            }
            if (client.srtp_keys_ready && server.srtp_keys_ready)
                return true;
            if (client.failed || server.failed)
                return false;
            // Timers run only after the exchange has gone quiet, so a retransmission happens when
            // something was really lost.
            gc.tick(now);
            gs.tick(now);
        }
        return false;
    }
};

// One record of a flight datagram: content type, epoch, sequence.
struct record_info {
    int type, epoch;
    long long sequence;
};
// Reads the header of the first record in a datagram: type at 0, epoch at 3 and 4, sequence number
// at 5 to 10. The six sequence bytes don't fit an int, hence the long long.
record_info info_of(const shared_string& record)
{
    long long seq = 0;
    for (int i = 5; i < 11; ++i)
        seq = seq << 8 | uint8_t(record.at(i));
    return {uint8_t(record.at(0)), num(record, 3, 2), seq};
}

// The DTLS certificate of these tests: a P-256 certificate made by openssl
// once per run, in the place of the installation's built-in one.
struct dtls_certificate {
    crypto_test::scratch_dir dir;
    bool ok = false;
    dtls_certificate()
    {
        crypto_test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                             dir.file("own.key") + " -out " + dir.file("own.pem") +
                             " -subj /CN=telmond -days 30 2>/dev/null",
                         &ok);
        // Gives an empty text when the file can't be opened; the check of the parsed record then
        // fails.
        auto text = [](const std::string& path) {
            std::ifstream in(path);
            std::stringstream s;
            s << in.rdbuf();
            return ss(s.str());
        };
        certificate_record r;
        // Adding to the store is used here as the PEM parser: it fills r, and the entry is removed
        // again at once so that the store stays as it was.
        certificate_store_add(r, ss("dtls-test"), ss("own"), text(dir.file("own.pem")), text(dir.file("own.key")));
        certificate_store_remove(ss("dtls-test"), ss("own"));
        // Has to come before the move below, which takes the contents of r.
        ok = ok && !r.chain.empty() && !r.ec_private.empty();
        builtin_ec_record.move_assign(r);
    }
};
void use_dtls_certificate()
{
    // Made on the first call and kept until the program ends. The result is asserted on each call,
    // so every test that depends on the certificate reports a failed set-up.
    static dtls_certificate c;
    ASSERT_TRUE(c.ok);
}

// Every datagram of from's pending flight, delivered to to.
void send_flight(tls_connection& from, tls_connection& to)
{
    // Works without a gateway: flight_ready stays as it is and no timer is involved, so a test
    // decides for itself when a flight is sent. Answers wait in the receiver's own flight.
    std::map<int, shared_string> d;
    shared_string app;
    from.dtls_retransmit(d);
    for (auto& [i, x] : d)
        to.decrypt_datagram(app, x);
}

// Upper case, unlike the helper of the same name in crypto_test; the expected strings and the
// result of upper() follow this form.
std::string hex(const shared_string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < s.length(); ++i)
        out += std::string{digits[uint8_t(s.at(i)) >> 4], digits[uint8_t(s.at(i)) & 15]};
    return out;
}

} // namespace

TEST(dtls, client_hello_offers_dtls12_suites_and_srtp)
{
    tls_connection c;
    c.start_dtls(true);
    EXPECT_TRUE(c.flight_ready);
    ASSERT_EQ(c.flight.size(), 1u);
    const shared_string m = c.flight.begin()->second.message;
    ASSERT_EQ(m.at(0), tls_client_hello);
    // Skips the 12-byte DTLS handshake header: type, 3 bytes of length, 2 of message number, 3 of
    // fragment offset and 3 of fragment length.
    tls_reader r(m.substr_from(12));
    EXPECT_EQ(r.read_number(2), 0xFEFD);
    r.read_bytes(32);
    // The session id, then the cookie that DTLS adds to the hello. Leaving out either read would
    // shift all the fields after it.
    r.read_vector8();
    r.read_vector8();
    EXPECT_EQ(hex(r.read_vector16()), "C009C00AC013C027C014002F0035");
    r.read_vector8();
    tls_reader ext(r.read_vector16());
    shared_string srtp;
    // An extension begins with 2 bytes of type and 2 of length, so fewer than 4 bytes can't hold
    // another one.
    while (ext.remaining() >= 4) {
        const int type = ext.read_number(2);
        shared_string data = ext.read_vector16();
        if (type == tls_ext_use_srtp)
            srtp = data;
    }
    // Reads as 0004, the size of the list, the profiles 0001 and 0002, and 00 for an empty MKI.
    EXPECT_EQ(hex(srtp), "0004000100020" "0");
}

TEST(dtls, long_message_is_cut_into_fragments_of_1400_bytes)
{
    tls_connection c;
    // Started as a server, so no Client Hello of its own is in the flight and the fragments can be
    // counted.
    c.start_dtls(false);
    // Set by hand, since no hello has been exchanged that would settle the version.
    c.version = ss("\xfe\xfd");
    std::string body(3000, 'x');
    c.send_handshake(tls_certificate, ss(body));
    ASSERT_EQ(c.flight.size(), 3u);
    int i = 0;
    const int offsets[] = {0, 1400, 2800}, lengths[] = {1400, 1400, 200};
    for (auto& [k, e] : c.flight) {
        // Each fragment repeats the full length of 3000 and the message number 0; only offset and
        // fragment length differ.
        EXPECT_EQ(num(e.message, 1, 3), 3000);
        EXPECT_EQ(num(e.message, 4, 2), 0);
        EXPECT_EQ(num(e.message, 6, 3), offsets[i]);
        EXPECT_EQ(num(e.message, 9, 3), lengths[i]);
        EXPECT_EQ(e.message.length(), 12 + lengths[i]);
        ++i;
    }
    // The transcript holds the message once and as if it were uncut: one header of 12 bytes with
    // offset 0 and length 3000. The handshake hashes would differ from the peer's if the fragment
    // headers got into it.
    ASSERT_EQ(c.transcript.length(), 3012);
    EXPECT_EQ(num(c.transcript, 6, 3), 0);
    EXPECT_EQ(num(c.transcript, 9, 3), 3000);
}

// The client's hello, cut into fragments, reaches a server in several
// orders; the server answers it once.
TEST(dtls, fragments_are_placed_by_offset_and_dispatched_once)
{
    use_dtls_certificate();
    tls_connection client;
    client.start_dtls(true);
    const shared_string hello = client.flight.begin()->second.message;
    const int length = num(hello, 1, 3);
    // Keeps type, full length and message number (the first 6 bytes), and writes a new offset and
    // fragment length in front of the chosen part of the body.
    auto fragment = [&](int offset, int n) {
        shared_string f = hello.left(6);
        f.append(uint_to_bytes(uint32_t(offset), 3));
        f.append(uint_to_bytes(uint32_t(n), 3));
        f.append(hello.substr(12 + offset, n));
        return f;
    };
    // A handshake record in epoch 0. The sequence number is 0 for all of them, so these cases also
    // need the server to accept a repeated number in epoch 0. The explicit 11 keeps the zero bytes
    // in the string.
    auto record = [](const shared_string& f) {
        shared_string r("\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x00", 11);
        r.append(uint_to_bytes(uint32_t(f.length()), 2));
        r.append(f);
        return r;
    };
    // The hello is cut into thirds. For a length of 100 the cuts are at 33 and 66, and the
    // overlapping piece covers 28 to 69.
    const int a = length / 3, b = 2 * length / 3;
    struct case_ {
        const char* name;
        std::vector<std::pair<int, int>> pieces; // offset, end
    } cases[] = {
        {"in order", {{0, a}, {a, b}, {b, length}}},
        {"reversed", {{b, length}, {a, b}, {0, a}}},
        {"repeated and overlapping", {{0, a}, {0, a}, {a - 5, b + 3}, {b, length}, {a, b}}},
    };
    for (const case_& c : cases) {
        tls_connection server;
        server.start_dtls(false);
        // Start may have set the flag; cleared here, it can only be set again by the server's
        // answer.
        server.flight_ready = 0;
        shared_string app;
        for (auto [from, to] : c.pieces)
            server.decrypt_datagram(app, record(fragment(from, to - from)));
        EXPECT_FALSE(server.failed) << c.name;
        // Handling the completed hello a second time would add more messages than these five.
        EXPECT_EQ(server.flight.size(), 5u) << c.name; // Server Hello .. Server Hello Done
        EXPECT_TRUE(server.flight_ready) << c.name;
        EXPECT_EQ(server.handshake_state, tls_expect_client_certificate) << c.name;

        // Two numbers ahead, and a fragment past its message's end: dropped.
        const shared_string ahead = server.reassembly;
        shared_string far = fragment(0, 10);
        // Byte 5 is the low byte of the message number. The hello was number 0, so 1 is expected
        // next and 2 is one too far.
        far.set_at(5, 2);
        server.decrypt_datagram(app, record(far));
        // The header claims 10 bytes from 5 before the end. The number 1 is the expected one, so
        // just the range can be the reason for dropping it.
        shared_string outside = fragment(length - 5, 10);
        outside.set_at(5, 1);
        server.decrypt_datagram(app, record(outside));
        EXPECT_EQ(server.last_message_sequence, 0) << c.name;
        EXPECT_TRUE(server.reassembly.equals(ahead)) << c.name;
        EXPECT_FALSE(server.failed) << c.name;
    }
}

TEST(dtls, handshake_completes_and_both_sides_export_the_same_keys)
{
    use_dtls_certificate();
    dtls_pair p;
    ASSERT_TRUE(p.run());
    // Two master keys of 16 bytes and two salts of 14 bytes, one of each per direction: 2 * (16 +
    // 14) = 60.
    EXPECT_EQ(p.client.srtp_keying_material.length(), 60);
    EXPECT_TRUE(p.client.srtp_keying_material.equals(p.server.srtp_keying_material));
    EXPECT_EQ(hex(p.client.srtp_profile), "0001");
    EXPECT_EQ(hex(p.server.srtp_profile), "0001");
    EXPECT_TRUE(p.client.srtp_mki.empty());
    // The peer's certificate: each side holds the other's DTLS certificate,
    // the server after checking the client's Certificate Verify.
    certificate_record own;
    // Fetches the certificate that use_dtls_certificate installed, which both connections present.
    certificate_store_find(own, ss("domain"), shared_string(), true);
    ASSERT_FALSE(own.chain.empty());
    EXPECT_TRUE(p.client.peer_certificate().equals(own.chain[0]));
    EXPECT_TRUE(p.server.peer_certificate().equals(own.chain[0]));
    // Computes the server's fingerprint over its own certificate; the client derives its value
    // from the certificate it received.
    p.server.set_fingerprint();
    EXPECT_TRUE(p.client.peer_fingerprint().equals(p.server.fingerprint));
    // The export is the PRF of the version in force over both randoms.
    EXPECT_TRUE(p.client.srtp_keying_material.equals(
        prf_tls12(p.client.security.master_secret, ss("EXTRACTOR-dtls_srtp"),
                  shared_string::concat(p.client.security.client_random, p.client.security.server_random), 60)));
}

TEST(dtls, lossy_and_reordering_network_still_completes)
{
    use_dtls_certificate();
    // A new pair for each seed, as a connection carries its handshake state and can't start over.
    // The seed is in the message so that a failure can be repeated.
    for (unsigned seed = 1; seed <= 30; ++seed) {
        dtls_pair p;
        ASSERT_TRUE(p.run(seed, 20, true)) << "seed " << seed;
        EXPECT_TRUE(p.client.srtp_keying_material.equals(p.server.srtp_keying_material)) << "seed " << seed;
    }
}

TEST(dtls, flight_is_sent_at_0_1_3_7_15_31_63_seconds_then_stops)
{
    tls_connection c;
    // No wire is attached: the flight gets no answer, and just the times are recorded.
    gateway g{c};
    c.start_dtls(true);
    g.after_call(0);
    for (double t = 0; t < 300; t += 0.5)
        g.tick(t);
    EXPECT_EQ(g.sent_at, (std::vector<double>{0, 1, 3, 7, 15, 31, 63}));
}

// The client's second flight sent three times: messages in epoch 0 and
// Finished in epoch 1, each epoch counting on across transmissions.
TEST(dtls, retransmitted_flight_keeps_epochs_and_sequences)
{
    use_dtls_certificate();
    tls_connection client, server;
    client.start_dtls(true);
    server.start_dtls(false);
    send_flight(client, server);
    send_flight(server, client);
    // The client has read the server's flight and prepared its second one, which is not delivered,
    // so it can be rendered repeatedly.
    ASSERT_TRUE(client.flight_ready);
    std::map<int, shared_string> d;
    std::vector<std::vector<record_info>> sends;
    for (int k = 0; k < 3; ++k) {
        client.dtls_retransmit(d);
        sends.emplace_back();
        for (auto& [i, x] : d)
            sends.back().push_back(info_of(x));
    }
    const auto& second = sends[1];
    const auto& third = sends[2];
    ASSERT_EQ(third.size(), 5u); // Certificate, Client Key Exchange, Certificate Verify, CCS, Finished
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(third[size_t(i)].epoch, 0);
        // The second transmission ended epoch 0 with its Change Cipher Spec. If that had number 8,
        // the four epoch-0 records of the third must have 9 to 12.
        EXPECT_EQ(third[size_t(i)].sequence, second[3].sequence + 1 + i);
    }
    EXPECT_EQ(third[3].type, tls_content_change_cipher_spec);
    EXPECT_EQ(third[4].epoch, 1);
    // Finished is the only record of epoch 1 in each transmission, so the three copies are
    // numbered 0, 1 and 2.
    EXPECT_EQ(third[4].sequence, 2);
}

TEST(dtls, late_and_damaged_records_are_dropped_without_alert)
{
    use_dtls_certificate();
    // The server's last flight, kept to be replayed.
    tls_connection client, server;
    client.start_dtls(true);
    server.start_dtls(false);
    send_flight(client, server);
    send_flight(server, client);
    send_flight(client, server);
    ASSERT_TRUE(server.srtp_keys_ready);
    shared_string app;
    std::map<int, shared_string> last;
    server.dtls_retransmit(last);
    const int n = int(last.size());
    // The positions taken below must exist, because operator[] on the map would quietly insert an
    // empty datagram for a missing one.
    ASSERT_GE(n, 3);
    const shared_string server_hello = last[0], ccs = last[n - 2], finished = last[n - 1];
    ASSERT_EQ(info_of(finished).epoch, 1);

    shared_string damaged = finished;
    // Flips one bit in the encrypted part and leaves the header intact, so the record still
    // reaches decryption.
    damaged.set_at(damaged.length() - 1, char(damaged.at(damaged.length() - 1) ^ 1));
    // Emptied so that the check below can tell whether a dropped record put an alert into the
    // flight.
    client.flight.clear();
    client.decrypt_datagram(app, ccs);
    client.decrypt_datagram(app, server_hello); // epoch 0 between CCS and Finished
    client.decrypt_datagram(app, damaged);      // bad MAC
    EXPECT_FALSE(client.failed);
    EXPECT_TRUE(client.flight.empty());
    // The undamaged record must still be accepted: the earlier ones may not have advanced the
    // client's state or used up the message number.
    client.decrypt_datagram(app, finished);
    EXPECT_TRUE(client.srtp_keys_ready);
    client.decrypt_datagram(app, finished); // after completion
    EXPECT_FALSE(client.failed);
    EXPECT_TRUE(client.srtp_keying_material.equals(server.srtp_keying_material));
}

TEST(dtls, hello_verify_request_cookie_and_old_version)
{
    // Builds a complete Hello Verify Request datagram. The five zero bytes in the header are
    // message number 0 and fragment offset 0, and the body length is written twice because the
    // message is a single fragment.
    auto hvr = [](int version, const std::string& cookie) {
        shared_string body = uint_to_bytes(uint32_t(version), 2);
        body.append(tls_vector(1, ss(cookie)));
        shared_string m = uint_to_bytes(3, 1);
        m.append(uint_to_bytes(uint32_t(body.length()), 3));
        m.append(shared_string("\x00\x00\x00\x00\x00", 5));
        m.append(uint_to_bytes(uint32_t(body.length()), 3));
        m.append(body);
        shared_string r("\x16\xfe\xff\x00\x00\x00\x00\x00\x00\x00\x00", 11);
        r.append(uint_to_bytes(uint32_t(m.length()), 2));
        r.append(m);
        return r;
    };
    {
        tls_connection c;
        c.start_dtls(true);
        const shared_string random = c.security.client_random;
        shared_string app;
        c.decrypt_datagram(app, hvr(0xFEFF, "cookie-1"));
        // The first hello remains in the flight and the answer with the cookie is added behind it
        // as message number 1.
        ASSERT_EQ(c.flight.size(), 2u);
        const shared_string second = std::prev(c.flight.end())->second.message;
        EXPECT_EQ(num(second, 4, 2), 1);
        tls_reader r(second.substr_from(12));
        r.read_bytes(2);
        // The second hello has to repeat the random of the first; apart from the cookie it is the
        // same offer.
        EXPECT_TRUE(r.read_bytes(32).equals(random));
        r.read_vector8();
        EXPECT_EQ(str(r.read_vector8()), "cookie-1");
        // Neither the first hello nor the Hello Verify Request counts for the handshake hashes, so
        // the transcript starts over with the second hello.
        EXPECT_TRUE(c.transcript.equals(second));
    }
    {
        tls_log log(3);
        tls_connection c;
        c.start_dtls(true);
        shared_string app;
        // 768 is 0x0300, which is no DTLS version. The client ends the connection with alert 70,
        // protocol_version.
        c.decrypt_datagram(app, hvr(768, "x"));
        EXPECT_TRUE(c.failed);
        const tls_flight_entry& alert = std::prev(c.flight.end())->second;
        EXPECT_EQ(alert.content_type, tls_content_alert);
        EXPECT_EQ(alert.message.at(1), 70);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"3 Version not supported"});
    }
}

// ---- real peers ----

namespace {

struct scratch {
    crypto_test::scratch_dir dir;
    // Initialised from dir, which therefore has to be declared first.
    std::string cert = dir.file("ec.pem"), key = dir.file("ec.key");
    // The two files exist only after this has been called, so the tests assert its result before
    // starting openssl.
    bool make_peer_certificate()
    {
        bool ok = false;
        crypto_test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key +
                             " -out " + cert + " -subj /CN=peer -days 30 2>/dev/null",
                         &ok);
        return ok;
    }
};

// A background program; its standard output goes to a file.
struct background {
    pid_t pid = -1;
    std::string out_file;
    background(const std::string& command, const std::string& out)
        : out_file(out)
    {
        pid = fork();
        if (pid == 0) {
            // Puts the shell at the head of a process group of its own, so the destructor can
            // signal the shell and the members of that group together.
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", (command + " > " + out + " 2>&1").c_str(), nullptr);
            // Reached only when execl fails. _exit leaves the child without running the exit
            // handlers and destructors copied from the test program.
            _exit(127);
        }
    }
    // Returns what has been written so far. The program may still be running, so callers ask again
    // until the text they need is there.
    std::string output() const
    {
        std::ifstream in(out_file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ~background()
    {
        // A failed fork leaves -1 here, and negating that would signal process group 1's number as
        // a plain pid. waitpid collects the child so that no zombie remains.
        if (pid > 0) {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string keying_material_of(const std::string& text)
{
    const std::string tag = "Keying material: ";
    // Not found is normal while openssl is still in the handshake; the empty string tells the
    // caller to go on waiting.
    const size_t at = text.find(tag);
    if (at == std::string::npos)
        return std::string();
    size_t end = at + tag.size();
    while (end < text.size() && std::isxdigit(uint8_t(text[end])))
        ++end;
    return text.substr(at + tag.size(), end - at - tag.size());
}

int udp_socket_on(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system picks a free port, which local_port then reads back. Bound to
    // loopback, the socket isn't reachable from outside.
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int local_port(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Carries datagrams between our engine (driven as the gateway drives it)
// and the peer's socket until the keys are out and the peer printed its
// keying material, or the guard runs out. loss in percent.
bool run_against_peer(tls_connection& c, int fd, sockaddr_in* peer, background& program, int loss,
                      unsigned seed)
{
    std::mt19937 rng(seed);
    gateway g{c};
    std::deque<shared_string> outgoing;
    g.wire = &outgoing;
    const auto start = std::chrono::steady_clock::now();
    // Real seconds since the start, from a steady clock, so setting the system time doesn't
    // disturb the timers.
    auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::vector<shared_string> held; // for reordering
    auto flush = [&] {
        // A port of 0 means that the peer hasn't been heard from yet, as in the server role. The
        // datagrams then stay queued instead of being lost.
        while (!outgoing.empty() && peer->sin_port != 0) {
            shared_string d = outgoing.front();
            outgoing.pop_front();
            if (loss > 0 && int(rng() % 100) < loss)
                continue;
            // About a quarter of the datagrams that survive are put aside and sent after the rest
            // of the same flush: they arrive late but aren't dropped. Without loss there is no
            // reordering either.
            if (loss > 0 && rng() % 4 == 0) {
                held.push_back(d);
                continue;
            }
            sendto(fd, d.data(), size_t(d.length()), 0, reinterpret_cast<sockaddr*>(peer), sizeof *peer);
        }
        for (auto& d : held)
            sendto(fd, d.data(), size_t(d.length()), 0, reinterpret_cast<sockaddr*>(peer), sizeof *peer);
        held.clear();
    };
    g.after_call(now());
    while (now() < 25) {
        flush();
        // Both sides must be done. Our keys can be ready before openssl has printed its own, and
        // the caller needs that output for the comparison.
        if (c.srtp_keys_ready && !keying_material_of(program.output()).empty())
            return true;
        if (c.failed)
            return false;
        // Waits at most 50 ms, so that the retransmission timer and the peer's output are looked
        // at even when nothing arrives.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[65536];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            // Loss applies to incoming datagrams too. The sender's address is kept from each one
            // accepted, which is how the server role learns where to answer.
            if (got > 0 && !(loss > 0 && int(rng() % 100) < loss)) {
                *peer = from;
                shared_string app;
                c.decrypt_datagram(app, shared_string(buffer, int(got)));
                g.after_call(now());
            }
        }
        g.tick(now());
    }
    return false;
}

// Brings openssl's hex digits to the upper case that hex() writes.
std::string upper(std::string s)
{
    for (char& ch : s)
        ch = char(std::toupper(uint8_t(ch)));
    return s;
}

// DTLS 1.0 signs with SHA-1, which openssl allows only at security level 0.
std::string level(const std::string& option)
{
    return option == "-dtls1" ? " -cipher DEFAULT:@SECLEVEL=0" : "";
}

} // namespace

TEST(dtls, openssl_s_server_exports_the_same_keys_as_our_client)
{
    use_dtls_certificate();
    scratch s;
    ASSERT_TRUE(s.make_peer_certificate());
    struct case_ {
        const char* option;
        int loss;
    } cases[] = {{"-dtls1_2", 0}, {"-dtls1", 0}, {"-dtls1_2", 20}};
    // The loss pattern (seed 3) costs openssl one retransmission of a
    // second: its timer doubles from there, so other patterns take longer.
    for (const case_& k : cases) {
        const int port = net_test::free_port(SOCK_DGRAM);
        // The sleep keeps openssl's standard input open, since it would stop at end of file, and
        // timeout bounds its run. Label and length given here must match our own export, or the
        // keys would differ.
        background server("sleep 20 | timeout 25 openssl s_server " + std::string(k.option) +
                              " -accept 127.0.0.1:" + std::to_string(port) +
                              " -use_srtp SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32"
                              " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 -cert " +
                              s.cert + " -key " + s.key + " -Verify 1 -naccept 1" + level(k.option),
                          s.dir.file(std::string("server") + k.option + std::to_string(k.loss)));
        // Listening once it says so; on busy cores openssl may take seconds.
        for (int i = 0; i < 1000 && server.output().find("ACCEPT") == std::string::npos; ++i)
            usleep(20000);
        const int fd = udp_socket_on(0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The client speaks first, so the peer's port has to be known before the first flush.
        peer.sin_port = htons(uint16_t(port));
        tls_connection c;
        c.start_dtls(true);
        const bool done = run_against_peer(c, fd, &peer, server, k.loss, 3);
        // Closed before the assertion, which leaves the test on failure.
        close(fd);
        ASSERT_TRUE(done) << k.option << " loss " << k.loss << "\n" << server.output();
        EXPECT_EQ(upper(keying_material_of(server.output())), hex(c.srtp_keying_material)) << k.option;
        EXPECT_EQ(hex(c.srtp_profile), "0001");
        EXPECT_EQ(c.is_tls12(), std::string(k.option) == "-dtls1_2");
    }
}

TEST(dtls, openssl_s_client_exports_the_same_keys_as_our_server)
{
    use_dtls_certificate();
    scratch s;
    ASSERT_TRUE(s.make_peer_certificate());
    // The server takes the first AES-CM profile of the client's list; an
    // AEAD profile listed first is passed over.
    struct case_ {
        const char* option;
        int loss;
        const char* profiles;
        const char* chosen;
        const char* name;
    } cases[] = {
        {"-dtls1_2", 0, "SRTP_AES128_CM_SHA1_32:SRTP_AES128_CM_SHA1_80", "0002", "SRTP_AES128_CM_SHA1_32"},
        {"-dtls1", 0, "SRTP_AES128_CM_SHA1_32:SRTP_AES128_CM_SHA1_80", "0002", "SRTP_AES128_CM_SHA1_32"},
        {"-dtls1_2", 20, "SRTP_AES128_CM_SHA1_32:SRTP_AES128_CM_SHA1_80", "0002", "SRTP_AES128_CM_SHA1_32"},
        {"-dtls1_2", 0, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80", "0001", "SRTP_AES128_CM_SHA1_80"},
    };
    for (const case_& k : cases) {
        // Bound before openssl starts, so its first datagram finds a socket and waits there until
        // we read it.
        const int fd = udp_socket_on(0);
        const int port = local_port(fd);
        background client("sleep 20 | timeout 25 openssl s_client " + std::string(k.option) +
                              " -connect 127.0.0.1:" + std::to_string(port) +
                              " -use_srtp " + k.profiles +
                              " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 -cert " + s.cert +
                              " -key " + s.key + level(k.option),
                          s.dir.file(std::string("client") + k.option + std::to_string(k.loss) + k.chosen));
        // Left at zero: run_against_peer takes the address from the first datagram that arrives.
        sockaddr_in peer{};
        tls_connection c;
        c.start_dtls(false);
        const bool done = run_against_peer(c, fd, &peer, client, k.loss, 11);
        close(fd);
        ASSERT_TRUE(done) << k.option << " loss " << k.loss << "\n" << client.output();
        EXPECT_EQ(upper(keying_material_of(client.output())), hex(c.srtp_keying_material)) << k.option;
        // Expected is the client's first usable profile, not the one our side would list first:
        // 0002 wins when it comes before 0001.
        EXPECT_EQ(hex(c.srtp_profile), k.chosen) << k.profiles;
        EXPECT_NE(client.output().find(std::string("profile=") + k.name), std::string::npos) << client.output();
        // The client's certificate, proven by its Certificate Verify.
        bool ok = false;
        std::string fp = crypto_test::run("openssl x509 -in " + s.cert + " -noout -fingerprint -sha256", &ok);
        // openssl prints the fingerprint after a label, so ours is searched for within the line.
        EXPECT_NE(fp.find(str(c.peer_fingerprint())), std::string::npos) << fp;
    }
}

TEST(dtls, fingerprint_equals_openssl_x509_of_the_dtls_certificate)
{
    use_dtls_certificate();
    tls_connection c;
    c.set_fingerprint();
    EXPECT_TRUE(c.is_dtls);
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons between them make 95.
    ASSERT_EQ(c.fingerprint.length(), 95);
    certificate_record own;
    certificate_store_find(own, ss("domain"), shared_string(), true);
    ASSERT_FALSE(own.chain.empty());
    crypto_test::scratch_dir dir;
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // openssl reads it.
    std::ofstream(dir.file("c.der"), std::ios::binary) << str(own.chain[0]);
    bool ok = false;
    const std::string out =
        crypto_test::run("openssl x509 -inform DER -in " + dir.file("c.der") + " -noout -fingerprint -sha256", &ok);
    ASSERT_TRUE(ok);
    // The equals sign pins the start of the value, so a match in the middle of a longer one
    // doesn't count.
    EXPECT_NE(out.find("=" + str(c.fingerprint)), std::string::npos) << out;
}

namespace {

// One epoch-0 DTLS 1.2 record with sequence number 0.
shared_string dtls_plain_record(int type, const std::string& body)
{
    // The eight zero bytes are the epoch (2) and the sequence number (6). The body length follows
    // in two bytes: 300 is written 01 2c.
    return ss(std::string{char(type), char(0xFE), char(0xFD)} + std::string(8, '\0') +
              std::string{char(body.size() >> 8), char(body.size() & 0xFF)} + body);
}

// A DTLS Client Hello datagram of our own making: version 254,minor, the
// suites and compression methods given, P-256 and use_srtp offered.
shared_string dtls_hello_datagram(int minor, const std::vector<int>& suites, const std::string& compression)
{
    auto u16 = [](size_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    auto u24 = [](size_t v) { return std::string{char(v >> 16), char(v >> 8), char(v & 0xFF)}; };
    std::string list;
    for (int s : suites)
        list += u16(size_t(s));
    // The two zero bytes after the random are an empty session id and an empty cookie.
    std::string body = std::string{char(0xFE), char(minor)} + std::string(32, 'r') + std::string(2, '\0');
    body += u16(list.size()) + list + char(compression.size()) + compression;
    // Both literals hold zero bytes, so their sizes of 8 and 9 are given; without them each string
    // would end at its first byte.
    const std::string extensions = std::string("\x00\x0a\x00\x04\x00\x02\x00\x17", 8) +
                                   std::string("\x00\x0e\x00\x05\x00\x02\x00\x01\x00", 9);
    body += u16(extensions.size()) + extensions;
    // Message number and fragment offset are 0 and the fragment length equals the full length, so
    // the hello arrives in one piece.
    const std::string message = char(1) + u24(body.size()) + u16(0) + u24(0) + u24(body.size()) + body;
    return dtls_plain_record(22, message);
}

} // namespace

// The checks the server shares with TLS hold on DTLS: a fallback below the
// newest version, a hello without the null compression method and a fatal
// alert end the connection (the alert waits in the flight); a record of an
// unknown type is only dropped, as a stray datagram is.
TEST(dtls, server_checks_hellos_and_alerts_as_on_tls)
{
    use_dtls_certificate();
    const shared_string good = dtls_hello_datagram(0xFD, {0xC009}, std::string(1, '\0'));
    struct case_ {
        const char* what;
        std::vector<shared_string> datagrams;
        // A positive value is the alert the server must send; -1 means the connection ends without
        // an alert of ours.
        int alert; // the alert in the flight; 0: the hello is answered
    } cases[] = {
        {"fallback below the newest", {dtls_hello_datagram(0xFF, {0xC009, 0x5600}, std::string(1, '\0'))}, 86},
        {"fallback at the newest", {dtls_hello_datagram(0xFD, {0xC009, 0x5600}, std::string(1, '\0'))}, 0},
        {"no null compression", {dtls_hello_datagram(0xFD, {0xC009}, "\x01")}, 47},
        {"fatal alert first", {dtls_plain_record(21, "\x02\x28"), good}, -1},
        {"unknown type first", {dtls_plain_record(99, "x"), good}, 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tls_connection server;
        server.start_dtls(false);
        server.flight_ready = 0;
        shared_string app;
        for (const shared_string& d : c.datagrams)
            server.decrypt_datagram(app, d);
        // Fails for a sent and for a received alert alike; the flight below tells the two apart.
        EXPECT_EQ(server.failed, c.alert != 0 ? 1 : 0);
        // One text per entry, content type first: alerts follow as hex, other entries with their
        // handshake type. Alert 86 gives "21:0256", a Server Hello "22:2".
        std::vector<std::string> flight;
        for (const auto& [i, entry] : server.flight)
            flight.push_back(std::to_string(entry.content_type) + ":" +
                             (entry.content_type == 21 ? hex(entry.message) : std::to_string(entry.handshake_type)));
        if (c.alert > 0) {
            EXPECT_EQ(flight, std::vector<std::string>{"21:02" + hex(ss(std::string(1, char(c.alert))))});
        } else if (c.alert < 0) {
            EXPECT_TRUE(flight.empty()); // a received alert is not answered, the hello not read
        } else {
            // Asserted rather than expected, because the next check reads the first element.
            ASSERT_FALSE(flight.empty());
            EXPECT_EQ(flight[0], "22:2");
            EXPECT_TRUE(server.flight_ready);
        }
    }
}

} // namespace dtls_test_cpp
