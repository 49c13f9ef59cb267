// The gateway's DTLS-SRTP hand-off against openssl on loopback UDP, which
// plays the browser's DTLS side: a pump carries datagrams between openssl
// and message 25 (on_wrtc_dtls) and takes message 26 off the server queue.
// The browser calls are real connection records (wrtc_calls) found by the
// gateway through its wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus/dispatch.h"
#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/rtp_loop.h"
#include "bus/tlv.h"
#include "bus/wrtc_dtls_msgs.h"
#include "support/seam_override.h"
#include "web/wrtc_gateway.h"
#include "callport/wrtc_dtls.h"
#include "callport/call_port.h"
#include "callport/wiring.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/random.h"
#include "core/timeout.h"
#include "crypto/certificate_store.h"
#include "media/codec_registry.h"
#include "callport/mixing_group.h"
#include "callport/rtp_clock.h"
#include "callport/secure_media.h"
#include "crypto/crypto_test_support.h"
#include "web/wrtc_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace wrtc_dtls_openssl_test_cpp {

using namespace wrtc_test;
using pbx::shared_string;

namespace {

// The system's DTLS certificate: a P-256 one made by openssl once per run
// in the place of the installation's built-in one; and the browser's.
struct certificates {
    crypto_test::scratch_dir dir;
    std::string browser_cert = dir.file("browser.pem"), browser_key = dir.file("browser.key");
    std::string browser_fingerprint; // "AB:CD:..."
    bool ok = false;
    certificates()
    {
        bool own = false, peer = false, fp = false;
        crypto_test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                             dir.file("own.key") + " -out " + dir.file("own.pem") +
                             " -subj /CN=telmond -days 30 2>/dev/null",
                         &own);
        crypto_test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                             browser_key + " -out " + browser_cert + " -subj /CN=browser -days 30 2>/dev/null",
                         &peer);
        const std::string line =
            crypto_test::run("openssl x509 -in " + browser_cert + " -noout -fingerprint -sha256", &fp);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            browser_fingerprint = line.substr(eq + 1, 95);
        auto text = [](const std::string& path) {
            std::ifstream in(path);
            std::stringstream s;
            s << in.rdbuf();
            return ss(s.str());
        };
        pbx::certificate_record r;
        pbx::certificate_store_add(r, ss("wrtc-test"), ss("own"), text(dir.file("own.pem")),
                                   text(dir.file("own.key")));
        pbx::certificate_store_remove(ss("wrtc-test"), ss("own"));
        ok = own && peer && fp && browser_fingerprint.size() == 95 && !r.chain.empty();
        pbx::builtin_ec_record.move_assign(r);
    }
};

const certificates& the_certificates()
{
    static certificates c;
    return c;
}

std::string keying_material_of(const std::string& text)
{
    const std::string tag = "Keying material: ";
    const size_t at = text.find(tag);
    if (at == std::string::npos)
        return std::string();
    size_t end = at + tag.size();
    std::string out;
    while (end < text.size() && std::isxdigit(uint8_t(text[end])))
        out += char(std::toupper(uint8_t(text[end++])));
    return out;
}

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s)
        out += std::string{digits[uint8_t(c) >> 4], digits[uint8_t(c) & 15]};
    return out;
}

int udp_socket_on_loopback()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

shared_string message_25(const char* command, const std::string& call_id, const shared_string& data)
{
    pbx::tlv_builder b;
    b.add(19, ss(call_id));
    b.add(74, command);
    b.add(73, data);
    return b.body();
}

// What message 26 "keys" carried.
struct keys_message {
    std::string material, profile, role, mki;
};

class wrtc_dtls_openssl : public wrtc_fixture {
protected:
    void SetUp() override
    {
        wrtc_fixture::SetUp();
        fd_ = udp_socket_on_loopback();
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
        for (auto& [id, c] : pbx::connection_table)
            for (auto& [cid, call] : c.wrtc_calls)
                call.dtls.retransmit_timer.clear();
        wrtc_fixture::TearDown();
    }

