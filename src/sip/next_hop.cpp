#include "sip/next_hop.h"

#include <algorithm>

#include "bus/queues.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/regex.h"
#include "core/text_utils.h"
#include "net/address.h"
#include "net/dns_message.h"
#include "net/dns_resolver.h"
#include "net/ip_utils.h"
#include "sip/neighbours.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/sip_uri.h"

namespace pbx {

uint32_t (*srv_weight_random)() = [] { return uint32_t(random_int()) & 0xffffu; };

namespace {

void next_hop_log_sip(int level, const shared_string& line)
{
    log_add_message_global(0, line, shared_string(), log_category_sip, level);
}

void log_sip_text(int level, const char* format, const shared_string& value)
{
    if (!log_enabled(log_category_sip, level))
        return;
    shared_string line;
    format_text(line, format, 1, format_arg_string(value));
    next_hop_log_sip(level, line);
}

// The routine's own reference, dropped when it returns.
struct held_reference {
    explicit held_reference(sip_pending_packet* p) : head(pending_packet::add_reference(p)) {}
    ~held_reference() { pending_packet::release(head); }
    held_reference(const held_reference&) = delete;
    held_reference& operator=(const held_reference&) = delete;
    pending_packet* head;
};

sip_pending_packet* next_hop_new_reference(sip_pending_packet* p)
{
    return sip_pending_packet::of(pending_packet::add_reference(p));
}

bool is_transport_word(const shared_string& w) { return w.equals("udp") || w.equals("tcp") || w.equals("tls"); }

void pop_front(sip_pending_packet* packet)
{
    if (!packet->route_steps.empty())
        packet->route_steps.pop_front();
}

// Words joined by single blanks.
shared_string words(std::initializer_list<shared_string> parts)
{
    shared_string out;
    for (const shared_string& part : parts) {
        if (!out.empty())
            out.append(' ');
        out.append(part);
    }
    return out;
}

bool is_bracketed(const shared_string& h) { return h.length() > 2 && h.at(0) == '[' && h.at(h.length() - 1) == ']'; }

// The resolver's callback: the awaited answer is in the cache; the step at
// the front runs again.
void dns_answer_arrived(pending_packet* packet) { route_pending_packet(sip_pending_packet::of(packet)); }

// The answer for name and type from the cache; on a miss the query is
// started with a callback holding a new reference, and false returned.
bool cached_answer(const shared_string& name, int type, sip_pending_packet* packet, shared_string& answer)
{
    if (the_dns_resolver.cache_lookup(name, type, answer))
        return true;
    the_dns_resolver.request_dns(name, type, callback_argument(dns_answer_arrived, packet));
    return false;
}

// A final step's address: an IPv4 or IPv6 literal, brackets allowed.
bool literal_address(const shared_string& text)
{
    const shared_string bare = is_bracketed(text) ? text.substr(1, text.length() - 2) : text;
    return has_ipv4_form(bare) || has_ipv6_form(bare);
}

// Digits only, at most 65535; empty counts as no port.
bool port_text_usable(const shared_string& port)
{
    if (port.empty())
        return true;
    if (port.length() > 5)
        return false;
    for (int i = 0; i < port.length(); ++i)
        if (port.at(i) < '0' || port.at(i) > '9')
            return false;
    return port.to_int() <= 65535;
}

// ---- NAPTR ----

struct naptr_record {
    bool s = false, a = false, u = false, p = false;
    std::vector<shared_string> services;
    shared_string regexp;
    shared_string replacement;

