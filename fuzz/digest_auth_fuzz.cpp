// Challenges, answers and received responses as the digest code and the
// transaction layer take them in. The input is cut at NUL bytes into a
// challenge value (offered as WWW-Authenticate and as Proxy-Authenticate),
// an Authorization value and a received SIP message. The challenge is
// answered for a request and for a call port's stored challenge; the
// Authorization value is checked against a nonce set that holds its own
// nonce, and inside a request against a credential list; the message is
// looked at as a received answer to a pending INVITE of ours with
// credentials (a CSeq number of 0 stands for the INVITE's). Every record made must be freed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "core/neighbours.h"
#include "sip/dialog_keys.h"
#include "sip/digest_auth.h"
#include "sip/name_addr.h"
#include "sip/neighbours.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"
#include "sip/transactions.h"

namespace digest_auth_fuzz_cpp {

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

sip_auth_challenge port_challenge;
sip_auth_challenge* challenge_of(int32_t) { return &port_challenge; }

void drain_out_queue()
{
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control = {};
    srv_run_mutex.unlock("digest_auth_fuzz", 2);
    telmond_soap();
    srv_run_mutex.lock("digest_auth_fuzz", 3);
    bus_handlers.to_control = saved;
}

int setup()
{
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    sip_neighbours.call_port_challenge = challenge_of;
    srv_run_mutex.lock("digest_auth_fuzz", 1);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    std::vector<std::string> parts(3);
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 2)
            ++part;
        else
            parts[part].push_back(char(data[i]));
    }
    const int64_t made = sip_pending_packets_made, destroyed = sip_pending_packets_destroyed;
    const std::vector<shared_string> challenge = {text(parts[0])};

    // The client side.
    sip_message request = sip_message::make_request("REGISTER", name_addr::from_text("<sip:a@pbx.test>;tag=1"),
                                                    name_addr::from_text("<sip:b@f.test>"), "fuzz-call", "");
    request.request_uri() = sip_uri::from_text("sip:f.test");
    build_challenge_answer(request, challenge, challenge, "a", "pw", 3);
    port_challenge.make_authorization("BYE", "sip:b@f.test");

    // The server side.
    const shared_string value = text(parts[1]);
    nonce_set nonces;
    nonces.insert(get_list_parameter(value.substr_from(value.find(" ") + 1), "nonce", ','));
    bool found = false;
    digest_expected_response(value, "REGISTER", "sip:f.test", "f.test", "a", "pw", nonces, found);
    sip_message checked = sip_message::from_text(text(parts[2]));
    checked.add_header("Authorization", value);
    // Answers go to a literal address (no DNS wait holds a record).
    checked.via().insert(checked.via().begin(), "SIP/2.0/UDP 192.0.2.1;received=192.0.2.1");
    check_authorization(checked, nonces, "f.test", {{"a", "pw"}, {"b", ""}});

    // The transaction layer: the message as an answer to our INVITE.
    sip_message invite = sip_message::make_request("INVITE", name_addr::from_text("<sip:a@pbx.test>;tag=1"),
                                                   name_addr::from_text("<sip:b@f.test>"), "fuzz-call", "");
    invite.request_uri() = sip_uri::from_text("sip:b@f.test");
    invite.destination = "udp 192.0.2.9 5060";
    invite.credentials = {{"a", "pw"}};
    send_packet(invite);
    sip_message received = sip_message::from_text(text(parts[2]));
    received.call_id() = "fuzz-call";
    received.from().set_tag("1");
    // CSeq 0 stands for the pending INVITE's number.
    auto [first, last] = pending_packets_of("fuzz-call");
    if (received.cseq() == 0 && first != last)
        received.cseq() = first->second.packet->message.cseq();
    message_repetition(received);
    stop_message_repetition("fuzz-call", received.cseq(), received.cseq_method());

    clear_pending_packets();
    drain_out_queue();
    dialog_ids.clear();
    if (sip_pending_packets_made - made != sip_pending_packets_destroyed - destroyed)
        __builtin_trap(); // a record was not freed
    return 0;
}

} // namespace digest_auth_fuzz_cpp
