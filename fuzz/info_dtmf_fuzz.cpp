// INFO requests of the remote side to an answered call port. The first
// byte picks the body's content type (DTMF relay, advice of charge, other),
// the rest is the body; the port is connected to a second port, which
// receives what the INFO forwards. Every "Signal=" value gives a code of
// 0-16, and every record made must be freed.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "callport/call_port.h"
#include "callport/midcall.h"
#include "callport/port_table.h"
#include "sip/dialog_keys.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"
#include "callport_fuzz_support.h"

namespace info_dtmf_fuzz_cpp {

using namespace pbx;

namespace {

int setup()
{
    callport_fuzz::set_up_port_table("info_dtmf_fuzz");
    return 0;
}

void answered_port(int32_t index, const char* call_id, int32_t other)
{
    call_port& port = port_table[index];
    port.port_index = index;
    port.call_id = call_id;
    port.local_party = name_addr::from_text("<sip:201@pbx.example>;tag=ltag");
    port.remote_party = name_addr::from_text("<sip:300@example.net>;tag=rtag");
    port.set_initial_route({name_addr::from_text("<sip:300@127.0.0.1:5070>")}, "sip:127.0.0.1:5099",
                           shared_string());
    port.set_trunk(shared_string());
    port.state_code = 200;
    port.media_targets = {other};
}

void fresh(call_port& port)
{
    port.ring_timer.clear();
    port.audit_timer.clear();
    port.~call_port();
    new (&port) call_port();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    if (size == 0)
        return 0;
    static const char* const types[] = {"application/dtmf-relay", "application/vnd.etsi.aoc+xml", "text/plain"};
    const std::string type = types[data[0] % 3];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Whatever follows "Signal=" on a line has a code of 0..16.
    size_t at = 0;
    while ((at = body.find("Signal=", at)) != std::string::npos) {
        at += 7;
        const size_t end = body.find_first_of("\r\n", at);
        const std::string value = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const int32_t code = info_dtmf_code(shared_string(value.data(), int(value.size())));
        if (code < 0 || code > 16)
            __builtin_trap();
    }

    answered_port(7, "fuzz-info@pbx", 8);
    answered_port(8, "fuzz-other@pbx", 7);
    const std::string text = "INFO sip:201@127.0.0.1:5099 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-fuzz\r\n"
                             "From: <sip:300@example.net>;tag=rtag\r\n"
                             "To: <sip:201@pbx.example>;tag=ltag\r\n"
                             "Call-ID: fuzz-info@pbx\r\n"
                             "CSeq: 5 INFO\r\n"
                             "Content-Type: " +
                             type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message info = sip_message::from_text(shared_string(text.data(), int(text.size())));
    call_port& port = port_table[7];
    port.request = info;
    handle_info(port, info);

    callport_fuzz::give_up_dns_waits();
    clear_pending_packets();
    callport_fuzz::drain_out_queue("info_dtmf_fuzz");
    dialog_ids.clear();
    fresh(port_table[7]);
    fresh(port_table[8]);
    return 0;
}

} // namespace info_dtmf_fuzz_cpp