    bool has_service(const char* name) const
    {
        for (const shared_string& piece : services)
            if (piece.equals(name))
                return true;
        return false;
    }
};

naptr_record read_naptr(const shared_string& line)
{
    naptr_record r;
    const shared_string flags = line.field(2, ' ');
    for (int i = 0; i < flags.length(); ++i) {
        switch (flags.at(i)) {
        case 'S': case 's': r.s = true; break;
        case 'A': case 'a': r.a = true; break;
        case 'U': case 'u': r.u = true; break;
        case 'P': case 'p': r.p = true; break;
        default: break;
        }
    }
    const shared_string services = line.field(3, ' ');
    static const shared_string separators(":+");
    for (int i = 0;; ++i) {
        const shared_string piece = services.field_by_set(i, separators);
        if (piece.empty())
            break;
        r.services.push_back(piece.to_upper());
    }
    r.regexp = line.field(4, ' ');
    if (r.regexp.equals("-"))
        r.regexp.clear();
    r.replacement = line.field(5, ' ');
    return r;
}

// The fallback when a domain has no NAPTR records: SRV queries for the SIP
// services, then the address records with the default port.
void naptr_fallback(sip_pending_packet* packet, const shared_string& domain, const shared_string& word,
                    const shared_string& port_text)
{
    shared_string w = "udp";
    int32_t port = 5060;
    if (word.equals("tls")) {
        w = "tls";
        port = 5061;
    } else if (word.equals("tcp")) {
        w = "tcp";
    }
    if (port_text.to_int() != 0)
        port = port_text.to_int();
    const shared_string p(port);
    std::list<shared_string>& steps = packet->route_steps;
    if (ipv4_enabled.load())
        steps.push_front(words({"a", w, domain, p}));
    if (ipv6_enabled.load())
        steps.push_front(words({"aaaa", w, domain, p}));
    if (word.empty() || word.equals("udp"))
        steps.push_front(shared_string::concat("srv udp _sip._udp.", domain));
    if (word.empty() || word.equals("tcp"))
        steps.push_front(shared_string::concat("srv tcp _sip._tcp.", domain));
    if (word.empty() || word.equals("tls")) {
        steps.push_front(shared_string::concat("srv tls _sips._tcp.", domain));
        steps.push_front(shared_string::concat("srv tls _sip._tls.", domain));
    }
}

// The steps of one record; false when it yields none.
bool naptr_steps(sip_pending_packet* packet, const naptr_record& r, const shared_string& target, bool enum_kind,
                 const shared_string& word)
{
    shared_string w, port;
    if (enum_kind) {
        if (!r.has_service("E2U") && !r.has_service("E2T"))
            return false;
        w = "udp";
        port = "5060";
    } else {
        if (r.has_service("SIP") && r.has_service("D2U") && (word.empty() || word.equals("udp"))) {
            w = "udp";
            port = "5060";
        } else if (r.has_service("SIP") && r.has_service("D2T") && (word.empty() || word.equals("tcp"))) {
            w = "tcp";
            port = "5060";
        } else if (r.has_service("SIPS") && r.has_service("D2T") && (word.empty() || word.equals("tls"))) {
            w = "tls";
            port = "5061";
        } else {
            return false;
        }
    }
    std::list<shared_string>& steps = packet->route_steps;
    bool made = false;
    if (r.s) {
        // An ENUM record names no transport: its "?" is refused by the srv
        // step.
        steps.push_front(words({"srv", enum_kind ? shared_string("?") : w, target}));
        made = true;
    }
    if (r.a) {
        if (ipv6_enabled.load()) {
            steps.push_front(words({"aaaa", w, target, port}));
            made = true;
        }
        if (ipv4_enabled.load()) {
            steps.push_front(words({"a", w, target, port}));
            made = true;
        }
    }
    if (r.u) {
        if (enum_kind) {
            packet->message.request_uri() = sip_uri::from_text(target);
            steps.clear();
        }
        steps.push_front(shared_string::concat("url ", target));
        made = true;
    }
    if (r.p && log_enabled(log_category_sip, 1))
        next_hop_log_sip(1, "P Flag on NAPTR record ignored");
    if (!r.s && !r.a && !r.u && !r.p && log_enabled(log_category_sip, 1))
        next_hop_log_sip(1, "NAPTR: No flag set");
    return made;
}

} // namespace

bool has_ipv4_form(const shared_string& text) { return has_ipv4_form(view_of(text)); }

bool has_ipv4_form(std::string_view text)
{
    if (text.empty())
        return false;
    int dots = 0;
    for (const char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

bool is_ipv4_literal(const shared_string& text) { return is_ipv4_literal(view_of(text)); }

bool is_ipv4_literal(std::string_view v)
{
    int fields = 0;
    size_t i = 0;
    while (i < v.size()) {
        const size_t from = i;
        uint32_t value = 0; // wraps as to_int does
        for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
            value = value * 10 + uint32_t(v[i] - '0');
        if (i == from || int32_t(value) > 255)
            return false;
        ++fields;
        if (i == v.size())
            break;
        if (v[i] != '.' || fields == 4)
            return false;
        ++i;
        if (i == v.size())
            return false; // a dot at the end
    }
    return fields == 4;
}

bool has_ipv6_form(const shared_string& text)
{
    if (text.empty())
        return false;
    bool colon = false;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        if (c == ':')
            colon = true;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return colon;
}

std::vector<shared_string> order_dns_records(const shared_string& answer, bool randomise)
{
    struct keyed {
        uint32_t k1;
        uint32_t k2;
        shared_string line;
    };
    std::vector<keyed> records;
    shared_string rest = answer;
    while (!rest.empty()) {
        shared_string line = rest.next_line();
        if (line.empty())
            break;
        keyed k{line.field(0, ' ').to_unsigned(), line.field(1, ' ').to_unsigned(), line};
        if (randomise)
            k.k2 = (k.k2 * srv_weight_random() + 16384u) >> 15;
        records.push_back(std::move(k));
    }
    std::stable_sort(records.begin(), records.end(), [randomise](const keyed& a, const keyed& b) {
        if (a.k1 != b.k1)
            return a.k1 < b.k1;
        return randomise ? a.k2 > b.k2 : a.k2 < b.k2;
    });
    std::vector<shared_string> out;
    out.reserve(records.size());
    for (keyed& k : records)
        out.push_back(std::move(k.line));
    return out;
}

bool route_send(const shared_string& step, sip_pending_packet* packet)
{
    held_reference own(packet);
    pop_front(packet);
    const shared_string kind = step.field(0, ' ');
    const shared_string address = step.field(1, ' ');
    const shared_string port = step.field(2, ' ');
    const int transport = transport_from_name(kind);
    // A destination that no address or port can be made of (a bad DNS
    // answer) is dropped; the next alternative runs.
    if (!literal_address(address) || !port_text_usable(port) || (transport == 1 && port.to_int() == 0)) {
        log_sip_text(3, "Unusable destination in route step %s", step);
        return false;
    }
    packet->transport = transport;
    packet->destination_address = ip_text_to_bytes(address);
    packet->destination_port = port.to_int();
    const sip_message& m = packet->message;
    if (m.method.equals("DISCOVER")) {
        sip_neighbours.add_to_trusted(m.trunk_name, packet->transport, packet->destination_address,
                                      packet->destination_port);
        return false;
    }
    send_a_packet(next_hop_new_reference(packet));
    if (transport == 1 && packet->needs_retransmission) {
        packet->retransmit_factor = 1;
        arm_retransmit_timer(packet);
    } else {
        packet->retransmit_timer.clear();
    }
    return true;
}

bool route_from_url(const shared_string& step, sip_pending_packet* packet)
{
    held_reference own(packet);
    const sip_uri uri = sip_uri::from_text(step.field(1, ' '));
    pop_front(packet);
    const shared_string t = uri.get_parameter("transport").to_lower();
    const shared_string h = uri.host().to_lower();
    const bool secure = t.equals("tls") || uri.scheme().equals_nocase("sips");
    const shared_string& p = uri.port();
    std::list<shared_string>& steps = packet->route_steps;
    if (!is_host_name(h)) {
        const char* format = secure ? "tls %s %d" : t.equals("tcp") ? "tcp %s %d" : "udp %s %d";
        int32_t port = p.to_int();
        if (port == 0)
            port = secure ? 5061 : 5060;
        shared_string final_step;
        format_text(final_step, format, 2, format_arg_string(h), format_arg_int(port));
        steps.push_front(final_step);
        return false;
    }
    if (p.empty()) {
        const char* suffix = secure ? " tls" : t.equals("tcp") ? " tcp" : t.equals("udp") ? " udp" : "";
        shared_string naptr_step = shared_string::concat("naptr ", h);
        naptr_step.append(suffix);
        steps.push_front(naptr_step);
        return false;
    }
    const shared_string w = secure ? "tls" : t.equals("tcp") ? "tcp" : "udp";
    if (ipv6_enabled.load())
        steps.push_front(words({"aaaa", w, h, p}));
    if (ipv4_enabled.load())
        steps.push_front(words({"a", w, h, p}));
    return false;
}

namespace {

// The transport word of a step ("udp", "tcp" or "tls"); an unknown one is
// logged and its step dropped, and the result is empty.
shared_string step_transport(const shared_string& step, sip_pending_packet* packet)
{
    const shared_string w = step.field(1, ' ');
    if (is_transport_word(w))
        return w;
    log_sip_text(0, "Unknown transport layer %s", w);
    pop_front(packet);
    return shared_string();
}

bool route_address(const shared_string& step, sip_pending_packet* packet, bool ipv6)
{
    held_reference own(packet);
    const shared_string w = step_transport(step, packet);
    if (w.empty())
        return false;
    shared_string h = step.field(2, ' ');
    // A host of the other family, or none at all, cannot be asked for.
    if (h.empty() || (ipv6 ? has_ipv4_form(h) : has_ipv6_form(h))) {
        pop_front(packet);
        return false;
    }
    shared_string p = step.field(3, ' ');
    if (p.empty())
        p = "5060";
    shared_string r;
    if (is_bracketed(h) || !is_host_name(h)) {
        r = h;
    } else {
        h = the_dns_resolver.follow_cname(h);
        if (!cached_answer(h, ipv6 ? dns_type_aaaa : dns_type_a, packet, r))
            return true;
    }
    pop_front(packet);
    if (r.empty())
        return false;
    const shared_string first = r.field(0, ' ');
    std::list<shared_string>& steps = packet->route_steps;
    if (is_host_name(r))
        steps.push_front(words({ipv6 ? "aaaa" : "a", w, first, p}));
    else if (r.at(0) == '[')
        steps.push_front(words({w, r, p}));
    else
        steps.push_front(words({w, first, p}));
    return false;
}

} // namespace

bool route_a(const shared_string& step, sip_pending_packet* packet) { return route_address(step, packet, false); }
bool route_aaaa(const shared_string& step, sip_pending_packet* packet) { return route_address(step, packet, true); }

bool route_srv(const shared_string& step, sip_pending_packet* packet)
{
    held_reference own(packet);
    const shared_string w = step_transport(step, packet);
    if (w.empty())
        return false;
    const shared_string name = step.field(2, ' ');
    if (name.empty()) {
        pop_front(packet);
        return false;
    }
    shared_string answer;
    if (!cached_answer(the_dns_resolver.follow_cname(name), dns_type_srv, packet, answer))
        return true;
    pop_front(packet);
    if (answer.empty())
        return false;
    std::list<shared_string> made;
    const bool discover = packet->message.method.equals("DISCOVER");
    for (const shared_string& record : order_dns_records(answer, true)) {
        const shared_string target = record.field(2, ' ').field(0, ' ');
        const shared_string p = record.field(3, ' ');
        if (is_host_name(target)) {
            if (ipv4_enabled.load())
                made.push_back(words({"a", w, target, p}));
            if (ipv6_enabled.load())
                made.push_back(words({"aaaa", w, target, p}));
            if (discover && packet->route_limit < 100)
                packet->route_limit += 4;
        } else {
            made.push_back(words({w, target, p}));
        }
    }
    packet->route_steps.splice(packet->route_steps.begin(), made);
    return false;
}

bool route_naptr(const shared_string& step, sip_pending_packet* packet)
{
    held_reference own(packet);
    const bool enum_kind = step.field(0, ' ').equals("enum");
    const sip_uri uri = sip_uri::from_text(step.field(1, ' '));
    shared_string d = uri.host().to_lower();
    const shared_string l = uri.port();
    const shared_string word = step.field(2, ' ');
    if (d.empty()) {
        pop_front(packet);
        return false;
    }
    d = the_dns_resolver.follow_cname(d);
    shared_string answer;
    if (!cached_answer(d, dns_type_naptr, packet, answer))
        return true;
    pop_front(packet);
    if (answer.empty()) {
        naptr_fallback(packet, d, word, l);
        return false;
    }
    const shared_string subject = packet->message.request_uri().number();
    for (const shared_string& line : order_dns_records(answer, false)) {
        const naptr_record r = read_naptr(line);
        shared_string target = r.replacement;
        if (!r.regexp.empty()) {
            const shared_string made = regex_substitute(subject, r.regexp, regex_replacement_map());
            if (!made.empty())
                target = made;
        }
        if (target.empty())
            continue;
        if (naptr_steps(packet, r, target, enum_kind, word))
            break;
    }
    return false;
}

bool route_discover(const shared_string& step, sip_pending_packet* packet)
{
    held_reference own(packet);
    const shared_string x = step.field(1, ' ');
    shared_string h = get_host_part(x);
    const int32_t port = get_port_part(x).to_int();
    const shared_string& trunk = packet->message.trunk_name;
    if (has_ipv4_form(h) || has_ipv6_form(h)) {
        sip_neighbours.add_to_inbound(trunk, x);
        pop_front(packet);
        return false;
    }
    if (h.empty()) {
        pop_front(packet);
        return false;
    }
    h = the_dns_resolver.follow_cname(h);
    shared_string answers[2];
    if (!cached_answer(h, dns_type_a, packet, answers[0]))
        return true;
    if (!cached_answer(h, dns_type_aaaa, packet, answers[1]))
        return true;
    pop_front(packet);
    for (const shared_string& answer : answers) {
        if (answer.empty())
            continue;
        shared_string e = answer.field(0, ' ');
        if (port > 0) {
            e.append(':');
            e.append(shared_string(port));
        }
        if (is_host_name(answer))
            packet->route_steps.push_front(shared_string::concat("discover ", e));
        else
            sip_neighbours.add_to_inbound(trunk, e);
    }
    return false;
}

void route_pending_packet(sip_pending_packet* packet)
{
    srv_run_mutex.must_own("route_pending_packet", 1);
    held_reference given(packet);
    pending_packet* argument = packet;
    pending_packet::release(argument); // the caller's reference now lives in `given`
    std::list<shared_string>& steps = packet->route_steps;
    while (!steps.empty()) {
        const shared_string step = steps.front();
        const shared_string kind = step.field(0, ' ');
        if (log_enabled(log_category_sip, 9)) {
            shared_string line;
            format_text(line, "Resolve %d: %s", 2, format_arg_int(packet->id), format_arg_string(step));
            next_hop_log_sip(9, line);
        }
        if (packet->route_count > packet->route_limit) {
            if (log_enabled(log_category_sip, 1)) {
                shared_string line;
                format_text(line, "Cannot route packet %d (too many iterations): %s", 2, format_arg_int(packet->id),
                            format_arg_string(step));
                next_hop_log_sip(1, line);
            }
            steps.clear();
            return;
        }
        ++packet->route_count;
        bool stop;
        if (kind.equals("udp") || kind.equals("tcp") || kind.equals("tls"))
            stop = route_send(step, packet);
        else if (kind.equals("url"))
            stop = route_from_url(step, packet);
        else if (kind.equals("enum") || kind.equals("naptr"))
            stop = route_naptr(step, packet);
        else if (kind.equals("a"))
            stop = route_a(step, packet);
        else if (kind.equals("aaaa"))
            stop = route_aaaa(step, packet);
        else if (kind.equals("srv"))
            stop = route_srv(step, packet);
        else if (kind.equals("discover"))
            stop = route_discover(step, packet);
        else {
            log_sip_text(0, "Internal error: Unknown DNS resolve type %s", kind);
            pop_front(packet);
            stop = false;
        }
        if (stop)
            return;
    }
    sip_message& m = packet->message;
    if (m.method.equals("DISCOVER")) {
        log_sip_text(8, "Trunk %s: Received reply for discover method", m.trunk_name);
        sip_neighbours.finish_trusted_address(m.trunk_name);
        erase_pending_packet(next_hop_new_reference(packet), m.call_id());
        return;
    }
    if (log_enabled(log_category_sip, 6)) {
        shared_string line;
        format_text(line, "Could not determine destination address on %d", 1, format_arg_int(packet->id));
        next_hop_log_sip(6, line);
    }
    // The sender learns of the failure as an answer. Only a request has a
    // sender waiting for one (an ACK never has).
    if (m.is_request && !m.method.equals("ACK")) {
        sip_message response = sip_message::make_response(404, "Not Found", m);
        response.local_response = true;
        sip_neighbours.travel_backward(response);
    }
}

} // namespace pbx
