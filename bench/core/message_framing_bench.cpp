// Framing a received SIP INVITE (about 1,500 bytes with a 300-byte body).
// Baseline: a plain std::string_view framer that finds the blank line and a
// case-insensitive Content-Length.
#include "core/message_framing.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

using namespace pbx;

namespace {

// Compares complete_message with reference_frame on a single complete INVITE. make_invite builds
// the message once per benchmark run, outside the timed loop, and both framers then work on the
// same unchanged bytes again and again. Content-Length is the last header, so the reference has to
// walk through all the lines before it finds the body length.
std::string make_invite() {
    std::string body = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                       "m=audio 4000 RTP/AVP 0 8 9 18 101\r\n";
    while (body.size() < 300) body += "a=rtpmap:101 telephone-event/8000\r\n";
    // The loop above may overshoot, so the body is cut to exactly 300 bytes, even in the middle of
    // a line. This must equal the Content-Length written below: with a shorter body the reference
    // would report an incomplete message and return 0.
    body.resize(300);
    std::string head =
        "INVITE sip:200@pbx.example.com;transport=tcp SIP/2.0\r\n"
        "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bK-524287-1---abcdef0123456789;rport\r\n"
        "Max-Forwards: 70\r\n"
        "Contact: <sip:100@10.0.0.1:5060;transport=tcp>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000000000001>\"\r\n"
        "To: <sip:200@pbx.example.com>\r\n"
        "From: \"Desk 100\" <sip:100@pbx.example.com>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
        "CSeq: 314159 INVITE\r\n"
        "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE\r\n"
        "Supported: replaces, norefersub, extended-refer, timer, outbound, path, X-cisco-serviceuri\r\n"
        "User-Agent: Desk phone 7.1.2 build 4711\r\n"
        "Allow-Events: presence, kpml, talk, as-feature-event\r\n"
        "Session-Expires: 1800\r\n"
        "Min-SE: 90\r\n"
        "P-Preferred-Identity: \"Desk 100\" <sip:100@pbx.example.com>\r\n"
        "Accept: application/sdp, application/dtmf-relay, multipart/mixed\r\n"
        "Accept-Language: en\r\n"
        "Content-Type: application/sdp\r\n";
    while (head.size() < 1150) head += "X-Filler: padding to the size of a real phone's INVITE header block\r\n";
    // The second line break forms the blank line that ends the header block, and the body follows
    // directly.
    head += "Content-Length: 300\r\n\r\n";
    return head + body;
}

// The reference: the shortest reasonable framer over a string_view.
size_t reference_frame(std::string_view s) {
    // Offset of the line break that closes the last header. Without a blank line the headers are
    // still incomplete and the result is 0.
    const size_t end = s.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    const size_t head = end + 4;
    size_t length = 0;
    for (size_t line = 0; line < end;) {
        // Always found, because line is below end and a line break starts at end. After the last
        // header, line becomes end + 2 and the loop stops.
        size_t eol = s.find("\r\n", line);
        std::string_view l = s.substr(line, eol - line);
        const size_t colon = l.find(':');
        if (colon != std::string_view::npos) {
            // The name is what stands before the first colon, less trailing spaces, so
            // "Content-Length : 300" is recognised too. The request line also has a colon, but its
            // "INVITE sip" matches neither name.
            std::string_view name = l.substr(0, colon);
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            // Setting bit 0x20 folds ASCII capitals to small letters, so "Content-Length" equals
            // "content-length".
            auto same = [](std::string_view a, std::string_view b) {
                if (a.size() != b.size()) return false;
                for (size_t i = 0; i < a.size(); ++i)
                    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
                return true;
            };
            // "l" is SIP's compact form of Content-Length. The first such header decides, and
            // without one the length stays 0 and the message ends at the blank line.
            if (same(name, "content-length") || same(name, "l")) {
                length = 0;
                // Starts after the colon and passes over the space; the digits of "300" then give
                // 3, 30 and 300.
                for (size_t i = colon + 1; i < l.size(); ++i)
                    if (l[i] >= '0' && l[i] <= '9') length = length * 10 + static_cast<size_t>(l[i] - '0');
                break;
            }
        }
        line = eol + 2;
    }
    // The size of the whole message, headers and body, or 0 while part of the body has yet to
    // arrive.
    return s.size() >= head + length ? head + length : 0;
}

void complete_message_invite(benchmark::State& state) {
    const std::string invite = make_invite();
    const shared_string stream(invite.data(), static_cast<int>(invite.size()));
    for (auto _ : state) {
        shared_string m = complete_message(stream);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(invite.size()));
}
BENCHMARK(complete_message_invite);

void baseline_string_view_framer(benchmark::State& state) {
    const std::string invite = make_invite();
    const std::string_view stream(invite);
    for (auto _ : state) {
        // Yields only a length and builds no string, while complete_message returns a
        // shared_string.
        size_t n = reference_frame(stream);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(invite.size()));
}
BENCHMARK(baseline_string_view_framer);

}  // namespace
