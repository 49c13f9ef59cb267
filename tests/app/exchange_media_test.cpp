// Media through the real telmond of this build: two baresip phones
// (exchange_calls.h) call each other through the exchange, each sending a
// 1 kHz tone and recording what it hears; sox finds the tone in what
// arrived. tshark looks at the packets on the exchange's media ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace exchange_media_test_cpp {

namespace {

// One UDP packet seen on the wire.
struct packet {
    int source = 0, destination = 0, length = 0;
    std::string payload;  // bytes
};

std::vector<packet> parse_capture(const std::string& text)
{
    std::vector<packet> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        packet p;
        std::string hex;
        if (!(fields >> p.source >> p.destination >> p.length >> hex) ||
            hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            p.payload.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(p);
    }
    return out;
}

// Whether an RTP packet carries a plain µ-law 1 kHz tone: at 8000 samples
// a second its bytes repeat every 8 samples (give or take the last bit).
bool plain_tone(const packet& p)
{
    if (p.payload.size() < 12 + 160)
        return false;
    int same = 0, pairs = 0;
    for (size_t i = 12; i + 8 < 12 + 160; ++i, ++pairs)
        same += (uint8_t(p.payload[i]) | 0x80) == (uint8_t(p.payload[i + 8]) | 0x80);
    return same * 10 > pairs * 8;
}

class exchange_media_test : public exchange::data_test {
protected:
    exchange_media_test() : data_test("pbx_exchange_media") {}
    void SetUp() override
    {
        data_test::SetUp();
        if (HasFatalFailure())
            return;
        // The callee's tone is the longer: the caller hangs up when its
        // own ends.
        ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/caller.wav", 1000, 6));
        ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/callee.wav", 1000, 9));
        ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/callee16.wav", 1000, 9, 16000));
    }

    // The root certificate the exchange's TLS port presents, for phones
    // that register over TLS.
    std::string root_certificate()
    {
        const std::string path = dir_ + "/root.pem";
        peer::run("openssl s_client -connect 127.0.0.1:" + std::to_string(data_.sip_tls) +
                      " -showcerts </dev/null 2>/dev/null | awk '/BEGIN CERT/{n++} n==2' | sed '/END CERT/q' > '" +
                      path + "'; true",
                  "");
        return path;
    }

    // The phone of the number with its tone, one codec, the modules it
    // needs, and more account parameters.
    exchange_calls::phone_options phone(const std::string& number, const std::string& source,
                                        const std::string& codec, const std::string& parameters = "")
    {
        exchange_calls::phone_options o = exchange_calls::options(number, source);
        o.codecs = codec;
        o.modules = {"g722.so", "srtp.so"};
        o.account_parameters = parameters;
        return o;
    }

    // 40 calls 41 once both are registered (one after the other: an
    // unanswered challenge on a fresh connection counts toward blacklisting
    // the address) and both see the call established.
    bool call(exchange_calls::phone& caller, exchange_calls::phone& callee)
    {
        caller.dial("41");
        const bool up = caller.wait_for("Call established", 10000) && callee.wait_for("Call established", 10000);
        EXPECT_TRUE(up) << "the call did not come up\ncaller:\n" << caller.output() << "\ncallee:\n" << callee.output();
        return up;
    }
    // After the caller's hang-up: each phone heard the 1 kHz tone (within
    // 2 %), sent from the exchange's media ports.
    void expect_tone_both_ways(exchange_calls::phone& caller, exchange_calls::phone& callee)
    {
        EXPECT_TRUE(caller.wait_call_ended()) << caller.output();
        EXPECT_TRUE(callee.wait_call_ended()) << "the callee's leg did not end\n" << callee.output();
        for (const exchange_calls::phone* p : {&callee, &caller}) {
            const int source = p->rtp_source_port();
            EXPECT_TRUE(source >= data_.media_begin && source <= data_.media_end)
                << "the media did not come from the exchange's ports but from " << source;
            const std::string wav = p->recording();
            ASSERT_FALSE(wav.empty()) << "nothing recorded\n" << p->output();
            const double frequency = exchange_calls::dominant_frequency(wav);
            EXPECT_TRUE(exchange_calls::near(frequency, 1000)) << wav << ": the strongest line is " << frequency;
        }
    }
};

} // namespace

