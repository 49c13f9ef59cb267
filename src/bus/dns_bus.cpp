#include "bus/dns_bus.h"

#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/callback.h"
#include "core/usage.h"
#include "net/address.h"
#include "net/dns_resolver.h"
#include "net/plain_connection.h"
#include "net/webclient_connection.h"

namespace pbx {

udp_socket wakeup_send_socket;
udp_socket wakeup_receive_socket;

namespace {

struct dns_fields {
    shared_string name;
    shared_string answer;
    shared_string type;
    shared_string key;
};

dns_fields read_dns_fields(const shared_string& body)
{
    dns_fields f;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_dns_name: f.name = v; break;
        case tag_dns_answer: f.answer = v; break;
        case tag_dns_type: f.type = v; break;
        case tag_dns_requester: f.key = v; break;
        default: break;
        }
    });
    return f;
}

int resolver_type(const shared_string& type)
{
    if (type.equals("srv"))
        return dns_type_srv;
    if (type.equals("naptr"))
        return dns_type_naptr;
    if (type.equals("aaaa"))
        return dns_type_aaaa;
    return dns_type_a;
}

// The text before the first blank, and the rest after it.
void split_first_word(const shared_string& text, shared_string& word, shared_string& rest)
{
    const int blank = text.find(" ");
    if (blank < 0) {
        word = text;
        rest = shared_string();
        return;
    }
    word = text.left(blank);
    rest = text.substr_from(blank + 1);
}

// Answers from the cache when it knows the name (following its CNAMEs), else
// asks the resolver again with the same callback.
void answer_or_ask(const shared_string& name, const shared_string& type, const shared_string& key,
                   const callback_argument& callback)
{
    const shared_string canonical = the_dns_resolver.follow_cname(name);
    const int rtype = resolver_type(type);
    shared_string answer;
    if (the_dns_resolver.cache_lookup(canonical, rtype, answer)) {
        post_dns_answer(name, type, answer, key);
        return;
    }
    the_dns_resolver.request_dns(canonical, rtype, callback);
}

shared_string loopback_address()
{
    static const char bytes[4] = {127, 0, 0, 1};
    return shared_string(bytes, 4);
}

} // namespace

// ---- control half ----

void post_dns_request(const shared_string& name, const shared_string& key, const shared_string& type)
{
    tlv_builder b(name.length() + key.length() + 16);
    b.add(tag_dns_name, name);
    if (!type.empty())
        b.add(tag_dns_type, type);
    b.add(tag_dns_requester, key);
    pbxsrv_post(b.message(to_server::dns_request));
}

void forward_dns_answer(const shared_string& body)
{
    if (body.empty() || !wakeup_send_socket.is_open())
        return;
    wakeup_send_socket.send(body.data(), body.length());
}

bool open_wakeup_sockets()
{
    close_wakeup_sockets();
    const shared_string loopback = loopback_address();
    if (wakeup_send_socket.open(0, loopback, true) && wakeup_receive_socket.open(0, loopback, true) &&
        wakeup_send_socket.connect(wakeup_receive_socket.bound) &&
        wakeup_receive_socket.connect(wakeup_send_socket.bound))
        return true;
    close_wakeup_sockets();
    return false;
}

void close_wakeup_sockets()
{
    wakeup_send_socket.close();
    wakeup_receive_socket.close();
}

void wake_main_loop()
{
    if (wakeup_send_socket.is_open())
        wakeup_send_socket.send("X", 1);
}

void dispatch_dns_answer(const shared_string& datagram, const address_port& sender)
{
    usage_scope scope("DNS response");
    // Only the pair's own sending socket speaks here (the socket is
    // connected to it; this holds even if that ever changes).
    if (!wakeup_send_socket.is_open() || !(sender == wakeup_send_socket.bound))
        return;
    if (datagram.length() <= 1)
        return;
    const dns_fields f = read_dns_fields(datagram);
    shared_string kind, requester;
    split_first_word(f.key, kind, requester);
    if (kind.equals("wc"))
        webclient_on_dns(requester, f.type, f.name, f.answer);
    else if (kind.equals("pc"))
        plain_on_dns(requester, f.type, f.name, f.answer);
    else if (kind.equals("email"))
        bus_neighbours.smtp_on_dns(requester, f.type, f.name, f.answer);
}

void serve_wakeup_socket()
{
    shared_string data;
    address_port sender;
    while (wakeup_receive_socket.is_open() && wakeup_receive_socket.receive(data, sender))
        dispatch_dns_answer(data, sender);
}

// ---- server half ----

void soap_dns_request(const shared_string& body)
{
    srv_run_mutex.must_own("soap_dns_request", 1);
    dns_fields f = read_dns_fields(body);
    if (f.type.empty())
        f.type = shared_string("a");
    // The callback outlives this message's buffer: its texts are copies.
    shared_string type_and_name(f.type);
    type_and_name.append(" ");
    type_and_name.append(f.name);
    shared_string key(f.key);
    key.isolate();
    answer_or_ask(f.name, f.type, f.key, callback_argument(type_and_name, key));
}

void soap_dns_answer(const shared_string& type_and_name, const shared_string& key)
{
    srv_run_mutex.must_own("soap_dns_answer", 1);
    shared_string type, name;
    split_first_word(type_and_name, type, name);
    answer_or_ask(name, type, key, callback_argument(type_and_name, key));
}

void post_dns_answer(const shared_string& name, const shared_string& type, const shared_string& answer,
                     const shared_string& key)
{
    tlv_builder b(name.length() + answer.length() + type.length() + key.length() + 16);
    b.add(tag_dns_name, name);
    b.add(tag_dns_answer, answer);
    b.add(tag_dns_type, type);
    b.add(tag_dns_requester, key);
    out_post(b.message(to_control::dns_answer));
}

} // namespace pbx
