/*
 * Resolves names through a cache, the hosts file and UDP queries to DNS servers. request_dns files
 * a request under its id and its key, sends it and arms a timer; resend_request repeats it to all
 * servers or gives up. on_pdu_available matches a datagram to its request, process_answer caches
 * what it says, and call_and_delete then runs the waiting callbacks. A callback is handed no
 * result, so answers, including empty ones for failure, must be in the cache before it runs;
 * requesters fetch them with cache_lookup.
 */
#include "net/dns_resolver.h"

#include <utility>

#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/run_mutexes.h"
#include "net/ip_utils.h"
#include "plat/clock.h"

namespace pbx {

// A new path takes effect at the next read_hosts_file, which compares it with the path of its
// table.
shared_string dns_hosts_path("/etc/hosts");
int dns_server_port = 53;
// One socket per address family serves all queries; dns_send sets the destination anew for each
// datagram.
udp_socket dns_socket_ipv4;
udp_socket dns_socket_ipv6;
// The timer callbacks are static and get only a key or an id, so they work on this one instance.
dns_resolver the_dns_resolver;

namespace {

// Guards the cache, both pending maps, the current server and the server list. It is released
// before add_cache, cache_lookup or a callback is called, since those take it themselves or may
// lead back into the resolver.
mutex resolver_mutex;

void dns_log(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_dns, level);
}

// A record whose target name is empty or unusable: logged with the target
// in hexadecimal, and the record dropped.
void log_invalid_target(const shared_string& target)
{
    // Tested first, so that the hexadecimal text is not built for a log nobody writes.
    if (!log_enabled(log_category_dns, 1))
        return;
    shared_string line;
    dns_log(1, format_text(line, "DNS: Received invalid address target %s", 1,
                           format_arg_string(hex_encode(target, false))));
}

void assert_server_half(const char* label)
{
    srv_run_mutex.must_own(label, 1);
}

// The parsed hosts file with its own lock, which cache_lookup never needs while it holds the
// resolver mutex.
struct hosts_state {
    mutex lock;
    bool loaded = false;
    int64_t loaded_at = 0;
    shared_string path;  // the file the table was read from
    // The text behind the table, kept so that an unchanged file need not be parsed again.
    shared_string text;
    // Lower-case name to address, the address as it is written in the file.
    std::map<shared_string, shared_string> table;
};
hosts_state hosts;

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void parse_hosts(const shared_string& text, std::map<shared_string, shared_string>& table)
{
    table.clear();
    const int n = text.length();
    for (int pos = 0; pos < n;) {
        int end = pos;
        while (end < n && text.at(end) != '\n')
            end++;
        int first = pos, last = end;
        // Moved on before the checks below, because their continue statements rely on pos already
        // standing at the next line.
        pos = end + 1;
        while (first < last && is_separator(text.at(first)))
            first++;
        while (last > first && is_separator(text.at(last - 1)))
            last--;
        if (first == last || text.at(first) == '#')
            continue;
        int a = first;
        while (a < last && !is_separator(text.at(a)))
            a++;
        shared_string address = text.substr(first, a - first);
        shared_string bytes = ip_text_to_bytes(address);
        // Lines that do not begin with an address are passed over, and so are those for 0.0.0.0.
        if (bytes.empty() || bytes.equals(shared_string('\0', 4)))
            continue;
        // Words are split at blanks; a tab left at either end of a word, as after the address, is
        // trimmed off.
        for (int w = a; w < last;) {
            while (w < last && text.at(w) == ' ')
                w++;
            int e = w;
            while (e < last && text.at(e) != ' ')
                e++;
            if (e > w)
                table[text.substr(w, e - w).trim_set(" \t\r\n").to_lower()] = address;
            w = e;
        }
    }
}

} // namespace

// Builds keys such as "AAAA sip.example.com". The type comes first and holds no blank, so
// json_stringify can split the key again. The pending map uses the same form as the cache.
shared_string dns_key(const shared_string& name, int type)
{
    shared_string key = dns_type_name(type);
    key.append(' ');
    key.append(name);
    return key;
}

shared_string dns_complete_name(const shared_string& name)
{
    shared_string domain = utils::get_default_domain();
    // Only a name without a dot gets the default domain: with "example.com", "pbx" becomes
    // "pbx.example.com".
    if (domain.empty() || name.find(".") >= 0)
        return name;
    shared_string out = name;
    out.append('.');
    out.append(domain);
    return out;
}

