// Peers' SDP through the relay branch and the browser gateway's rewriting:
// a port connected to another takes the SDP in as relayed (socket pairs
// per media line on both ports), the connected port writes the SDP it sends
// on, and the same text is rewritten for a browser and checked against a
// certificate fingerprint.
//
// Checks: no port holds more open pairs than the line cap, the SDP sent on
// keeps every media line, and the browser's SDP is whole lines.
#include <cstddef>
#include <cstdint>

#include "bus/queues.h"
#include "web/wrtc_gateway.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "callport/relay_sdp.h"
#include "sip/sdp_session.h"

namespace relay_sdp_fuzz_cpp {

using namespace pbx;

namespace {

// A fresh record in slot index for the Call-ID.
call_port& fresh_port(int32_t index, const char* call_id)
{
    call_port& port = port_table[size_t(index)];
    port.~call_port();
    new (&port) call_port();
    port.port_index = index;
    port.call_id = shared_string(call_id);
    return port;
}

int32_t open_pairs(const call_port& port)
{
    int32_t n = 0;
    for (const auto& [line, pair] : port.pt_destinations)
        if (pair.rtp_socket.is_open() && pair.rtcp_socket.is_open())
            ++n;
    return n;
}

struct setup {
    setup()
    {
        srv_run_mutex.lock("relay_sdp_fuzz", 1);
        create_port_table();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    const shared_string text(reinterpret_cast<const char*>(data), static_cast<int>(size));

    // The browser side: the same text as a SIP body.
    shared_string address, media_port;
    const shared_string browser =
        wrtc_rewrite_sdp(shared_string::concat(shared_string("SIP/2.0 200 OK\r\n\r\n"), text), "active",
                         shared_string("ufrag"), shared_string("pwd"), shared_string("AB:CD"), address, media_port);
    (void)wrtc_fingerprint_matches(shared_string("AB:CD"), text);
    // Every line of the rewritten SDP ends with CR LF.
    if (!browser.empty() && !browser.right(2).equals("\r\n"))
        __builtin_trap();

    // The relay branch.
    call_port& p = fresh_port(7, "fuzz-p");
    call_port& q = fresh_port(8, "fuzz-q");
    p.listen_targets.insert(8);
    q.listen_targets.insert(7);
    const sdp_session sdp = sdp_session::from_text(text);
    take_relayed_sdp(p, sdp);
    if (open_pairs(p) > relayed_media_line_limit || open_pairs(q) > relayed_media_line_limit)
        __builtin_trap();
    if (q.sdp_relay_state != 0) {
        const sdp_session sent = relay_sdp(q);
        if (sent.media.size() != p.relayed_sdp.media.size())
            __builtin_trap();
        (void)sent.write(true);
    }
    // The sockets close with the records.
    fresh_port(7, "");
    fresh_port(8, "");
    return 0;
}

} // namespace relay_sdp_fuzz_cpp
