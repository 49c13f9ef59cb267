#pragma once
// Calls through the running exchange (exchange_fixture.h) with real phones:
// a tone as a WAV file (sox) and as RTP packets in a pcap file for sipp's
// play_pcap_audio (rtp_pcap.h), the dominant frequency of a recording (sox), and baresip
// phones that register, answer or dial, send a WAV file as their
// microphone and record what they hear.
//
// A phone dials only once registered: the exchange weighs the requests of
// sources it does not know toward their blacklisting, and a registered
// phone's address is known.
//
//     exchange_calls::make_tone_wav(dir + "/500.wav", 500, 3);
//     exchange_calls::phone callee(dir, d, exchange_calls::options("41", dir + "/500.wav"));
//     exchange_calls::phone caller(dir, d, exchange_calls::options("40", dir + "/1k.wav"));
//     ASSERT_TRUE(callee.wait_registered() && caller.wait_registered());
//     caller.dial("41");
//     ASSERT_TRUE(caller.wait_call_ended());
//     EXPECT_TRUE(exchange_calls::near(exchange_calls::dominant_frequency(callee.recording()), 500));
//
// A baresip phone hangs up when its source file ends: the shorter file of
// the two ends the call. Every phone is stopped by its destructor.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/client_loop.h"
#include "support/exchange_fixture.h"
#include "support/rtp_pcap.h"
#include "support/run_peer.h"

namespace exchange_calls {

// A mono 16-bit WAV file of the sine tone, half of full scale (sox).
inline bool make_tone_wav(const std::string& path, int hz, double seconds, int rate = 8000)
{
    return peer::run("sox -n -r " + std::to_string(rate) + " -c 1 -b 16 '" + path + "' synth " +
                         std::to_string(seconds) + " sine " + std::to_string(hz) + " vol 0.5 2>&1",
                     "")
        .ok;
}

// A mono 16-bit WAV file of silence (sox).
inline bool make_silence_wav(const std::string& path, double seconds, int rate = 8000)
{
    return peer::run("sox -n -r " + std::to_string(rate) + " -c 1 -b 16 '" + path + "' trim 0 " +
                         std::to_string(seconds) + " 2>&1",
                     "")
        .ok;
}

using rtp_pcap::make_tone_pcap;

// The frequency with the most power in the recording (sox's "stat -freq"
// over the whole file); 0 when sox found none.
inline double dominant_frequency(const std::string& wav)
{
    const peer::result r = peer::run("sox '" + wav + "' -n stat -freq 2>&1", "");
    std::istringstream in(r.out);
    std::string line;
    double best = 0, best_power = 0;
    while (std::getline(in, line)) {
        double f = 0, power = 0;
        if (std::sscanf(line.c_str(), "%lf %lf", &f, &power) == 2 && f > 0 && power > best_power) {
            best = f;
            best_power = power;
        }
    }
    return best;
}

// The RMS amplitude (full scale 1) of the recording in the band of 80 Hz
// around hz (sox's sinc filter), over the whole file or over length seconds
// from start; -1 when sox read nothing.
inline double band_level(const std::string& wav, int hz, double start = 0, double length = 0)
{
    const std::string trim =
        length > 0 ? " trim " + std::to_string(start) + " " + std::to_string(length) : std::string();
    const peer::result r = peer::run("sox '" + wav + "' -n" + trim + " sinc " + std::to_string(hz - 40) + "-" +
                                         std::to_string(hz + 40) + " stat 2>&1",
                                     "");
    const size_t at = r.out.find("RMS     amplitude:");
    return at == std::string::npos ? -1 : std::atof(r.out.c_str() + at + 18);
}

// True when got is within share (2 %) of want.
inline bool near(double got, double want, double share = 0.02) { return std::fabs(got - want) <= want * share; }

// The seconds of the "connect" and "end" texts of a stored call ("unix
// seconds.fraction"); -1 when either is missing.
inline double seconds_between(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return -1;
    return std::atof(to.c_str()) - std::atof(from.c_str());
}

// How a baresip phone is set up.
struct phone_options {
    std::string number;
    // The domain it registers in, and its password there; an empty
    // password is the fixture's for the number.
    std::string domain = "localhost";
    std::string password;
    // The WAV file (8 kHz mono 16 bit) sent as the microphone; the phone
    // hangs up when it ends. Empty: silence for the phone's seconds.
    std::string source;
    std::string transport = "udp";
    // The codecs it offers or accepts, in baresip's names ("PCMU", "G722").
    std::string codecs = "PCMU";
    // More ";name=value" parameters of the account (";mediaenc=srtp").
    std::string account_parameters;
    // More modules to load ("srtp.so", "g722.so"), before the accounts;
    // g711, account, menu, aufile, aubridge and sndfile are always loaded.
    std::vector<std::string> modules;
    // The root certificate (PEM) a phone over TLS checks the exchange's
    // certificate with.
    std::string ca_file;
    // The longest the phone runs, seconds.
    int seconds = 20;
    // How it takes calls: "auto" answers at once, "manual" lets them ring.
    std::string answer_mode = "auto";
};

// The phone of the number sending the source file, with the other
// options at their defaults.
inline phone_options options(const std::string& number, const std::string& source)
{
    phone_options o;
    o.number = number;
    o.source = source;
    return o;
}

// One baresip phone registered at the exchange of the data: it answers
// calls at once or dials when told, sends its source file and records what
// it hears into its own directory (sndfile's "dump-...-dec.wav"). Commands
// reach it through its UDP console.
class phone {
public:
    phone(const std::string& parent, const exchange::data& d, const phone_options& o)
        : dir_(parent + "/phone-" + o.number + "-" + std::to_string(++instances()))
    {
        std::filesystem::create_directories(dir_ + "/rec");
        const int port = o.transport == "tcp" ? d.sip_tcp : o.transport == "tls" ? d.sip_tls : d.sip_udp;
        std::string config = "sip_listen 127.0.0.1:" +
                             std::to_string(net_test::free_sip_listen_port()) +
                             "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n";
        // Codecs and media encryptions first: the accounts name them.
        for (const std::string& m : o.modules)
            config += "module " + m + "\n";
        config += "module account.so\nmodule menu.so\nmodule cons.so\n"
                  "module aufile.so\nmodule aubridge.so\nmodule sndfile.so\n";
        if (!o.ca_file.empty())
            config += "sip_cafile " + o.ca_file + "\n";
        console_ = net_test::free_port(SOCK_DGRAM);
        config += "cons_listen 127.0.0.1:" + std::to_string(console_) + "\n";
        const int rtp = rtp_first_ = net_test::free_udp_range(10);
        std::string source = o.source;
        if (source.empty()) {
            source = dir_ + "/silence.wav";
            make_silence_wav(source, o.seconds);
        }
        config += "audio_player aubridge,play" + o.number + "\naudio_source aufile," + source + "\nsnd_path " + dir_ +
                  "/rec\nrtp_ports " + std::to_string(rtp) + "-" + std::to_string(rtp + 9) + "\n";
        std::ofstream(dir_ + "/config") << config;
        const auto found = d.passwords.find(o.number);
        const std::string password =
            !o.password.empty() ? o.password : found == d.passwords.end() ? std::string() : found->second;
        std::ofstream(dir_ + "/accounts")
            << "<sip:" << o.number << "@" << o.domain << ";transport=" << o.transport << ">;auth_pass=" << password
            << ";outbound=\"sip:127.0.0.1:" << port << ";transport=" << o.transport << "\";regint=60"
            << ";audio_codecs=" << o.codecs << ";answermode=" << o.answer_mode << o.account_parameters
            << "\n";
        number_ = o.number;
        domain_ = o.domain;
        transport_ = o.transport;
        process_ = std::make_unique<peer::process>("exec baresip -f " + dir_ + " -n 127.0.0.1 -t " +
                                                   std::to_string(o.seconds));
    }
    ~phone() { stop(); }
    phone(const phone&) = delete;
    phone& operator=(const phone&) = delete;