shared_string dns_canonical_name(const shared_string& name)
{
    // Completion comes before the final dots are cut. "pbx." therefore counts as complete and
    // becomes "pbx", while "SIP.Example.com." becomes "sip.example.com".
    shared_string out = dns_complete_name(name.to_lower());
    int n = out.length();
    while (n > 0 && out.at(n - 1) == '.')
        n--;
    return n == out.length() ? out : out.substr(0, n);
}

shared_string read_hosts_file(const shared_string& name)
{
    hosts.lock.lock("read_hosts_file", 1);
    const int64_t now = plat::counter_ticks();
    // Ticks to milliseconds, rounded to the nearest: 1,499,999 ticks count as 1 and 1,500,000 as
    // 2.
    const int64_t elapsed_ms = (now - hosts.loaded_at + 500'000) / 1'000'000;
    // Lookups within two seconds share one reading of the file, unless the path has changed.
    if (!hosts.loaded || elapsed_ms > 2000 || !hosts.path.equals(dns_hosts_path)) {
        shared_string text = load_file(dns_hosts_path, true);
        hosts.loaded = true;
        hosts.path = dns_hosts_path;
        hosts.path.isolate();
        // Set after each reading, whatever it returned, so that a file without content is not read
        // again at each lookup.
        hosts.loaded_at = now;
        if (!text.equals(hosts.text)) {
            hosts.text = text;
            hosts.text.isolate();
            parse_hosts(text, hosts.table);
        }
    }
    auto it = hosts.table.find(name);
    // Copied while the lock is held, as another thread may rebuild the table right after.
    shared_string answer = it == hosts.table.end() ? shared_string() : it->second;
    hosts.lock.unlock("read_hosts_file", 2);
    return answer;
}

void dns_resolver::add_cache(const shared_string& name, const shared_string& answer, int32_t ttl, int type)
{
    // The lifetime arms a timer and must be positive. TTLs above the signed 32-bit range arrive
    // here as negative numbers and also become 1.
    if (ttl <= 0) {
        if (log_enabled(log_category_dns, 6)) {
            shared_string text;
            dns_log(6, format_text(text, "DNS: TTL %d is less that 1 sec, default it to 1", 1, format_arg_int(ttl)));
        }
        ttl = 1;
    }
    shared_string key = dns_key(name, type);
    key.isolate();
    resolver_mutex.lock("dns_resolver::add_cache", 1);
    auto it = dns_cache.find(key);
    const bool fresh = it == dns_cache.end();
    // There is one entry per key: a later answer replaces the text and the expiry of the earlier
    // one instead of adding to it.
    if (fresh)
        it = dns_cache.emplace(key, dns_cache_entry()).first;
    it->second.answer = answer;
    it->second.answer.isolate();
    // Seconds become ticks in 64 bits. The timer is armed under the mutex, so unregister_entry
    // sees either the old state or the complete refresh.
    it->second.expiry.callback(srv_timer_queue, int64_t(ttl) * plat::counter_frequency,
                               callback_argument(&dns_resolver::unregister_entry, key));
    resolver_mutex.unlock("dns_resolver::add_cache", 2);
    if (fresh && log_enabled(log_category_dns, 8)) {
        shared_string text;
        dns_log(8, format_text(text, "DNS: Add %s (ttl=%d)", 2, format_arg_string(key), format_arg_int(ttl)));
    }
}

void dns_resolver::unregister_entry(const shared_string& key)
{
    dns_resolver& r = the_dns_resolver;
    resolver_mutex.lock("dns_resolver::unregister_entry", 1);
    auto it = r.dns_cache.find(key);
    // A refresh may have re-armed the timer after this run was taken off
    // the queue; the refreshed entry stays.
    if (it != r.dns_cache.end() && !it->second.expiry.armed())
        r.dns_cache.erase(it);
    resolver_mutex.unlock("dns_resolver::unregister_entry", 2);
    if (log_enabled(log_category_dns, 8)) {
        shared_string text;
        dns_log(8, format_text(text, "DNS: %s expired", 1, format_arg_string(key)));
    }
}

bool dns_resolver::cache_lookup(const shared_string& name, int type, shared_string& answer)
{
    // The same normal form request_dns stores under, so "PBX" and its completed lower-case name
    // meet in one entry.
    shared_string current = dns_canonical_name(name);
    // Each round looks up one name and may step to its alias target. The bound ends the walk when
    // cached aliases form a circle, and the result is then false.
    for (int step = 0; step <= dns_max_cname_chain; step++) {
        if (type == dns_type_a || type == dns_type_aaaa) {
            // The hosts file goes before the cache for addresses, and it is asked again for each
            // alias target.
            shared_string text = read_hosts_file(current);
            if (!text.empty()) {
                int size = ip_text_to_bytes(text).length();
                // The file's address must fit the family asked for; an IPv4 entry does not answer
                // an AAAA lookup, which goes on to the cache.
                if ((type == dns_type_a && size == 4) || (type == dns_type_aaaa && size == 16)) {
                    answer = text;
                    return true;
                }
            }
        }
        shared_string target;
        bool have_target = false;
        resolver_mutex.lock("dns_resolver::cache_lookup", 1);
        auto it = dns_cache.find(dns_key(current, type));
        // A hit counts even when its answer is empty: true with an empty text means the name is
        // known to have no answer, while false means that nobody has asked yet or the entry has
        // expired.
        if (it != dns_cache.end()) {
            answer = it->second.answer;
            resolver_mutex.unlock("dns_resolver::cache_lookup", 2);
            return true;
        }
        if (type != dns_type_cname) {
            auto c = dns_cache.find(dns_key(current, dns_type_cname));
            if (c != dns_cache.end() && !c->second.answer.empty()) {
                target = c->second.answer;
                have_target = true;
            }
        }
        resolver_mutex.unlock("dns_resolver::cache_lookup", 3);
        if (!have_target)
            return false;
        current = target.to_lower();
    }
    return false;
}

// Walks cached aliases to the last known name without sending a query. A name with no alias comes
// back as it was given.
shared_string dns_resolver::follow_cname(const shared_string& name)
{
    shared_string current = name;
    for (int step = 0; step < dns_max_cname_chain; step++) {
        shared_string answer;
        if (!cache_lookup(current, dns_type_cname, answer))
            break;
        shared_string next = answer.field(0, ' ');
        // An empty answer or an alias to itself ends the walk; longer circles end at the step
        // bound.
        if (next.empty() || next.equals(current))
            break;
        current = next;
    }
    return current;
}

shared_string dns_resolver::json_stringify()
{
    std::vector<shared_string> objects;
    const int64_t now = plat::counter_ticks();
    resolver_mutex.lock("dns_resolver::json_stringify", 1);
    for (auto& [key, entry] : dns_cache) {
        shared_string object;
        // The key is taken apart at its first blank: "SRV _sip._udp.example.com" gives the type
        // "SRV" and the rest as the name.
        format_text(object, "{\"type\":%j,\"name\":%j,\"value\":%j,\"duration\":%d}", 4,
                    format_arg_string(key.field(0, ' ')), format_arg_string(key.rest(1, ' ')),
                    format_arg_string(entry.answer), format_arg_int(entry.expiry.seconds_until(now)));
        objects.push_back(object);
    }
    resolver_mutex.unlock("dns_resolver::json_stringify", 2);
    shared_string out;
    format_text(out, "%j", 1, format_arg_list(objects));  // %j writes the list in brackets
    return out;
}

void dns_resolver::clear_cache()
{
    resolver_mutex.lock("dns_resolver::clear_cache", 1);
    dns_cache.clear();
    resolver_mutex.unlock("dns_resolver::clear_cache", 2);
}

} // namespace pbx

