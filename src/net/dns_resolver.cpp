#include "net/dns_resolver.h"

#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "net/ip_utils.h"
#include "plat/clock.h"

namespace pbx {

shared_string dns_hosts_path("/etc/hosts");
dns_resolver the_dns_resolver;

namespace {

mutex resolver_mutex;

void dns_log(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_dns, level);
}

struct hosts_state {
    mutex lock;
    bool loaded = false;
    int64_t loaded_at = 0;
    shared_string path;  // the file the table was read from
    shared_string text;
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
        if (bytes.empty() || bytes.equals(shared_string('\0', 4)))
            continue;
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
    if (domain.empty() || name.find(".") >= 0)
        return name;
    shared_string out = name;
    out.append('.');
    out.append(domain);
    return out;
}

shared_string read_hosts_file(const shared_string& name)
{
    hosts.lock.lock("read_hosts_file", 1);
    const int64_t now = plat::counter_ticks();
    const int64_t elapsed_ms = (now - hosts.loaded_at + 500'000) / 1'000'000;
    if (!hosts.loaded || elapsed_ms > 2000 || !hosts.path.equals(dns_hosts_path)) {
        shared_string text = load_file(dns_hosts_path, true);
        hosts.loaded = true;
        hosts.path = dns_hosts_path;
        hosts.path.isolate();
        hosts.loaded_at = now;
        if (!text.equals(hosts.text)) {
            hosts.text = text;
            hosts.text.isolate();
            parse_hosts(text, hosts.table);
        }
    }
    auto it = hosts.table.find(name);
    shared_string answer = it == hosts.table.end() ? shared_string() : it->second;
    hosts.lock.unlock("read_hosts_file", 2);
    return answer;
}

void dns_resolver::add_cache(const shared_string& name, const shared_string& answer, int32_t ttl, int type)
{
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
    if (fresh)
        it = dns_cache.emplace(key, dns_cache_entry()).first;
    it->second.answer = answer;
    it->second.answer.isolate();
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
    shared_string current = dns_complete_name(name.to_lower());
    for (int step = 0; step <= dns_max_cname_chain; step++) {
        if (type == dns_type_a || type == dns_type_aaaa) {
            shared_string text = read_hosts_file(current);
            if (!text.empty()) {
                int size = ip_text_to_bytes(text).length();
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

shared_string dns_resolver::follow_cname(const shared_string& name)
{
    shared_string current = name;
    for (int step = 0; step < dns_max_cname_chain; step++) {
        shared_string answer;
        if (!cache_lookup(current, dns_type_cname, answer))
            break;
        shared_string next = answer.field(0, ' ');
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
