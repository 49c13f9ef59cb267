// What the provider side sends to the trunks: answers to a trunk's REGISTER
// and requests that trunk identification looks at. The input is cut at NUL
// bytes; each piece starts with a command byte and the rest is its text:
//   'a' an answer to the trunk's last REGISTER: the text is the status line
//       and header lines behind the REGISTER's own Via, From, To, Call-ID
//       and CSeq (so the answer is in sequence)
//   'r' the text as a whole message handed to the trunk as an answer
//   'k' a keep-alive turn, 't' a refresh turn of the trunk
//   anything else: the text is a request; the command byte picks its
//   transport and source port, and whether domain matches count.
// Two registering trunks (one with further addresses, one with a number
// expression) and a browser-phone trunk make up the world of each run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/neighbours.h"
#include "core/text_utils.h"
#include "net/dns_resolver.h"
#include "presence/trunk_identification.h"
#include "presence/trunk_keepalive.h"
#include "presence/trunk_registration.h"
#include "sip/dialog_keys.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"
#include "sip/trunk_table.h"

namespace trunk_registration_fuzz_cpp {

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void drain_out_queue()
{
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control = {};
    srv_run_mutex.unlock("trunk_registration_fuzz", 2);
    telmond_soap();
    srv_run_mutex.lock("trunk_registration_fuzz", 3);
    bus_handlers.to_control = saved;
}

void setup_trunk(std::initializer_list<std::pair<int, const char*>> fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, value);
    soap_setup_trunk(b.body());
}

int setup()
{
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    dns_hosts_path = "/nonexistent/hosts";
    the_dns_resolver.current_dns_server = shared_string("\x7f\0\0\1", 4); // sockets closed: nothing sent
    wire_trunks();
    srv_run_mutex.lock("trunk_registration_fuzz", 1);
    return 0;
}

// The last REGISTER of trunk 7 as the registrar saw it: the header lines an
// answer copies.
std::string answer_head(const trunk& t)
{
    const sip_message& m = t.last_register;
    return "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-1\r\nFrom: " + std::string(view_of(m.from().to_string())) +
           "\r\nTo: " + std::string(view_of(m.to().to_string())) + "\r\nCall-ID: " +
           std::string(view_of(m.call_id())) + "\r\nCSeq: " +
           std::to_string(current_dialog_cseq(m.call_id(), m.from().tag()) - 1) + " REGISTER\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    setup_trunk({{85, "7"}, {147, "P7"}, {149, "register"}, {1, "4930555"}, {114, "127.0.0.1:5070"}, {95, "pw"},
                 {44, "pbx.example localhost"}, {37, "+4930123456"}});
    setup_trunk({{85, "8"}, {147, "P8"}, {149, "register"}, {1, "acc"}, {114, "127.0.0.1:5071"}, {3, "127.0.0.9"},
                 {31, "!4930([0-9]+)$!x!t !49([0-9]+)$!y!f"}, {56, ""}});
    setup_trunk({{85, "9"}, {147, "W9"}, {149, "wrtc"}, {158, "u-9"}});
    add_to_trusted("7", 1, ip_text_to_bytes("192.0.2.1"), 0);
    add_to_trusted("7", 3, ip_text_to_bytes("::1"), 5061);
    finish_trusted_address("7");
    drain_out_queue();

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    int steps = 0;
    while (at <= input.size() && steps++ < 32) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos)
            end = input.size();
        const std::string piece = input.substr(at, end - at);
        at = end + 1;
        if (piece.empty())
            continue;
        const char command = piece[0];
        const std::string argument = piece.substr(1);
        trunk& t = trunk_map.at("7");
        switch (command) {
        case 'a': {
            const size_t line_end = argument.find("\r\n");
            const std::string status = argument.substr(0, line_end);
            const std::string rest = line_end == std::string::npos ? "\r\n" : argument.substr(line_end + 2);
            sip_message r = sip_message::from_text(text(status + "\r\n" + answer_head(t) + rest));
            r.transport = 1;
            r.connection = "udp:1";
            r.source = address_port(shared_string("\x7f\0\0\1", 4), 5070);
            trunk_on_register_response("7", r);
            break;
        }
        case 'r': {
            sip_message r = sip_message::from_text(text(argument));
            r.transport = 2;
            r.connection = "tcp:3";
            r.source = address_port(shared_string("\x7f\0\0\1", 4), 5070);
            trunk_on_register_response("7", r);
            break;
        }
        case 'k': send_keep_alive("7"); break;
        case 't': trunk_refresh_procedure("7"); break;
        default: {
            sip_message r = sip_message::from_text(text(argument));
            const uint8_t pick = uint8_t(command);
            r.transport = 1 + pick % 3;
            r.source = address_port(pick & 8 ? shared_string("\xc0\0\2\1", 4) : shared_string("\x7f\0\0\11", 4),
                                    5060 + (pick >> 5));
            find_trunk(r, (pick & 16) != 0);
            break;
        }
        }
        drain_out_queue();
    }
    trunk_clear_all();
    clear_pending_packets();
    dialog_ids.clear();
    drain_out_queue();
    the_dns_resolver.clear_requests();
    the_dns_resolver.current_dns_server = shared_string("\x7f\0\0\1", 4);
    return 0;
}

} // namespace trunk_registration_fuzz_cpp