namespace pbx {

namespace {

// Names compare without case; most arrive in the case they were asked in.
bool same_name(const shared_string& a, const shared_string& b)
{
    return a.length() == b.length() && (a.equals(b) || a.equals_nocase(b));
}

bool contains_nocase(const std::vector<shared_string>& names, const shared_string& name)
{
    for (const shared_string& n : names)
        if (same_name(n, name))
            return true;
    return false;
}

bool contains(const std::vector<shared_string>& addresses, const shared_string& address)
{
    for (const shared_string& a : addresses)
        if (a.equals(address))
            return true;
    return false;
}

// A random id in 1..65535 that no pending query uses; 0 when all are taken.
// The caller holds the resolver mutex.
int fresh_query_id(const std::map<int, dns_request>& pending)
{
    // Random picks nearly always succeed while few ids are taken. Should 64 fail, the scan below
    // visits each value once from a random start, wrapping from 65535 through 0, which is skipped,
    // to 1.
    for (int attempt = 0; attempt < 64; attempt++) {
        int id = random_int() & 0xFFFF;
        if (id != 0 && pending.find(id) == pending.end())
            return id;
    }
    const int start = random_int() & 0xFFFF;
    for (int k = 0; k < 0x10000; k++) {
        int id = (start + k) & 0xFFFF;
        if (id != 0 && pending.find(id) == pending.end())
            return id;
    }
    return 0;
}

// Sends a request's query to server and notes the address as queried. The
// caller holds the resolver mutex.
void send_query(dns_request& request, const shared_string& server)
{
    dns_send(server, request.query);
    // Each server is noted once, however often the query is repeated. on_pdu_available accepts
    // answers from these addresses alone.
    if (!contains(request.sent_to, server))
        request.sent_to.push_back(server);
}

// The resolver keeps its own copy of a requester's callback: the strings
// are used by other threads than the one that made them.
void keep_callback(dns_request& request, const callback_argument& callback)
{
    request.callbacks.push_back(callback);
    // A reference to the stored element, so that the stored strings are isolated and not those of
    // the caller.
    callback_argument& kept = request.callbacks.back();
    kept.string1.isolate();
    kept.string2.isolate();
    kept.string3.isolate();
}

void log_ignored(const char* what, int id, const shared_string& detail)
{
    if (!log_enabled(log_category_dns, 5))
        return;
    shared_string text;
    dns_log(5, format_text(text, "DNS: Ignoring response with id %d %s %s", 3, format_arg_int(id),
                           format_arg_text(what), format_arg_string(detail)));
}

} // namespace

bool dns_send(const shared_string& server, const shared_string& message)
{
    // Servers are given as raw address bytes, 4 for IPv4 and 16 for IPv6; the length also selects
    // the socket.
    if (server.length() != 4 && server.length() != 16)
        return false;
    udp_socket& socket = server.length() == 16 ? dns_socket_ipv6 : dns_socket_ipv4;
    if (!socket.is_open())
        return false;
    // The destination is state of a shared socket. send_query runs under the resolver mutex, which
    // keeps two requests from mixing up address and datagram.
    socket.destination = address_port(server, dns_server_port);
    return socket.send(message.data(), message.length());
}

bool dns_resolver::open_sockets()
{
    bool any = false;
    // Port 0 lets the system choose a free local port. One family that opens is enough for
    // success.
    if (ipv4_enabled.load() && dns_socket_ipv4.open(0, shared_string(), true))
        any = true;
    if (ipv6_enabled.load() && dns_socket_ipv6.open(0, ipv6_unspecified_address(), true))
        any = true;
    return any;
}

void dns_resolver::close_sockets()
{
    dns_socket_ipv4.close();
    dns_socket_ipv6.close();
}

void dns_resolver::request_dns(const shared_string& name, int type, const callback_argument& callback)
{
    // An empty name ends here without a query, and its callback is not run.
    if (name.empty()) {
        if (log_enabled(log_category_dns, 6))
            dns_log(6, "DNS: Cannot resolve empty DNS address");
        return;
    }
    // The name cache_lookup asks for afterwards: the answers are stored
    // under it.
    shared_string full = dns_canonical_name(name);
    full.isolate();
    shared_string key = dns_key(full, type);
    key.isolate();

    resolver_mutex.lock("dns_resolver::request_dns", 1);
    // A second request for the same name and type sends nothing; its callback joins the pending
    // one and runs with the same answer.
    auto joined = pending_by_key.find(key);
    if (joined != pending_by_key.end()) {
        keep_callback(pending_by_id[joined->second], callback);
        resolver_mutex.unlock("dns_resolver::request_dns", 2);
        if (log_enabled(log_category_dns, 8)) {
            shared_string text;
            dns_log(8, format_text(text, "DNS: we have already a request pending for this address %s", 1,
                                   format_arg_string(key)));
        }
        return;
    }
    const int id = fresh_query_id(pending_by_id);
    if (id == 0) {
        // 65535 queries in flight: answer this one as given up.
        resolver_mutex.unlock("dns_resolver::request_dns", 3);
        if (log_enabled(log_category_dns, 4)) {
            shared_string text;
            dns_log(4, format_text(text, "DNS: No free query id for %s", 1, format_arg_string(key)));
        }
        // The empty answer is cached first, so that the callback, run here at once on a copy,
        // finds a result.
        add_cache(full, shared_string(), dns_give_up_ttl, type);
        callback_argument(callback).call();
        return;
    }
    dns_request& request = pending_by_id[id];
    request.id = id;
    keep_callback(request, callback);
    request.name = full;
    request.name.isolate();
    request.type = type;
    // The bytes are kept because each resend repeats them unchanged, with the same id.
    request.query = dns_build_query(full, id, type);
    // Read back from the query at offset 12, after the header, because dns_build_query may trim or
    // shorten the name. Answers are compared with what was really asked.
    dns_message_view(request.query).read_name(12, request.question);
    // Milliseconds to ticks. Armed while the mutex is held, so an early timer run cannot find a
    // half-filled request.
    request.resend.callback(srv_timer_queue, int64_t(dns_resend_delays_ms[0]) * plat::counter_frequency / 1000,
                            callback_argument(&dns_resolver::resend_request, int32_t(id)));
    // The key is moved away here; the log line below uses full instead.
    pending_by_key.emplace(std::move(key), id);

    // A server is chosen once and kept until an answer from another one replaces it or
    // clear_requests empties it. Without a server the request still stays pending, and the first
    // resend asks for the list again.
    if (current_dns_server.empty()) {
        std::vector<shared_string> servers = utils::get_dns_servers();
        if (!servers.empty()) {
            current_dns_server = servers.front();
            current_dns_server.isolate();
            if (log_enabled(log_category_dns, 8)) {
                shared_string text;
                dns_log(8, format_text(text, "DNS: Use DNS server %s", 1,
                                       format_arg_string(ip_to_string(current_dns_server, false))));
            }
        } else if (log_enabled(log_category_dns, 4)) {
            dns_log(4, "DNS: No server found");
        }
    }
    // A copy for the log after the unlock, when another thread may change current_dns_server.
    shared_string server = current_dns_server;
    server.isolate();
    if (!server.empty())
        send_query(request, server);
    resolver_mutex.unlock("dns_resolver::request_dns", 4);
    if (!server.empty() && log_enabled(log_category_dns, 8)) {
        shared_string text;
        dns_log(8, format_text(text, "DNS: Request %s from server %s", 2, format_arg_string(full),
                               format_arg_string(ip_to_string(server, false))));
    }
}

void dns_resolver::resend_request(int32_t id)
{
    dns_resolver& r = the_dns_resolver;
    resolver_mutex.lock("dns_resolver::resend_request", 1);
    // The request may have been answered or cleared before this timer run got the mutex.
    auto it = r.pending_by_id.find(id);
    if (it == r.pending_by_id.end()) {
        resolver_mutex.unlock("dns_resolver::resend_request", 2);
        if (log_enabled(log_category_dns, 0)) {
            shared_string text;
            dns_log(0, format_text(text, "DNS: Resending packet %d not found", 1, format_arg_int(id)));
        }
        return;
    }
    dns_request& request = it->second;
    request.retry_count++;
    // The first sending in request_dns counts too: with a limit of 4 there would be three resends,
    // and the fourth timer run gives up.
    if (request.retry_count < dns_max_transmissions) {
        // The list is fetched at a request's first resend and shared by all requests; its later
        // resends use the list as it then stands.
        if (request.retry_count == 1) {
            r.dns_server_list = utils::get_dns_servers();
            for (shared_string& server : r.dns_server_list)
                server.isolate();
        }
        // The first query went to the current server alone; resends go to all, so one dead server
        // does not block the name.
        for (const shared_string& server : r.dns_server_list)
            send_query(request, server);
        request.resend.callback(srv_timer_queue,
                                int64_t(dns_resend_delays_ms[request.retry_count]) * plat::counter_frequency / 1000,
                                callback_argument(&dns_resolver::resend_request, id));
        resolver_mutex.unlock("dns_resolver::resend_request", 3);
        return;
    }
    // The entry may vanish once the mutex is released, so what is needed later is copied now.
    shared_string name = request.name;
    name.isolate();
    const int type = request.type;
    resolver_mutex.unlock("dns_resolver::resend_request", 4);
    if (log_enabled(log_category_dns, 6)) {
        shared_string text;
        dns_log(6, format_text(text, "DNS: %d retry attempts failed for Id %d. Giving up...", 2,
                               format_arg_int(dns_max_transmissions), format_arg_int(id)));
    }
    // The empty answer must be stored before the callbacks run; it also keeps the name from being
    // asked again for dns_give_up_ttl seconds.
    r.add_cache(name, shared_string(), dns_give_up_ttl, type);
    r.call_and_delete(id);
}

void dns_resolver::call_and_delete(int id)
{
    assert_server_half("dns_resolver::call_and_delete");
    std::vector<callback_argument> callbacks;
    resolver_mutex.lock("dns_resolver::call_and_delete", 1);
    auto it = pending_by_id.find(id);
    if (it == pending_by_id.end()) {
        resolver_mutex.unlock("dns_resolver::call_and_delete", 2);
        return;
    }
    dns_request& request = it->second;
    // Taken out under the mutex but run after its release, since a callback may call request_dns
    // and come back for the same mutex.
    callbacks.swap(request.callbacks);
    shared_string key = dns_key(request.name, request.type);
    key.isolate();
    const int retries = request.retry_count;
    // Both maps change together; a key left behind would let a new request join one that no longer
    // exists.
    pending_by_key.erase(key);
    pending_by_id.erase(it);
    resolver_mutex.unlock("dns_resolver::call_and_delete", 3);
    if (log_enabled(log_category_dns, 9)) {
        shared_string text;
        dns_log(9, format_text(text, "DNS: erasing %s, id %d retry count %d,", 3, format_arg_string(key),
                               format_arg_int(id), format_arg_int(retries)));
    }
    for (callback_argument& callback : callbacks)
        callback.call();
}

bool dns_resolver::on_pdu_available(const shared_string& datagram, const address_port& sender)
{
    assert_server_half("dns_resolver::on_pdu_available");
    // A datagram without a full id reads zeros for what is lacking; id 0 is never given out and so
    // matches no request.
    const int id = int(dns_message_view(datagram).u16(0));
    // Only the servers this query went to, and only from their DNS port.
    resolver_mutex.lock("dns_resolver::on_pdu_available", 1);
    auto it = pending_by_id.find(id);
    const bool pending = it != pending_by_id.end();
    const bool queried = pending && sender.port == dns_server_port && contains(it->second.sent_to, sender.address);
    resolver_mutex.unlock("dns_resolver::on_pdu_available", 2);
    if (!queried) {
        log_ignored(pending ? "from" : "unknown, from", id, ip_port_to_string(sender));
        return false;
    }
    // An unsuitable message leaves the request and its timer as they are, so a proper answer can
    // still arrive.
    if (!process_answer(datagram, id))
        return false;
    resolver_mutex.lock("dns_resolver::on_pdu_available", 3);
    // The server that answered becomes the first choice for later requests, provided it is in the
    // list from the latest refresh.
    if (contains(dns_server_list, sender.address)) {
        current_dns_server = sender.address;
        current_dns_server.isolate();
    }
    resolver_mutex.unlock("dns_resolver::on_pdu_available", 4);
    call_and_delete(id);
    return true;
}

bool dns_resolver::process_answer(const shared_string& message, int id)
{
    dns_response response;
    if (!dns_parse_response(message, response))
        return false;

    // The pending query this must answer: same id, name and type.
    resolver_mutex.lock("dns_resolver::process_answer", 1);
    // Looked up anew, since the mutex was free in between. Name, type and question are copied for
    // use after the unlock.
    auto it = pending_by_id.find(id);
    const bool pending = it != pending_by_id.end();
    shared_string request_name, question;
    int request_type = 0;
    if (pending) {
        request_name = it->second.name;
        request_name.isolate();
        request_type = it->second.type;
        question = it->second.question;
        question.isolate();
    }
    resolver_mutex.unlock("dns_resolver::process_answer", 2);
    if (!pending || response.id != id) {
        log_ignored("unknown, for", id, response.question_name);
        return false;
    }
    // Letter case may differ, but the type must be the one really sent: a request for an alias
    // goes out as type A and is compared as such.
    if (!response.question_name.equals_nocase(question) || response.question_type != dns_query_type(request_type)) {
        log_ignored("asking", id, response.question_name);
        return false;
    }

    // With an error code no record is used, and the code runs through to the empty answer at the
    // end.
    const bool usable = response.rcode == 0;
    auto used = [&](const dns_record& r) { return usable && r.record_class == 1; };
    shared_string qname = response.question_name.to_lower();

    // The owners whose records may be cached: the question's name and the
    // CNAME targets reached from it within this response.
    std::vector<shared_string> chain{qname};
    // Repeated because aliases may come in any order. For question a with "b to c" before "a to
    // b", the first pass adds b, the second c, and the third finds nothing new and ends the loop.
    for (int step = 0; step < dns_max_cname_chain; step++) {
        bool grew = false;
        for (const dns_record& r : response.answers) {
            if (!used(r) || r.wire_type != dns_wire_cname || !contains_nocase(chain, r.owner))
                continue;
            shared_string text, target;
            if (dns_record_text(message, r, text, target) != dns_record_status::usable ||
                contains_nocase(chain, text))
                continue;
            chain.push_back(text.to_lower());
            grew = true;
            // Leaves the inner loop only; the same test below ends the outer one.
            if (int(chain.size()) > dns_max_cname_chain)
                break;
        }
        if (!grew || int(chain.size()) > dns_max_cname_chain)
            break;
    }

    const int qtype = response.question_type;
    bool answered = false;
    // The cache holds one text per key, so the SRV and NAPTR records are joined and stored once
    // after the loop, not record by record.
    shared_string srv_list, naptr_list;
    int32_t srv_ttl = 0, naptr_ttl = 0;
    // Zero stands for "no value yet": lifetimes of 300, 60 and 120 give 60, so a joined list lives
    // no longer than its shortest record.
    auto running_min = [](int32_t& current, int32_t ttl) {
        if (current == 0 || ttl < current)
            current = ttl;
    };
    for (const dns_record& r : response.answers) {
        if (!used(r))
            continue;
        const bool for_question = same_name(r.owner, qname);
        shared_string text, target;
        const dns_record_status status = dns_record_text(message, r, text, target);
        switch (r.wire_type) {
        case dns_wire_a:
        case dns_wire_aaaa:
        case dns_wire_cname:
            if (status == dns_record_status::invalid_target) {
                log_invalid_target(target);
                break;
            }
            if (!contains_nocase(chain, r.owner))
                break;  // not about the question: never cached
            add_cache(r.owner.to_lower(), text, r.ttl,
                      r.wire_type == dns_wire_a      ? dns_type_a
                      : r.wire_type == dns_wire_aaaa ? dns_type_aaaa
                                                     : dns_type_cname);
            // An alias of the question's name counts as an answer too, even if the address of its
            // target is absent; cache_lookup then stops at the target without a result.
            if (for_question && (r.wire_type == dns_wire_cname || r.wire_type == qtype))
                answered = true;
            break;
        case dns_wire_srv:
            if (status == dns_record_status::zero_port) {
                if (log_enabled(log_category_dns, 3)) {
                    shared_string line;
                    dns_log(3, format_text(line, "Received DNS SRV answer with port set to zero for domain %s", 1,
                                           format_arg_string(r.owner)));
                }
                break;
            }
            if (status != dns_record_status::usable || !for_question) {
                log_invalid_target(target);
                break;
            }
            srv_list.append(text);
            running_min(srv_ttl, r.ttl);
            if (qtype == dns_wire_srv)
                answered = true;
            break;
        case dns_wire_naptr:
            running_min(naptr_ttl, r.ttl);
            if (for_question) {
                naptr_list.append(text);
                if (qtype == dns_wire_naptr)
                    answered = true;
            }
            break;
        default:
            break;
        }
    }
    if (!srv_list.empty())
        add_cache(qname, srv_list, srv_ttl, dns_type_srv);
    if (!naptr_list.empty())
        add_cache(qname, naptr_list, naptr_ttl, dns_type_naptr);

    // Nothing fitted the question. An empty answer is stored, for 60 seconds if there was no
    // authority record, but only if neither the cache nor the hosts file already has a result that
    // it would hide.
    if (!answered) {
        shared_string known;
        if (!cache_lookup(request_name, request_type, known))
            add_cache(request_name, shared_string(), response.negative_ttl, request_type);
    }
    // A negative result also settles the request, so the caller goes on to run the callbacks.
    return true;
}

// Drops the requests without running their callbacks. With current_dns_server empty, the next
// request_dns picks a server afresh; the answers already cached remain.
void dns_resolver::clear_requests()
{
    resolver_mutex.lock("dns_resolver::clear_requests", 1);
    pending_by_id.clear();
    pending_by_key.clear();
    current_dns_server = shared_string();
    dns_server_list.clear();
    resolver_mutex.unlock("dns_resolver::clear_requests", 2);
}

} // namespace pbx
