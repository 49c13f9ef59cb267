// Name lookups over the bus: datagrams from the loopback pair into
// dispatch_dns_answer (with a real web-client and plain connection, neither
// resolving, and a fake SMTP client as requesters), message 23 bodies into soap_dns_request
// and callback texts into soap_dns_answer (the resolver without servers,
// its cache holding a few answers and CNAMEs).
//
// Input: byte 0 picks the entry point (low two bits); the rest is the
// datagram, the message body, or two texts split at the first zero byte.
#include <cstddef>
#include <cstdint>

#include "bus/dispatch.h"
#include "bus/dns_bus.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/neighbours.h"
#include "net/address.h"
#include "net/dns_message.h"
#include "net/dns_resolver.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "net/webclient_connection.h"

namespace dns_bus_fuzz_cpp {

using namespace pbx;

namespace {

volatile unsigned sink;

void touch(const shared_string& s)
{
    unsigned sum = 0;
    for (int i = 0; i < s.length(); ++i)
        sum += static_cast<unsigned char>(s.at(i));
    sink = sink + sum;
}

void set_up()
{
    neighbours.soap_dns_answer = soap_dns_answer;
    net_neighbours.post_dns_request = post_dns_request;
    bus_neighbours.smtp_on_dns = [](const shared_string& key, const shared_string& type, const shared_string& name,
                                    const shared_string& answer) {
        touch(key);
        touch(type);
        touch(name);
        touch(answer);
    };
    open_wakeup_sockets();
    dns_resolver& r = the_dns_resolver;
    r.add_cache("a.example.test", "192.0.2.1", 100000, dns_type_a);
    r.add_cache("alias.example.test", "a.example.test", 100000, dns_type_cname);
    r.add_cache("loop1.example.test", "loop2.example.test", 100000, dns_type_cname);
    r.add_cache("loop2.example.test", "loop1.example.test", 100000, dns_type_cname);
    r.add_cache("_sip._udp.example.test", "10 60 5060 sip.example.test", 100000, dns_type_srv);
}

// Requester connections that are not resolving (one that is would
// connect to the answer's address).
void requesters()
{
    webclient_connection_get("w");
    auto& plain = plain_connections["p"];
    if (!plain) {
        plain = std::make_unique<plain_connection>();
        plain->key = "p";
    }
}

// Drops what the calls posted, and the queries they started.
void clean_up()
{
    const auto srv = bus_handlers.to_server;
    const auto ctrl = bus_handlers.to_control;
    bus_handlers.to_server = {};
    bus_handlers.to_control = {};
    pbxsrv_soap();
    telmond_soap();
    bus_handlers.to_server = srv;
    bus_handlers.to_control = ctrl;
    the_dns_resolver.clear_requests();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string rest(reinterpret_cast<const char*>(data + 1), int(size - 1));
    switch (data[0] & 3) {
    case 0:
    case 1:
        requesters();
        dispatch_dns_answer(rest, wakeup_send_socket.bound);
        break;
    case 2:
        soap_dns_request(rest);
        break;
    case 3: {
        int zero = 0;
        while (zero < rest.length() && rest.at(zero) != 0)
            ++zero;
        soap_dns_answer(rest.left(zero), rest.substr_from(zero + 1));
        break;
    }
    }
    clean_up();
    return 0;
}

} // namespace dns_bus_fuzz_cpp
