#pragma once
// The resolver's cache: answers by key ("A host", "SRV _sip._udp.host"...),
// positive and negative (empty text), each expiring on srv_timer_queue after
// its TTL; the hosts file answers A and AAAA questions first. CNAME chains
// are followed at most dns_max_cname_chain steps, so a cycle ends.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/dns_message.h"

namespace pbx {

constexpr int dns_max_cname_chain = 8;

// The hosts file that answers A and AAAA first. Tests point it elsewhere.
extern shared_string dns_hosts_path;  // default "/etc/hosts"

struct dns_cache_entry {
    shared_string answer;  // empty: the name does not resolve
    timeout expiry;        // calls dns_resolver::unregister_entry with the key
};

class dns_resolver {
public:
    // Stores or refreshes an answer for TTL seconds (0 or less: 1 s).
    void add_cache(const shared_string& name, const shared_string& answer, int32_t ttl, int type);
    // True when an answer is known (hosts file, cache, or a cached CNAME
    // chain); the answer may be empty (a negative entry).
    bool cache_lookup(const shared_string& name, int type, shared_string& answer);
    // The name reached by following cached CNAME entries.
    shared_string follow_cname(const shared_string& name);
    // The expiry timer's callback: the entry for key goes.
    static void unregister_entry(const shared_string& key);
    // [{"type":..,"name":..,"value":..,"duration":N},...] in key order.
    shared_string json_stringify();
    // Drops every entry (tests and shutdown).
    void clear_cache();

    std::map<shared_string, dns_cache_entry> dns_cache;
};

// "A host": the key of a name and type.
shared_string dns_key(const shared_string& name, int type);
// A single-label name gets "." and the host's default domain when one is set.
shared_string dns_complete_name(const shared_string& name);
// The hosts file's address text for a lower-case name, or empty. The file is
// re-read at most every 2 s and re-parsed only when its text changed.
shared_string read_hosts_file(const shared_string& name);

extern dns_resolver the_dns_resolver;

} // namespace pbx
