// Media through the real telmond of this build: two baresip phones call
// each other through the exchange, each sending a 1 kHz tone from a file
// and answering on its own, each keeping what it decoded (baresip's
// sndfile filter); sox finds the tone in what arrived. tshark looks at the
// packets on the exchange's media ports.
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

#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace exchange_media_test_cpp {

namespace {

// How a phone's audio goes on the wire: the one codec it offers (baresip's
// name), its media encryption (empty: plain RTP) and its SIP transport.
struct phone_media {
    std::string codec;  // "PCMU/8000/1", "G722/16000/1"
    std::string mediaenc;
    std::string transport = "udp";
};

// A baresip phone of one extension, running until it is told to quit (or
// its own time limit of 40 s).
struct phone {
    std::string folder;
    int control_port = 0;
    std::unique_ptr<peer::process> process;

    std::string output() const { return process->output(); }
    // Waits up to ms for text in its output.
    bool shows(const std::string& text, int ms = 10000) const
    {
        for (int waited = 0; waited <= ms; waited += 50) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A command over its control socket (netstring with a JSON object); the
    // answer's text.
    std::string command(const std::string& name, const std::string& params = "") const
    {
        const std::string body = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
        return peer::run("timeout 5 python3 -c 'import socket,sys; s=socket.create_connection((\"127.0.0.1\"," +
                             std::to_string(control_port) +
                             ")); s.sendall(sys.stdin.buffer.read()); s.settimeout(2); print(s.recv(4096))'",
                         std::to_string(body.size()) + ":" + body + ",")
            .out;
    }
    // The sound it decoded from the call (empty when there is none).
    std::string decoded() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/sound"))
            if (entry.path().string().find("-dec.wav") != std::string::npos)
                return entry.path().string();
        return "";
    }
};

// The frequency of the strongest spectral line sox finds in a sound file,
// its first second (before the far side's tone) left out; 0 when sox
// finds nothing.
double dominant_frequency(const std::string& wav)
{
    std::istringstream lines(peer::run("sox '" + wav + "' -n trim 1 stat -freq 2>&1", "").out);
    std::string line;
    double best = 0, best_magnitude = 0;
    while (std::getline(lines, line)) {
        double frequency = 0, magnitude = 0;
        if (std::sscanf(line.c_str(), "%lf %lf", &frequency, &magnitude) == 2 && magnitude > best_magnitude) {
            best = frequency;
            best_magnitude = magnitude;
        }
    }
    return best;
}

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

class exchange_media_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/pbx_exchange_media_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        data_ = exchange::make_data(dir_);
        ASSERT_FALSE(data_.root.empty());
        for (const char* rate : {"8000", "16000"})
            ASSERT_TRUE(peer::run("sox -n -r " + std::string(rate) + " -c 1 -b 16 '" + dir_ + "/tone" + rate +
                                      ".wav' synth 30 sine 1000 vol 0.5",
                                  "")
                            .ok);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The root certificate the exchange's TLS port presents, for phones
    // that register over TLS.
    void take_root_certificate()
    {
        peer::run("openssl s_client -connect 127.0.0.1:" + std::to_string(data_.sip_tls) +
                      " -showcerts </dev/null 2>/dev/null | awk '/BEGIN CERT/{n++} n==2' | sed '/END CERT/q' > '" + dir_ +
                      "/root.pem'; true",
                  "");
    }