    // Carries datagrams both ways until openssl printed its keying material
    // and, when keys are expected, message 26 "keys" came; the send
    // messages go to peer (learnt from openssl's first datagram when its
    // port is 0). Hang guard: 20 s.
    bool pump(const std::string& call_id, sockaddr_in peer, const peer::process& openssl, bool expect_keys,
              keys_message& keys, int& sends)
    {
        bool have_keys = false;
        const auto start = std::chrono::steady_clock::now();
        auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
        auto printed_at = std::chrono::steady_clock::duration::max();
        while (elapsed() < std::chrono::seconds(20)) {
            for (const posted& m : drain()) {
                if (m.type != pbx::to_server::wrtc_dtls_output)
                    continue;
                EXPECT_EQ(m.get(19), call_id);
                const std::string kind = m.get(74);
                if (kind == "send") {
                    ++sends;
                    const std::string d = m.get(73);
                    if (peer.sin_port != 0)
                        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
                } else if (kind == "keys") {
                    have_keys = true;
                    keys = {m.get(73), m.get(104), m.get(33), m.get(78)};
                }
            }
            const bool printed = !keying_material_of(openssl.output()).empty();
            if (printed && printed_at == std::chrono::steady_clock::duration::max())
                printed_at = elapsed();
            if (printed && (have_keys || (!expect_keys && elapsed() - printed_at > std::chrono::milliseconds(300))))
                return true;
            // The control timer thread's part: due timers run, the
            // gateway's retransmission among them.
            int64_t now = 0;
            uint32_t id = 0;
            while (pbx::ctrl_timer_queue.delay(now, id) == 0)
                pbx::ctrl_timer_queue.next();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[65536];
                sockaddr_in from{};
                socklen_t n = sizeof from;
                const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
                if (got > 0) {
                    peer = from;
                    pbx::on_wrtc_dtls(message_25("dtlsinput", call_id, shared_string(buffer, int(got))));
                }
            }
        }
        return false;
    }

    std::string browser_sdp(const std::string& fingerprint) const
    {
        return "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=setup:actpass\r\n"
               "a=fingerprint:sha-256 " + fingerprint + "\r\na=sendrecv\r\n";
    }

    int fd_ = -1;
};

// The browser placed the call: our answer says "a=setup:active", and the
// gateway starts the DTLS client on the port's "dtlsstart".
TEST_F(wrtc_dtls_openssl, real_peer_openssl_s_server_gets_our_client_and_the_keys_match)
{
    const certificates& certs = the_certificates();
    ASSERT_TRUE(certs.ok);
    ASSERT_GE(fd_, 0);
    struct case_ {
        const char* name;
        std::string fingerprint;
        bool keys;
    } cases[] = {
        {"the browser's fingerprint", certs.browser_fingerprint, true},
        {"a fingerprint in lower case", [&] {
             std::string f = certs.browser_fingerprint;
             for (char& c : f)
                 c = char(std::tolower(uint8_t(c)));
             return f;
         }(), true},
        {"another certificate's fingerprint", std::string(certs.browser_fingerprint).replace(0, 2, "00"), false},
    };
    int serial = 0;
    for (const case_& k : cases) {
        const std::string call_id = "out-" + std::to_string(++serial);
        pbx::http_request& c = open(a12_, domain_);
        pbx::wrtc_call& call = c.wrtc_calls[ss(call_id)];
        call.call_id = ss(call_id);
        call.sdp = ss(browser_sdp(k.fingerprint));

        const int port = net_test::free_port(SOCK_DGRAM);
        peer::process openssl("sleep 20 | timeout 25 openssl s_server -dtls1_2 -accept 127.0.0.1:" + std::to_string(port) +
                            " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp"
                            " -keymatexportlen 60 -cert " + certs.browser_cert + " -key " + certs.browser_key +
                            " -naccept 1");
        for (int i = 0; i < 500 && openssl.output().find("ACCEPT") == std::string::npos; ++i)
            usleep(20000);

        pbx::on_wrtc_dtls(message_25("dtlsstart", call_id, shared_string()));
        ASSERT_TRUE(call.dtls.dtls_started) << k.name;
        EXPECT_EQ(call.dtls.domain_id, domain_) << k.name;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(uint16_t(port));
        keys_message keys;
        int sends = 0;
        ASSERT_TRUE(pump(call_id, peer, openssl, k.keys, keys, sends)) << k.name << " sends " << sends << "\n" << openssl.output() << all_logs();
        EXPECT_GE(sends, 2) << k.name;
        if (k.keys) {
            EXPECT_EQ(hex(keys.material), keying_material_of(openssl.output())) << k.name;
            EXPECT_EQ(keys.material.size(), 60u) << k.name;
            EXPECT_EQ(hex(keys.profile), "0001") << k.name;
            EXPECT_EQ(keys.role, "client") << k.name;
            EXPECT_FALSE(call.dtls.retransmit_timer.armed()) << k.name;
        } else {
            EXPECT_TRUE(keys.material.empty()) << k.name;
            EXPECT_TRUE(sip_logged("1 DTLS fingerprint mismatch for " + call_id)) << k.name << all_logs();
            EXPECT_FALSE(call.dtls.dtls_started) << k.name;
        }
    }
}

