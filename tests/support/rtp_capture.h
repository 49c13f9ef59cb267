#pragma once
// What the running exchange sends as RTP, seen by tshark on loopback: the
// UDP payloads from the exchange's media ports to a test's receiving ports,
// in the order they were sent, and the loudness of a tone in a 20 ms G.711
// packet.
//
//     rtp_capture::capture tshark(d.media_begin, d.media_end, {port_41});
//     ... calls ...
//     for (const rtp_capture::packet& p : tshark.stop())
//         if (p.destination == port_41 && rtp_capture::tone_amplitude(p.rtp, 1000) > 1600) ...
//
// Without capture rights the calls still run; capturing() is then false
// and a test skips only its look at the media.
#include <chrono>
#include <cmath>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/g711.h"
#include "support/run_peer.h"

namespace rtp_capture {

// An RTP packet the exchange sent to a port.
struct packet {
    int destination = 0;
    std::string rtp;  // the whole RTP packet (header and payload)
};

// The lines "<udp.dstport> <udp.payload in hex>" of tshark's fields output.
inline std::vector<packet> parse(const std::string& text)
{
    std::vector<packet> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        packet p;
        std::string hex;
        if (!(fields >> p.destination >> hex) || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            p.rtp.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(p);
    }
    return out;
}

// The amplitude of the frequency in the 160 samples of a 20 ms PCMU
// (payload type 0) or PCMA (8) packet, full scale 32767, by a single bin
// of the discrete Fourier transform; -1 for any other packet.
inline double tone_amplitude(const std::string& rtp, int hz)
{
    if (rtp.size() != 12 + 160)
        return -1;
    const int type = uint8_t(rtp[1]) & 0x7f;
    if (type != 0 && type != 8)
        return -1;
    double re = 0, im = 0;
    for (int n = 0; n < 160; ++n) {
        const uint8_t code = uint8_t(rtp[size_t(12 + n)]);
        const double x = pbx::ulaw_to_linear(type == 0 ? code : pbx::alaw_to_ulaw(code));
        const double angle = 2 * M_PI * hz * n / 8000.0;
        re += x * std::cos(angle);
        im -= x * std::sin(angle);
    }
    return 2 * std::sqrt(re * re + im * im) / 160;
}

// The payload type of an RTP packet; -1 when it is too short for one.
inline int payload_type(const std::string& rtp) { return rtp.size() < 12 ? -1 : uint8_t(rtp[1]) & 0x7f; }

// tshark on lo for UDP from the media band [begin, end] to the ports, and
// from any port to the ports of from_anywhere (the exchange's multicast
// sockets have ports of the system's choice), for at most seconds. It is
// started before the calls are placed: on a busy machine tshark takes
// seconds to start, and the constructor waits for it.
class capture {
public:
    capture(int begin, int end, const std::vector<int>& ports, int seconds = 60,
            const std::vector<int>& from_anywhere = {})
        : tshark_("exec timeout " + std::to_string(seconds + 30) + " tshark -i lo -n -q -a duration:" +
                  std::to_string(seconds) + " -f 'udp and ((src portrange " + std::to_string(begin) + "-" +
                  std::to_string(end) + " and (" + destinations(ports) + "))" +
                  (from_anywhere.empty() ? "" : " or " + destinations(from_anywhere)) +
                  ")' -T fields -e udp.dstport -e udp.payload")
    {
        for (int i = 0; i < 300 && !started() && !tshark_.wait(0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        capturing_ = tshark_.output().find("Capturing on") != std::string::npos;
    }

    bool capturing() const { return capturing_; }
    std::string output() const { return tshark_.output(); }

    // Ends the capture; the packets it saw (empty when tshark did not end).
    std::vector<packet> stop()
    {
        tshark_.signal(SIGINT);
        if (!tshark_.wait(20000))
            return {};
        return parse(tshark_.output());
    }

private:
    static std::string destinations(const std::vector<int>& ports)
    {
        std::string out;
        for (const int port : ports)
            out += std::string(out.empty() ? "" : " or ") + "dst port " + std::to_string(port);
        return out;
    }
    bool started() const
    {
        const std::string out = tshark_.output();
        return out.find("Capturing on") != std::string::npos || out.find("ermission") != std::string::npos;
    }

    peer::process tshark_;
    bool capturing_ = false;
};

} // namespace rtp_capture