    // Starts the phone of an extension and waits for its registration.
    std::unique_ptr<phone> start_phone(const std::string& number, const phone_media& media)
    {
        auto p = std::make_unique<phone>();
        p->folder = dir_ + "/phone" + number;
        p->control_port = net_test::free_port(SOCK_STREAM);
        std::filesystem::create_directories(p->folder + "/sound");
        const bool wide = media.codec.rfind("G722", 0) == 0;
        std::ofstream(p->folder + "/config")
            << "sip_listen 127.0.0.1:" << net_test::free_port(SOCK_DGRAM) << "\n"
            << (media.transport == "tls" ? "sip_cafile " + dir_ + "/root.pem\n" : "")
            << "module_path /usr/lib/baresip/modules\n"
            << "module g711.so\nmodule g722.so\nmodule srtp.so\nmodule aufile.so\nmodule sndfile.so\n"
            << "module account.so\nmodule menu.so\nmodule ctrl_tcp.so\n"
            << "audio_source aufile," << dir_ << "/tone" << (wide ? "16000" : "8000") << ".wav\n"
            << "audio_player aufile,/dev/null\n"
            << "snd_path " << p->folder << "/sound\n"
            << "ctrl_tcp_listen 127.0.0.1:" << p->control_port << "\n";
        const int port = media.transport == "tls" ? data_.sip_tls : data_.sip_udp;
        std::string account = "<sip:" + number + "@localhost;transport=" + media.transport +
                              ">;auth_pass=" + data_.passwords[number] + ";outbound=\"sip:127.0.0.1:" +
                              std::to_string(port) + ";transport=" + media.transport +
                              "\";regint=60;answermode=auto;audio_codecs=" + media.codec;
        if (!media.mediaenc.empty())
            account += ";mediaenc=" + media.mediaenc;
        std::ofstream(p->folder + "/accounts") << account << "\n";
        p->process = std::make_unique<peer::process>("exec baresip -f '" + p->folder + "' -n 127.0.0.1 -t 40");
        EXPECT_TRUE(p->shows("@localhost: {0/" + std::string(media.transport == "tls" ? "TLS" : "UDP") +
                             "/v4} 200 Ok"))
            << number << " did not register\n"
            << p->output();
        return p;
    }

    // 40 calls 41 and both wait until the call is established (the
    // phones register one after the other: each unanswered challenge from
    // a fresh connection counts toward blacklisting the address).
    bool call(phone& caller, phone& callee)
    {
        caller.command("dial", "sip:41@localhost");
        const bool up = caller.shows("Call established") && callee.shows("Call established");
        EXPECT_TRUE(up) << "the call did not come up\ncaller:\n" << caller.output() << "\ncallee:\n" << callee.output();
        return up;
    }
    // The caller hangs up; both phones quit.
    void hang_up(phone& caller, phone& callee)
    {
        caller.command("hangup");
        EXPECT_TRUE(callee.shows("terminated")) << "the callee's leg did not end\n" << callee.output();
        for (phone* p : {&caller, &callee}) {
            p->command("quit");
            EXPECT_TRUE(p->process->wait(10000)) << "baresip did not quit";
        }
    }
    // The tone (1 kHz, within 2 %) is what each phone decoded.
    void expect_tone_both_ways(const phone& caller, const phone& callee)
    {
        for (const phone* p : {&callee, &caller}) {
            const std::string wav = p->decoded();
            ASSERT_FALSE(wav.empty()) << p->folder << ": nothing decoded";
            const double frequency = dominant_frequency(wav);
            EXPECT_NEAR(frequency, 1000, 20) << p->folder << ": the strongest line of what arrived";
        }
    }

    std::string dir_;
    exchange::data data_;
};

} // namespace