    // True once its output holds the text (at most ms).
    bool wait_for(const std::string& text, int ms)
    {
        for (int waited = 0;; waited += 50) {
            if (output().find(text) != std::string::npos)
                return true;
            if (waited >= ms || process_->wait(0))
                return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Its registration was answered with 200 (a hang guard: baresip and the
    // exchange may wait long for a core on a busy machine).
    bool wait_registered(int ms = 30000)
    {
        std::string upper = transport_;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return wait_for(number_ + "@" + domain_ + ": {0/" + upper + "/v4} 200 Ok", ms);
    }
    // Dials the number (at the phone's domain).
    void dial(const std::string& number) const { command("/dial " + number); }
    // Sends the keys of its call as telephone events, one after the other.
    void keys(const std::string& digits) const { command("/sndcode " + digits); }
    // Puts its call on hold.
    void hold() const { command("/hold"); }
    // Ends its call.
    void hang_up() const { command("/hangup"); }
    // One command line of baresip's menu through the phone's console.
    void command(const std::string& line) const
    {
        const std::string text = line + "\n";
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(console_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(fd);
    }
    // Its call is over ("... terminated (duration: N secs)").
    bool wait_call_ended(int ms = 15000) { return wait_for(" terminated (duration: ", ms); }
    // The call's seconds as the phone counted them; -1 before the end.
    int call_seconds() const
    {
        const std::string out = output();
        const size_t at = out.find(" terminated (duration: ");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 23);
    }
    // The UDP port the call's RTP came from (the exchange's media port);
    // 0 when none came.
    int rtp_source_port() const
    {
        const std::string out = output();
        const std::string mark = "receiving from 127.0.0.1:";
        const size_t at = out.find(mark);
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + mark.size());
    }
    // The WAV file of what it heard in its last call (each call has one,
    // named after the time it began); empty when it recorded nothing.
    std::string recording() const
    {
        std::error_code ec;
        std::string last;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/rec", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0 &&
                entry.path().string() > last)
                last = entry.path().string();
        }
        return last;
    }
    std::string output() const { return process_->output(); }
    // The first of the ten UDP ports its RTP may use.
    int rtp_first_port() const { return rtp_first_; }
    // SIGTERM, waited for.
    void stop()
    {
        if (!process_)
            return;
        process_->signal(SIGTERM);
        if (!process_->wait(5000))
            process_->signal(SIGKILL);
        process_->wait(5000);
    }

private:
    static int& instances()
    {
        static int n = 0;
        return n;
    }
    std::string dir_, number_, domain_, transport_;
    int console_ = 0;
    int rtp_first_ = 0;
    std::unique_ptr<peer::process> process_;
};

} // namespace exchange_calls
