// The codec choice and the local SDP of call ports from what a peer's SDP
// and the control half's codec text give them: any payload types and
// rtpmap names, directions, packet times, and preference texts with any
// words and limits, with and without a model port.
//
// Input: one byte of switches (the offer/answer states, the model port, the
// RTCP-XR blocks, a key), one byte of limit, then a first line, the codec
// preference text, and the rest, the remote side's SDP.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "callport/port_table.h"
#include "callport/wiring.h"
#include "media/codec_registry.h"
#include "callport/local_sdp.h"
#include "media/wire_media.h"
#include "net/address.h"
#include "sip/packet_assembly.h"

namespace local_sdp_fuzz_cpp {

using namespace pbx;

namespace {

struct setup {
    setup()
    {
        wire_media();
        wire_port_media();
        port_table = port_records(2);
    }
};

// The payload types of the remote side's first audio section: rtpmap names
// and static types.
void take_payloads(call_port& port)
{
    port.payloads.clear();
    for (const sdp_media& m : port.remote_sdp.media) {
        if (!m.media_type.equals("audio"))
            continue;
        for (const shared_string& f : m.formats) {
            const int32_t type = f.to_int();
            if (f.is_number() && type >= 0 && type < 128) {
                const auto known = default_payload_map.by_payload_type.find(type);
                if (known != default_payload_map.by_payload_type.end())
                    port.payloads.set(type, known->second);
            }
        }
        for (const shared_string& line : m.lines) {
            if (!line.left(9).equals("a=rtpmap:"))
                continue;
            const shared_string rest = line.substr_from(9);
            const int blank = rest.find(" ");
            if (blank > 0)
                port.payloads.set(rest.left(blank).to_int() & 127, codec_id(rest.substr_from(blank + 1)));
        }
        port.remote_ptime = m.get_attribute("ptime");
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    if (size < 2)
        return 0;
    // Each input starts from the well-known codecs alone.
    reset_codec_registry();
    init_codec_ids();
    const uint8_t switches = data[0];
    const int32_t limit = data[1];
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t end = rest.find('\n');
    const std::string prefs = rest.substr(0, end);
    const std::string remote = end == std::string::npos ? std::string() : rest.substr(end + 1);

    call_port& a = port_table[0];
    call_port& b = port_table[1];
    for (int32_t i = 0; i < 2; ++i) {
        call_port& p = port_table[size_t(i)];
        p.port_index = i;
        p.local_sdp.reset();
        p.local_sdp.media.assign(1, sdp_media());
        p.local_sdp.media[0].media_type = "audio";
        p.local_sdp.media[0].port = "{x-pre-lport}";
        p.local_sdp.media[0].protocol = "RTP/SAVP";
        p.remote_sdp = sdp_session::from_text(shared_string(remote.data(), int(remote.size())));
        take_payloads(p);
        p.srtp_local_key = (switches & 1) ? shared_string('k', 30) : shared_string();
        p.srtp_suite = "AES_CM_128_HMAC_SHA1_80";
        p.media_profile = "RTP/SAVP";
        p.rtcp_xr_offer = switches & 2;
        p.rtcp_loss_rle = p.rtcp_stat_summary = switches & 4;
        p.rtcp_rcvr_rtt = p.rtcp_voip_metrics = switches & 8;
    }
    a.sdp_state = (switches >> 4) % 6;
    b.sdp_state = (switches >> 6) % 4;
    a.codec_model_port = (switches & 16) ? 1 : -1;
    if (switches & 32)
        b.payloads.clear();

    a.set_codec_preference(shared_string(prefs.data(), int(prefs.size())), false, shared_string(), limit);
    a.build_codec_list();
    build_sdp(a);

    // Each codec once, telephone-event last; one rtpmap per format.
    std::set<int32_t> seen;
    for (size_t i = 0; i < a.codec_list.size(); ++i)
        if (!seen.insert(a.codec_list[i]).second ||
            (a.codec_list[i] == codec_telephone_event && i + 1 != a.codec_list.size()))
            __builtin_trap();
    size_t rtpmaps = 0;
    for (const shared_string& line : a.local_sdp.media[0].lines)
        rtpmaps += line.left(9).equals("a=rtpmap:") ? 1 : 0;
    if (rtpmaps != a.local_sdp.media[0].formats.size())
        __builtin_trap();

    const address_port local(shared_string("\xc0\0\2\x0a", 4), 5060);
    const shared_string text = insert_replacement(a.local_sdp.write(switches & 128), local, "50000", "udp");
    if (sdp_session::from_text(text).media.size() != 1)
        __builtin_trap();
    return 0;
}

} // namespace local_sdp_fuzz_cpp