// The call goes to the browser: our INVITE offers "actpass", the browser
// answers "active", and the 200 the browser's answer becomes (send_ok)
// starts the DTLS server. The port's "dtlsstart" then starts nothing; the
// browser's Client Hello arrives as "dtlsinput".
TEST_F(wrtc_dtls_openssl, real_peer_openssl_s_client_reaches_the_server_started_by_the_answer)
{
    const certificates& certs = the_certificates();
    ASSERT_TRUE(certs.ok);
    ASSERT_GE(fd_, 0);
    pbx::http_request& c = open(a12_, domain_);
    const std::string offer = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 40000 RTP/AVP 0\r\na=sendrecv\r\n";
    pbx::wrtc_send_request(c, ss("INVITE sip:12@192.0.2.10:40000 SIP/2.0\r\nFrom: <sip:40@example.com>;tag=f\r\n"
                                 "To: <sip:12@example.com>\r\nCall-ID: in-9\r\nCSeq: 1 INVITE\r\n"
                                 "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(offer.size()) +
                                 "\r\n\r\n" + offer));
    const std::vector<std::string> sent = frames(c);
    ASSERT_EQ(sent.size(), 2u);
    pbx::wrtc_call& call = c.wrtc_calls.at(ss("in-9"));
    const std::string answer = browser_sdp(certs.browser_fingerprint);
    call.sdp = ss(answer);
    call.send_ok(ss("12"), ss(answer), c);
    ASSERT_TRUE(call.dtls.dtls_started);
    drain();

    pbx::on_wrtc_dtls(message_25("dtlsstart", "in-9", shared_string()));
    EXPECT_EQ(call.dtls.security.role, pbx::tls_role_server);
    EXPECT_TRUE(drain().empty()) << "dtlsstart after send_ok sends nothing";

    peer::process openssl("sleep 20 | timeout 25 openssl s_client -dtls1_2 -connect 127.0.0.1:" +
                        std::to_string(local_port(fd_)) +
                        " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60"
                        " -cert " + certs.browser_cert + " -key " + certs.browser_key);
    keys_message keys;
    int sends = 0;
    ASSERT_TRUE(pump("in-9", sockaddr_in{}, openssl, true, keys, sends)) << openssl.output();
    EXPECT_EQ(hex(keys.material), keying_material_of(openssl.output()));
    EXPECT_EQ(keys.role, "server");
    EXPECT_EQ(hex(keys.profile), "0001");
    // The browser checks our certificate against the fingerprint of our SDP.
    EXPECT_NE(sent[0].find("a=fingerprint:sha-256 " + str(call.dtls.fingerprint)), std::string::npos) << sent[0];
    EXPECT_EQ(call.dtls.fingerprint.length(), 95);
    bool ok = false;
    const std::string ours = crypto_test::run("openssl x509 -in " + certs.dir.file("own.pem") +
                                                  " -noout -fingerprint -sha256", &ok);
    EXPECT_NE(ours.find(str(call.dtls.fingerprint)), std::string::npos) << ours;
}

// ---- headless chromium ----

// The test's network part in a network namespace of its own: loopback, and
// a veth pair with one address, without which chromium gathers no network
// at all and sends no ICE check (it still sends them from 127.0.0.1 to our
// 127.0.0.1 candidate). Nothing can leave the namespace. The thread goes
// back to the machine's namespace at the end.
struct own_network {
    int saved = -1;
    bool ok = false;
    std::string why;
    own_network()
    {
        saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved < 0 || unshare(CLONE_NEWNET) != 0) {
            why = std::string("no network namespace of its own here: ") + std::strerror(errno);
            return;
        }
        ok = std::system("ip link set lo up && ip link add pbxv0 type veth peer name pbxv1 &&"
                         " ip addr add 198.18.0.1/32 dev pbxv0 && ip link set pbxv0 up && ip link set pbxv1 up &&"
                         " { echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 || true; } 2>/dev/null") == 0;
        if (!ok)
            why = "the namespace's links could not be set up";
    }
    ~own_network()
    {
        if (saved >= 0) {
            setns(saved, CLONE_NEWNET);
            ::close(saved);
        }
    }
};

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of the SDP attribute line "a=name:" (up to the line end).
std::string sdp_attribute(const std::string& sdp, const std::string& name)
{
    const size_t at = sdp.find("a=" + name + ":");
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + name.size() + 3;
    return sdp.substr(from, sdp.find_first_of("\r\n", from) - from);
}

