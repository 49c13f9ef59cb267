// REGISTER and SUBSCRIBE texts as the registrar takes them in, with the
// control half's answers in between. The input is cut at NUL bytes; each
// piece starts with a command byte and the rest is its argument:
//   'p' the policy of the last binding and of its " query" binding
//       (argument: a credential password; its first byte also picks known
//       or unknown, and no challenge)
//   'r' the answer to the oldest pending request of each binding of the
//       last Call-ID, also those of one Contact among several (first
//       byte: the code's class, second: the grant)
//   'n' a NOTIFY on the last binding (argument: the event), 'm' a MESSAGE
//   'x' expiry of the last binding, 'o' the origin of the text as a request
//   anything else: the piece is a request text, from a source and transport
//   picked by the command byte.
// Afterwards every entry of the contact map must name a live binding, and
// every record made must be freed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "core/neighbours.h"
#include "net/dns_resolver.h"
#include "presence/neighbours.h"
#include "presence/reg_in.h"
#include "sip/dialog_keys.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"

namespace reg_in_fuzz_cpp {

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void drain_out_queue()
{
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control = {};
    srv_run_mutex.unlock("reg_in_fuzz", 2);
    telmond_soap();
    srv_run_mutex.lock("reg_in_fuzz", 3);
    bus_handlers.to_control = saved;
}

int setup()
{
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    dns_hosts_path = "/nonexistent/hosts";
    the_dns_resolver.current_dns_server = shared_string("\x7f\0\0\1", 4); // sockets closed: nothing sent
    presence_neighbours.format_rfc1123_date = [] { return shared_string("Tue, 15 Dec 2026 03:00:00 GMT"); };
    srv_run_mutex.lock("reg_in_fuzz", 1);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    shared_string last;
    size_t at = 0;
    int steps = 0;
    while (at <= input.size() && steps++ < 64) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos)
            end = input.size();
        const std::string piece = input.substr(at, end - at);
        at = end + 1;
        if (piece.empty())
            continue;
        const char command = piece[0];
        const std::string argument = piece.substr(1);
        reg_in* binding = last.empty() ? nullptr : find_binding(last);
        switch (command) {
        case 'p': {
            register_policy p;
            p.allowed = argument.empty() || argument[0] != 'u';
            p.no_challenge = !argument.empty() && argument[0] == 'n';
            p.domain = 1;
            p.realm = "example.com";
            p.credentials = {{"201", text(argument)}};
            if (binding)
                set_register_policy(last, p);
            shared_string query = last;
            query.append(" query");
            if (!last.empty() && find_binding(query))
                set_register_policy(query, p);
            break;
        }
        case 'r': {
            const int code = argument.empty() ? 200 : 100 * (1 + uint8_t(argument[0]) % 6);
            const int grant = argument.size() < 2 ? 60 : uint8_t(argument[1]) % 8;
            // The Call-ID's binding and those of its Contacts ("Call-ID <uri>").
            std::vector<std::pair<shared_string, uint32_t>> oldest;
            for (const auto& [key, b] : registration_map) {
                const bool of_last = key.equals(last) ||
                                     (key.length() > last.length() + 1 && key.left(last.length() + 2).equals(
                                                                                shared_string::concat(last, " <")));
                if (!last.empty() && of_last && !b.pending_requests().empty()) {
                    shared_string own = key;
                    own.isolate();
                    oldest.emplace_back(own, b.pending_requests().front().cseq());
                }
            }
            for (const auto& [key, cseq] : oldest)
                registration_response(key, cseq, code, "Reason", grant);
            break;
        }
        case 'n':
            if (binding)
                registration_send_notify(last, text(argument), "multipart/mixed", "body");
            break;
        case 'm':
            if (binding) {
                registration_send m;
                m.method = "MESSAGE";
                m.from = text(argument);
                m.to = "<sip:201@example.com>";
                m.call_id = "im@pbx";
                m.headers[text(argument)] = "x";
                registration_send_request(last, m);
            }
            break;
        case 'x':
            if (!last.empty())
                expire_registration(last);
            break;
        case 'o': {
            sip_message r = sip_message::from_text(text(argument));
            r.transport = 1;
            r.source = address_port(shared_string("\xc0\0\2\7", 4), 5060);
            find_registration_of_request(r);
            break;
        }
        default: {
            sip_message r = sip_message::from_text(text(argument));
            if (!r.is_request)
                break;
            const uint8_t pick = uint8_t(command);
            r.transport = 1 + pick % 3;
            r.connection = r.transport == 1 ? shared_string("udp:1") : shared_string("tcp:7");
            r.source = address_port(shared_string("\xc0\0\2\7", 4), 5060 + (pick >> 5));
            r.trusted = (pick & 16) != 0;
            last = r.call_id();
            take_register_request(r);
            break;
        }
        }
        drain_out_queue();
    }
    // Every binding is listed at its own source; the record of a request
    // that binds nothing (a binding query, "*") stands at none.
    static const shared_string query_suffix(" query");
    for (const auto& [call_id, b] : registration_map) {
        if (call_id.length() >= query_suffix.length() &&
            call_id.substr_from(call_id.length() - query_suffix.length()).equals(query_suffix))
            continue;
        bool listed = false;
        for (const reg_in& at : bindings_at(b.transport, b.source()))
            listed |= &at == &b;
        if (!listed)
            __builtin_trap();
    }
    clear_registrations();
    clear_pending_packets();
    dialog_ids.clear();
    drain_out_queue();
    // No answer and no clock reach the resolver here: its look-ups would
    // stay pending across runs.
    the_dns_resolver.clear_requests();
    the_dns_resolver.current_dns_server = shared_string("\x7f\0\0\1", 4);
    return 0;
}

} // namespace reg_in_fuzz_cpp