// 40 offers only G.711 µ-law, 41 only G.722: the exchange answers each in
// its own codec, transcodes between them, and the tone arrives both ways.
TEST_F(exchange_media_test, a_pcmu_phone_and_a_g722_phone_hear_each_other_through_transcoding)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    exchange_calls::phone callee(dir_, data_, phone("41", dir_ + "/callee16.wav", "G722/16000/1"));
    ASSERT_TRUE(callee.wait_registered()) << callee.output();
    exchange_calls::phone caller(dir_, data_, phone("40", dir_ + "/caller.wav", "PCMU"));
    ASSERT_TRUE(caller.wait_registered()) << caller.output();
    ASSERT_TRUE(call(caller, callee));
    EXPECT_NE(caller.output().find("Set audio decoder: PCMU 8000Hz"), std::string::npos) << caller.output();
    EXPECT_NE(callee.output().find("Set audio decoder: G722 16000Hz"), std::string::npos) << callee.output();
    expect_tone_both_ways(caller, callee);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Both phones register over TLS and offer SRTP only (the exchange sends
// and takes SDES keys only over TLS): both legs run SRTP, so what tshark
// sees on the exchange's media ports carries authentication tags and not
// the plain µ-law tone, and the tone still arrives both ways.
TEST_F(exchange_media_test, two_phones_offering_srtp_talk_through_the_exchange_in_srtp)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    exchange_calls::phone_options o41 = phone("41", dir_ + "/callee.wav", "PCMU", ";mediaenc=srtp-mand");
    exchange_calls::phone_options o40 = phone("40", dir_ + "/caller.wav", "PCMU", ";mediaenc=srtp-mand");
    o41.transport = o40.transport = "tls";
    o41.ca_file = o40.ca_file = root_certificate();
    exchange_calls::phone callee(dir_, data_, o41);
    ASSERT_TRUE(callee.wait_registered()) << callee.output();
    exchange_calls::phone caller(dir_, data_, o40);
    ASSERT_TRUE(caller.wait_registered()) << caller.output();

    // Only this call's packets: between the exchange's media ports and
    // the phones' RTP ports (tests running beside this one send the same
    // plain tone on other ports of the machine). The capture runs before
    // the call is placed: on a busy machine tshark takes seconds to start,
    // and the caller's tone lasts six.
    const auto range = [](int first, int last) {
        return "portrange " + std::to_string(first) + "-" + std::to_string(last);
    };
    peer::process capture("exec timeout 60 tshark -i lo -n -q -a duration:20 -f 'udp and " +
                          range(data_.media_begin, data_.media_end) + " and (" +
                          range(caller.rtp_first_port(), caller.rtp_first_port() + 9) + " or " +
                          range(callee.rtp_first_port(), callee.rtp_first_port() + 9) +
                          ")' -T fields -e udp.srcport -e udp.dstport -e udp.length -e udp.payload");
    for (int i = 0; i < 300 && capture.output().find("Capturing on") == std::string::npos &&
                    capture.output().find("ermission") == std::string::npos && !capture.wait(0);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(call(caller, callee));
    for (const exchange_calls::phone* p : {&caller, &callee})
        EXPECT_NE(p->output().find("srtp: audio: SRTP is Enabled"), std::string::npos) << p->output();
    expect_tone_both_ways(caller, callee);
    // The call is over: tshark writes what it holds and ends.
    capture.signal(SIGINT);
    ASSERT_TRUE(capture.wait(20000)) << "tshark did not end";

    const std::string out = capture.output();
    if (out.find("ermission") != std::string::npos || out.find("Capturing on") == std::string::npos) {
        GTEST_LOG_(INFO) << "no capture rights here: the wire is not looked at\n" << out;
    } else {
        int rtp = 0, plain = 0, untagged = 0;
        std::vector<int> exchange_ports;
        // Where the faulty packets went, port to port, with their index
        // among the RTP packets: which leg and when.
        std::string faulty;
        for (const packet& p : parse_capture(out)) {
            // RTP (version 2, payload type 0); RTCP (types 200..207) aside.
            if (p.payload.size() < 12 || (uint8_t(p.payload[0]) >> 6) != 2 || (uint8_t(p.payload[1]) & 0x7f) != 0)
                continue;
            ++rtp;
            const bool is_plain = plain_tone(p);
            plain += is_plain;
            // 8 bytes UDP, 12 RTP, 160 samples and at least a 4-byte tag.
            const bool is_untagged = p.length < 8 + 12 + 160 + 4;
            untagged += is_untagged;
            if ((is_plain || is_untagged) && faulty.size() < 2000)
                faulty += " #" + std::to_string(rtp) + " " + std::to_string(p.source) + ">" +
                          std::to_string(p.destination) + (is_plain ? " plain" : "") +
                          (is_untagged ? " untagged" : "") + ";";
            for (int port : {p.source, p.destination})
                if (port >= data_.media_begin && port <= data_.media_end &&
                    std::find(exchange_ports.begin(), exchange_ports.end(), port) == exchange_ports.end())
                    exchange_ports.push_back(port);
        }
        EXPECT_GT(rtp, 100) << "too few RTP packets on the exchange's media ports\n" << out.substr(0, 2000);
        EXPECT_EQ(plain, 0) << "RTP packets with the plain tone on the wire, of " << rtp << ":" << faulty
                            << "\nmedia ports " << data_.media_begin << "-" << data_.media_end;
        EXPECT_EQ(untagged, 0) << "RTP packets too short for an authentication tag, of " << rtp;
        EXPECT_GE(exchange_ports.size(), 2u) << "both legs' media on the exchange's ports";
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Not a test: the data directory of the call and media benchmark
// (bench/app/calls_media_bench.sh), made under $PBX_EXCHANGE_DATA with
// $PBX_EXCHANGE_USERS load users and $PBX_EXCHANGE_MEDIA_PORTS media ports
// (two a call port), new calls limited neither per second nor by the
// media thread's load; its SIP UDP port and first and last media ports go
// to "sip_udp.txt" and "media_begin.txt". $PBX_EXCHANGE_MEDIA_FIRST, when
// set, is the first media port: a range no test picks its ports from, so
// that the tests of a shared machine do not bind ports of the run's range
// in the minutes between this and the run.
TEST(exchange_media_load, DISABLED_make_data)
{
    const char* parent = std::getenv("PBX_EXCHANGE_DATA");
    const char* users = std::getenv("PBX_EXCHANGE_USERS");
    const char* ports = std::getenv("PBX_EXCHANGE_MEDIA_PORTS");
    ASSERT_TRUE(parent && users && ports);
    exchange::data d = exchange::make_data(parent, std::atoi(users));
    ASSERT_FALSE(d.root.empty());
    if (const char* first = std::getenv("PBX_EXCHANGE_MEDIA_FIRST"); first && *first) {
        d.media_begin = std::atoi(first);
        for (int p = d.media_begin; p < d.media_begin + std::atoi(ports) && d.media_begin > 0; ++p)
            if (p > 65535 || !net_test::port_is_free(p, SOCK_DGRAM)) {
                std::printf("UDP port %d is taken: a range from the tests' ports\n", p);
                d.media_begin = 0;
            }
    }
    if (d.media_begin == 0)
        d.media_begin = net_test::free_udp_range(std::atoi(ports));
    ASSERT_GT(d.media_begin, 0) << "no free range of " << ports << " UDP ports";
    d.media_end = d.media_begin + std::atoi(ports) - 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.root.c_str()) != 0)
            ::_exit(9);
        pbx::ctrl_load_settings();
        // A load run offers far more than the ten new calls a second that
        // the default lets in, and measures the media thread's load rather
        // than have calls refused or dropped for it. Nothing listens for the
        // fixture's CDR address here: no HTTP post of every call's record.
        const std::pair<const char*, std::string> settings[] = {{"port_begin", std::to_string(d.media_begin)},
                                                                {"port_end", std::to_string(d.media_end)},
                                                                {"max_udp_invite", "0"},
                                                                {"performance_limit", "100"},
                                                                {"soap_cdr_adr", ""}};
        for (const auto& [name, value] : settings) {
            const int index = pbx::ctrl_find_setting(pbx::shared_string(name));
            if (index < 0)
                ::_exit(10);
            pbx::ctrl_write_setting(index, exchange::detail::text(value));
        }
        pbx::ctrl_save_settings();
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writing the media ports failed";
    std::ofstream(std::string(parent) + "/sip_udp.txt") << d.sip_udp << "\n";
    std::ofstream(std::string(parent) + "/media_begin.txt") << d.media_begin << " " << d.media_end << "\n";
}

} // namespace exchange_media_test_cpp