// The RTP loop's waits, shortened so that the pump turns often.
int short_poll(pbx::plat::event_set& set, int ms, int64_t) { return set.wait(std::min(ms, 20)); }

// Message 25 (the port's "dtlsstart" and "dtlsinput") to the gateway in the
// control half, with the control timers that are due (the retransmission
// of the flight).
void run_control_half()
{
    const std::array<pbx::bus_handler, 256> saved = pbx::bus_handlers.to_control;
    pbx::bus_handlers.to_control = {};
    pbx::bus_handlers.to_control[pbx::to_control::wrtc_dtls] = pbx::on_wrtc_dtls;
    pbx::telmond_soap();
    int64_t now = 0;
    uint32_t id = 0;
    while (pbx::ctrl_timer_queue.delay(now, id) == 0)
        pbx::ctrl_timer_queue.next();
    pbx::bus_handlers.to_control = saved;
}

// Message 26 ("send", "keys") to the call port in the server half; counts
// the "keys" messages.
void run_server_half(int& keys)
{
    for (const shared_string& entry : pbx::bus_queue_entries(pbx::pbxsrv_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (pbx::tlv_read(rest, type, body))
            if (type == pbx::to_server::wrtc_dtls_output)
                pbx::soap_wrtc_dtls_output(body);
    }
    for (const posted& m : test_support::drain_server_queue<posted>())
        if (m.type == pbx::to_server::wrtc_dtls_output && m.get(74) == "keys")
            ++keys;
}

class wrtc_dtls_chromium : public wrtc_dtls_openssl {
protected:
    void SetUp() override
    {
        wrtc_dtls_openssl::SetUp();
        pbx::create_port_table();
        // Message 26 finds the call port through the Call-ID map.
        pbx::bus_neighbours.port_in_use = [](int32_t p) { return pbx::port_callid_map.lists_index(p); };
        pbx::bus_neighbours.call_id_port = [](const shared_string& call_id) {
            const auto range = pbx::port_callid_map.equal_range(call_id);
            return range.first == range.second ? -1 : range.first->second;
        };
        pbx::rtp_loop_hooks.poll = short_poll;
        pbx::rtp_loop_forget_senders();
        // The port's SRTP contexts keyed through its own key fields, as the
        // start-up wires them.
        pbx::wire_port_media();
    }
    void TearDown() override
    {
        pbx::stop_rtp_clock();
        pbx::port_table.clear();
        pbx::port_callid_map.clear();
        pbx::rtp_loop_forget_senders();
        pbx::clear_mix_groups();
        wrtc_dtls_openssl::TearDown();
    }

private:
    test_support::seam_override<pbx::rtp_loop_waits> saved_hooks_{pbx::rtp_loop_hooks};
    test_support::seam_override<pbx::message_bus_neighbours> saved_bus_{pbx::bus_neighbours};
    test_support::seam_override<pbx::callport_services> saved_callport_{pbx::callport_neighbours};
};

// The numbers of the page's last "audio in N out M played S level L
// cipher C" line; in and out stay -1 without one.
struct page_audio {
    long in = -1, out = -1;
    double played = -1, level = -1;
    std::string cipher;
    explicit page_audio(const std::string& report)
    {
        const size_t at = report.rfind("audio in ");
        if (at == std::string::npos)
            return;
        std::istringstream line(report.substr(at, report.find('\n', at) - at));
        std::string word;
        line >> word >> word >> in >> word >> out >> word >> played >> word >> level >> word >> cipher;
    }
};

// The browser places the call: chromium's offer reaches the test, our 200's
// SDP goes back as the gateway's "sdp" and candidate frames ("setup:active"),
// the RTP loop answers chromium's ICE checks on the call port's socket, the
// gateway completes DTLS as the client, the fingerprint of chromium's
// certificate matches its offer, "keys" goes to the port, and the page sees
// its DTLS transport connected. Then the audio flows both ways: chromium's
// fake microphone in SRTP that the port authenticates and decrypts, and
// the port's own packets (silence in PCMU, from its 10 ms send clock) that
// chromium decrypts, sent to the address its ICE checks came from.
TEST_F(wrtc_dtls_chromium, real_peer_headless_chromium_completes_dtls_with_our_client_and_audio_flows_both_ways)
{
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed";
    const certificates& certs = the_certificates();
    ASSERT_TRUE(certs.ok);
    own_network network;
    if (!network.ok)
        GTEST_SKIP() << network.why << ": chromium cannot be kept to loopback, so it is not run";

    crypto_test::scratch_dir dir;
    peer::process page("exec python3 " + std::string(PBX_SOURCE_DIR) + "/tests/web/chromium_peer.py " +
                       dir.path.string());
    // Generous guards: on two busy cores python and chromium take many seconds to start.
    std::string port_line;
    for (int i = 0; i < 1500 && port_line.empty(); ++i) {
        usleep(20000);
        const std::string out = page.output();
        if (out.find('\n') != std::string::npos)
            port_line = out.substr(0, out.find('\n'));
    }
    ASSERT_EQ(port_line.rfind("PORT ", 0), 0u) << page.output();
    peer::process browser("exec timeout 60 chromium --headless=new --no-sandbox --disable-gpu --no-first-run"
                          " --disable-background-networking --disable-features=WebRtcHideLocalIpsWithMdns"
                          " --use-fake-device-for-media-stream --use-fake-ui-for-media-stream"
                          " --autoplay-policy=no-user-gesture-required"
                          " --user-data-dir=" + dir.file("profile") + " http://127.0.0.1:" + port_line.substr(5) +
                          "/");
    std::string offer;
    for (int i = 0; i < 2500 && offer.empty(); ++i) {
        usleep(20000);
        offer = file_text(dir.file("offer.sdp"));
    }
    ASSERT_FALSE(offer.empty()) << file_text(dir.file("report.txt")) << browser.output();

    // The call port of the browser's call, and the browser call the page's
    // INVITE would have made on its WebSocket connection.
    const std::string call_id = "chromium-1";
    const int32_t index = pbx::allocate_call_port(ss(call_id), ss("tag-1"));
    pbx::call_port& port = *pbx::port_at(index);
    port.port_index = index;
    port.call_id = ss(call_id);
    port.send_ipv4 = true;
    port.send_ipv6 = false;
    port.is_webrtc = true;
    port.ssrc = pbx::random_bytes(4);
    port.payloads.set(0, pbx::codec_pcmu);
    port.send_codec = pbx::codec_pcmu;
    port.packet_time = 20;
    port.state_code = 200;
    // What the port decodes of chromium's audio, taken from its queue in a
    // mixing group of its own (one that does not mix).
    std::vector<int16_t> heard;
    port.mix_group = 1;
    pbx::mix_groups[1].id = 1;
    pbx::group_member& member = pbx::mix_groups[1].members[port.port_index];
    const auto take_heard = [&] {
        while (member.read_position != member.write_position) {
            const shared_string& frame = member.frames[member.read_position];
            const auto* samples = reinterpret_cast<const int16_t*>(frame.data());
            heard.insert(heard.end(), samples, samples + frame.length() / 2);
            member.read_position = (member.read_position + 1) % pbx::member_ring_size;
        }
    };
    ASSERT_TRUE(port.rtp_socket4.open(0, pbx::ip_text_to_bytes(ss("127.0.0.1")), false));
    pbx::http_request& c = open(a12_, domain_);
    pbx::wrtc_call& call = c.wrtc_calls[ss(call_id)];
    call.call_id = ss(call_id);
    call.new_dtls(c.domain);
    call.sdp = ss(offer);
    call.ice_ufrag = pbx::random_token(16);
    call.ice_pwd = pbx::random_token(24);
    port.ice_local_ufrag = call.ice_ufrag;
    port.ice_local_pwd = call.ice_pwd;
    port.ice_remote_ufrag = ss(sdp_attribute(offer, "ice-ufrag"));
    port.ice_remote_pwd = ss(sdp_attribute(offer, "ice-pwd"));

    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio " + std::to_string(local_port(port.rtp_socket4.handle)) +
                            " RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                            "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n";
    pbx::wrtc_send_response(c, ss("SIP/2.0 200 OK\r\nFrom: <sip:40@example.com>;tag=a\r\n"
                                  "To: <sip:12@example.com>;tag=b\r\nCall-ID: " + call_id +
                                  "\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                  std::to_string(sdp.size()) + "\r\n\r\n" + sdp));
    const std::vector<std::string> sent = frames(c);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("a=setup:active"), std::string::npos) << sent[0];
    {
        std::ofstream answer(dir.file("answer.tmp"));
        answer << "{\"frames\":[" << sent[0] << "," << sent[1] << "]}";
    }
    std::rename(dir.file("answer.tmp").c_str(), dir.file("answer.json").c_str());

    // The pump: the RTP loop's passes (with the send clock's ticks), the
    // control half and the server half in turn, until the page reports its
    // DTLS transport, then until audio went both ways. The port starts
    // sending with its keys. Hang guards: 5 s for the page's server, 10 s
    // for the offer, 40 s here.
    pbx::srv_run_mutex.lock("wrtc chromium test", 1);
    pbx::rtp_loop_state state;
    int keys = 0;
    std::string report;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
        pbx::rtp_loop_pass(state);
        take_heard();
        run_control_half();
        run_server_half(keys);
        if (keys > 0 && !port.sending)
            port.start_sending();
        report = file_text(dir.file("report.txt"));
        if (report.find("dtls failed") != std::string::npos || report.find("error") != std::string::npos)
            break;
        const page_audio audio(report);
        const bool both_ways = audio.in > 0 && audio.out > 0 && audio.played > 0 && port.rx_packets > 0 &&
                               port.tx_packets > 0;
        if (report.find("dtls connected") != std::string::npos && both_ways)
            break;
    }
    // A second of chromium's audio at least (the fake microphone beeps now
    // and then: a few frames alone could all be beep), 5 s at the most.
    const auto more = std::chrono::steady_clock::now();
    while (report.find("dtls connected") != std::string::npos && heard.size() < 8000 &&
           std::chrono::steady_clock::now() - more < std::chrono::seconds(5)) {
        pbx::rtp_loop_pass(state);
        take_heard();
        run_control_half();
        run_server_half(keys);
    }
    pbx::srv_run_mutex.unlock("wrtc chromium test", 2);
    EXPECT_NE(report.find("dtls connected"), std::string::npos) << report << all_logs();
    EXPECT_TRUE(call.dtls.handshake_complete) << all_logs();
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(str(port.srtp_suite), "AES_CM_128_HMAC_SHA1_80");
    EXPECT_FALSE(sip_logged("DTLS fingerprint mismatch")) << all_logs();

    // Chromium's audio: authenticated, decrypted and counted by the port,
    // whose packets go back to where chromium's ICE checks came from. The
    // fake microphone is mostly silent (with a beep now and then): a wrong
    // key stream would decode to noise, most of it far above 128.
    EXPECT_GT(port.rx_packets, 0u) << report << all_logs();
    EXPECT_EQ(port.srtp_mac_failures, 0);
    const auto quiet = std::count_if(heard.begin(), heard.end(), [](int16_t s) { return std::abs(s) < 128; });
    EXPECT_GT(heard.size(), 0u);
    EXPECT_GT(2 * quiet, long(heard.size())) << quiet << " of " << heard.size() << " samples quiet";
    EXPECT_GT(port.tx_packets, 0u);
    EXPECT_TRUE(pbx::rtp_dtls_sender_allowed(port, false, port.rtp_destination))
        << str(pbx::ip_port_to_string(port.rtp_destination));
    // Ours: chromium counts only the packets that its SRTP let through, and
    // plays the silence we send as silence (a wrong key stream plays noise
    // near level 1).
    const page_audio audio(report);
    EXPECT_GT(audio.in, 0) << report;
    EXPECT_GT(audio.played, 0) << report;
    EXPECT_GE(audio.level, 0) << report;
    EXPECT_LT(audio.level, 0.01) << report;
    EXPECT_GT(audio.out, 0) << report;
    EXPECT_EQ(audio.cipher, "SRTP_AES128_CM_HMAC_SHA1_80") << report;
}

} // namespace

} // namespace wrtc_dtls_openssl_test_cpp