// 40 offers only G.711 µ-law, 41 only G.722: the exchange answers each in
// its own codec, transcodes between them, and the tone arrives both ways.
TEST_F(exchange_media_test, a_pcmu_phone_and_a_g722_phone_hear_each_other_through_transcoding)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    auto callee = start_phone("41", {"G722/16000/1", ""});
    auto caller = start_phone("40", {"PCMU/8000/1", ""});
    ASSERT_TRUE(call(*caller, *callee));
    EXPECT_NE(caller->output().find("Set audio decoder: PCMU 8000Hz"), std::string::npos) << caller->output();
    EXPECT_NE(callee->output().find("Set audio decoder: G722 16000Hz"), std::string::npos) << callee->output();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    hang_up(*caller, *callee);
    expect_tone_both_ways(*caller, *callee);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Both phones register over TLS and offer SRTP only (SDES keys travel only
// over TLS): both legs run SRTP, so what tshark sees on the exchange's
// media ports carries authentication tags and not the plain µ-law tone,
// and the tone still arrives both ways.
TEST_F(exchange_media_test, two_phones_offering_srtp_talk_through_the_exchange_in_srtp)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    take_root_certificate();
    auto callee = start_phone("41", {"PCMU/8000/1", "srtp-mand", "tls"});
    auto caller = start_phone("40", {"PCMU/8000/1", "srtp-mand", "tls"});
    ASSERT_TRUE(call(*caller, *callee));
    for (const phone* p : {caller.get(), callee.get()})
        EXPECT_NE(p->output().find("srtp: audio: SRTP is Enabled"), std::string::npos) << p->output();

    peer::process capture("exec timeout 20 tshark -i lo -n -q -a duration:3 -f 'udp portrange " +
                          std::to_string(data_.media_begin) + "-" + std::to_string(data_.media_end) +
                          "' -T fields -e udp.srcport -e udp.dstport -e udp.length -e udp.payload");
    ASSERT_TRUE(capture.wait(25000)) << "tshark did not end";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    hang_up(*caller, *callee);
    expect_tone_both_ways(*caller, *callee);

    const std::string out = capture.output();
    if (out.find("ermission") != std::string::npos || out.find("Capturing on") == std::string::npos) {
        GTEST_LOG_(INFO) << "no capture rights here: the wire is not looked at\n" << out;
    } else {
        int rtp = 0, plain = 0, untagged = 0;
        std::vector<int> exchange_ports;
        for (const packet& p : parse_capture(out)) {
            // RTP (version 2, payload type 0); RTCP (types 200..207) aside.
            if (p.payload.size() < 12 || (uint8_t(p.payload[0]) >> 6) != 2 || (uint8_t(p.payload[1]) & 0x7f) != 0)
                continue;
            ++rtp;
            plain += plain_tone(p);
            // 8 bytes UDP, 12 RTP, 160 samples and at least a 4-byte tag.
            untagged += p.length < 8 + 12 + 160 + 4;
            for (int port : {p.source, p.destination})
                if (port >= data_.media_begin && port <= data_.media_end &&
                    std::find(exchange_ports.begin(), exchange_ports.end(), port) == exchange_ports.end())
                    exchange_ports.push_back(port);
        }
        EXPECT_GT(rtp, 100) << "too few RTP packets on the exchange's media ports\n" << out.substr(0, 2000);
        EXPECT_EQ(plain, 0) << "RTP packets with the plain tone on the wire, of " << rtp;
        EXPECT_EQ(untagged, 0) << "RTP packets too short for an authentication tag, of " << rtp;
        EXPECT_GE(exchange_ports.size(), 2u) << "both legs' media on the exchange's ports";
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Not a test: the data directory of the call and media benchmark
// (bench/app/calls_media_bench.sh), made under $PBX_EXCHANGE_DATA with
// $PBX_EXCHANGE_USERS load users and $PBX_EXCHANGE_MEDIA_PORTS media ports
// (two a call port), new calls not limited per second; its SIP UDP port
// and first and last media ports go to
// "sip_udp.txt" and "media_begin.txt".
TEST(exchange_media_load, DISABLED_make_data)
{
    const char* parent = std::getenv("PBX_EXCHANGE_DATA");
    const char* users = std::getenv("PBX_EXCHANGE_USERS");
    const char* ports = std::getenv("PBX_EXCHANGE_MEDIA_PORTS");
    ASSERT_TRUE(parent && users && ports);
    exchange::data d = exchange::make_data(parent, std::atoi(users));
    ASSERT_FALSE(d.root.empty());
    d.media_begin = exchange::free_udp_range(std::atoi(ports));
    ASSERT_GT(d.media_begin, 0) << "no free range of " << ports << " UDP ports";
    d.media_end = d.media_begin + std::atoi(ports) - 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.root.c_str()) != 0)
            ::_exit(9);
        pbx::ctrl_load_settings();
        // A load run offers far more than the ten new calls a second that
        // the default lets in.
        const std::pair<const char*, std::string> settings[] = {{"port_begin", std::to_string(d.media_begin)},
                                                                {"port_end", std::to_string(d.media_end)},
                                                                {"max_udp_invite", "0"}};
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
