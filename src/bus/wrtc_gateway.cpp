#include "bus/wrtc_gateway.h"

#include <vector>

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/text_utils.h"

namespace pbx {

namespace {

// Field tags of message 25.
constexpr int tag_call_id = 19;
constexpr int tag_dtls_data = 73;
constexpr int tag_dtls_kind = 74;

// The blank-separated words of a text, empty ones left out.
std::vector<shared_string> words_of(const shared_string& text)
{
    std::vector<shared_string> out;
    for (const shared_string& w : split(text, ' '))
        if (!w.empty())
            out.push_back(w);
    return out;
}

} // namespace

void post_wrtc_dtls_packet(const shared_string& datagram, const shared_string& call_id, const char* command)
{
    tlv_builder message(datagram.length() + call_id.length() + 32);
    message.add(tag_call_id, call_id);
    message.add(tag_dtls_kind, command);
    message.add(tag_dtls_data, datagram);
    out_post(message.message(to_control::wrtc_dtls));
}

void post_wrtc_dtls_input(int32_t port, const shared_string& datagram)
{
    const call_port* p = port_at(port);
    if (p == nullptr)
        return;
    post_wrtc_dtls_packet(datagram, p->call_id, "dtlsinput");
}

shared_string wrtc_rewrite_sdp(const shared_string& sip_text, const char* setup, const shared_string& ufrag,
                               const shared_string& pwd, const shared_string& fingerprint,
                               shared_string& media_address, shared_string& media_port)
{
    shared_string out;
    const int body = sip_text.find(shared_string("\r\n\r\n"));
    if (body < 0)
        return out;
    const shared_string sdp = sip_text.substr(body + 4, sip_text.length() - body - 4);
    for (shared_string line : split(sdp, '\n')) {
        if (line.length() > 0 && line.at(line.length() - 1) == '\r')
            line = line.left(line.length() - 1);
        if (line.empty())
            continue;
        const int equals = line.find("=");
        const shared_string key = equals < 0 ? line : line.left(equals);
        const shared_string value = equals < 0 ? shared_string() : line.substr(equals + 1, line.length() - equals - 1);
        if (key.equals("c")) {
            const std::vector<shared_string> words = words_of(value);
            if (words.size() > 2)
                media_address = words[2];
        } else if (key.equals("m")) {
            const std::vector<shared_string> words = words_of(value);
            if (words.size() > 1)
                media_port = words[1];
            shared_string media("m=");
            for (size_t i = 0; i < words.size(); ++i) {
                if (i == 2) {
                    media.append(" UDP/TLS/RTP/SAVPF");
                    continue;
                }
                if (i > 0)
                    media.append(' ');
                media.append(words[i]);
            }
            line = media;
        }
        if (value.equals("sendrecv")) {
            shared_string lines;
            format_text(lines,
                        "a=group:BUNDLE audio\r\na=setup:%s\r\na=rtcp-mux\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n"
                        "a=fingerprint:sha-256 %s\r\n",
                        4, format_arg_text(setup), format_arg_string(ufrag), format_arg_string(pwd),
                        format_arg_string(fingerprint));
            out.append(lines);
        }
        const int colon = value.find(":");
        const shared_string name = colon < 0 ? shared_string() : value.left(colon);
        if (name.equals("rtcp-xr") || name.equals("crypto"))
            continue;
        out.append(line);
        out.append("\r\n");
    }
    return out;
}

shared_string wrtc_candidate(bool after_invite, const shared_string& media_address, const shared_string& media_port)
{
    shared_string out;
    return format_text(out,
                       after_invite ? "a=candidate:3410491555 1 udp 2113937161 %s %s typ host generation 0\r\n"
                                    : "candidate:0 1 UDP 2128609535 %s %s typ host generation 0\r\n",
                       2, format_arg_string(media_address), format_arg_string(media_port));
}

} // namespace pbx
