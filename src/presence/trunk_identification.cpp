/*
 * Finds the trunk an incoming SIP request belongs to and maintains the address sets this decision
 * rests on. A "line" parameter in the request URI settles the matter alone; otherwise find_trunk
 * compares every enabled trunk that is not of direction "o" and returns the strongest kind of
 * match. Addresses are first gathered in pending sets by the two add functions, and
 * finish_trusted_address then makes them live, so it has to be called after the last addition. The
 * trunk's aadr decides which set counts: trusted when it is empty, inbound otherwise.
 */
#include "presence/trunk_identification.h"

#include <vector>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/trunk_msgs.h"
#include "accounts/number_forms.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "net/address.h"
#include "presence/trunk_registration.h"
#include "sip/sip_message.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace {

constexpr int log_category = log_category_trunk;

void log_global(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category, level);
}

// The global log and the domain's log have separate levels, so each is tested by itself. A domain
// of 0 or less has no log of its own.
void trunk_identification_log_both(int level, int domain, const shared_string& text)
{
    if (log_enabled(log_category, level))
        log_global(level, text);
    if (domain > 0 && log_domain_enabled(domain, log_category, level))
        log_add_message_domain(domain, text, shared_string(), log_category, level);
}

void log_key(int level, const char* format, const shared_string& key)
{
    if (!log_enabled(log_category, level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_string(key));
    log_global(level, text);
}

// The user of a URI, or its host for a "tel" URI.
const shared_string& user_of(const sip_uri& uri)
{
    // The result is a reference, so callers must keep the URI alive while they use it.
    return uri.scheme().equals("tel") ? uri.host() : uri.user();
}

// "udp:1.2.3.4:5060" or "tls:[::1]:5061" -> transport, host text (IPv6 in
// brackets) and port.
void split_trusted(const shared_string& entry, shared_string& transport, shared_string& host, int32_t& port)
{
    const int first = entry.find(":");
    transport = first < 0 ? entry : entry.left(first);
    const shared_string rest = first < 0 ? shared_string() : entry.substr_from(first + 1);
    int last = -1;
    for (int i = rest.length() - 1; i >= 0; --i)
        if (rest.at(i) == ':') {
            last = i;
            break;
        }
    // The last colon starts a port only if no "]" follows it. "[::1]:5061" has its last colon at 5
    // and "]" at 4, giving port 5061; in "[::1]" the last colon is at 2, before "]", so the whole
    // text is the host. Port 0 stands for an entry without a port.
    if (last < 0 || rest.find("]") > last) {
        host = rest;
        port = 0;
        return;
    }
    host = rest.left(last);
    port = rest.substr_from(last + 1).to_int();
}

// The address bytes of an inbound text: "ip", "ip:port", "[v6]" or
// "[v6]:port", or a bare IPv6 address.
shared_string inbound_address(const shared_string& text)
{
    int colons = 0;
    for (int i = 0; i < text.length(); ++i)
        colons += text.at(i) == ':';
    if (text.at(0) != '[' && colons > 1)
        return ip_text_to_bytes(text);
    return ip_text_to_bytes(get_host_part(text));
}

// The DID flag from the number expressions: "!P!...!flags" words whose
// pattern P ends with "([0-9]+)$"; the last usable word decides.
bool expression_did(const trunk& t, const sip_message& request, const shared_string& ruri_user, bool did)
{
    if (log_enabled(log_category, 9)) {
        shared_string text;
        format_text(text, "Find trunk: Try expression %s for %s", 2, format_arg_string(t.dial_extension),
                    format_arg_string(t.key));
        log_global(9, text);
    }
    // Without a leading "!" the field holds no expressions, and the result of the number lookup
    // stands.
    if (t.dial_extension.at(0) != '!')
        return did;
    static const shared_string tail("([0-9]+)$");
    for (int w = 0;; ++w) {
        const shared_string word = t.dial_extension.field(w, ' ');
        if (word.empty())
            break;
        std::vector<shared_string> parts;
        int from = 0;
        // Running to i == length closes the last part as well. "!P!x!t" gives "", P, "x" and "t";
        // "!P!x!" still gives four parts, the last one empty, while "!P!x" gives three and is
        // skipped.
        for (int i = 0; i <= word.length(); ++i)
            if (i == word.length() || word.at(i) == '!') {
                parts.push_back(word.substr(from, i - from));
                from = i + 1;
            }
        if (parts.size() <= 3)
            continue;
        const shared_string& p = parts[1];
        // The tail is 9 characters long, so 10 is the shortest pattern that leaves a prefix to
        // search for.
        if (p.length() < 10 || !p.right(9).equals(tail))
            continue;
        if (log_enabled(log_category, 9)) {
            shared_string text;
            format_text(text, "Find trunk: Try %s for %s", 2, format_arg_string(p), format_arg_string(t.key));
            log_global(9, text);
        }
        // The flags choose the number to test: "t" the To user, else "f" the From user, else the
        // request URI user. "t" wins if both are present.
        const shared_string flags = parts[3].to_lower();
        const shared_string& number = flags.find("t") >= 0   ? user_of(request.to().uri())
                                      : flags.find("f") >= 0 ? user_of(request.from().uri())
                                                             : ruri_user;
        // The prefix is searched as plain text anywhere in the number: "4930([0-9]+)$" leaves
        // "4930", which is found in "493012345". The result replaces the earlier one, so a usable
        // word that does not match also cancels a hit from the trunk's number list.
        did = number.find(p.left(p.length() - 9)) >= 0;
    }
    return did;
}

} // namespace

// Returns the key of the trunk, or an empty text if none fits. Runs under srv_run_mutex, which
// also keeps the pointers into trunk_map valid from the scan to the return.
shared_string find_trunk(const sip_message& request, bool without_domain)
{
    const sip_uri& ruri = request.request_uri();
    const shared_string line = ruri.get_parameter("line");
    if (!line.empty()) {
        srv_run_mutex.must_own("find_trunk", 1);
        trunk* t = trunk_find_from_index(trunk_line_index, line);
        if (!t)
            t = trunk_find_from_index(wrtc_trunk_ids, line);
        // A line that is unknown, or whose trunk is disabled, ends the search with an empty
        // result; there is no fallback to matching by address.
        if (!t) {
            log_key(8, "Trunk with line %s was not found on this system.", line);
            return shared_string();
        }
        if (t->disabled) {
            // The same tests as in trunk_identification_log_both, made beforehand so that the text
            // is formatted only if one of the logs takes it.
            if (log_enabled(log_category, 8) || (t->domain > 0 && log_domain_enabled(t->domain, log_category, 8))) {
                shared_string text;
                format_text(text, "Trunk %s is disabled.", 1, format_arg_string(t->key));
                trunk_identification_log_both(8, t->domain, text);
            }
            return shared_string();
        }
        if (log_enabled(log_category, 9) || (t->domain > 0 && log_domain_enabled(t->domain, log_category, 9))) {
            shared_string text;
            format_text(text, "Identify trunk (line match) %s", 1, format_arg_string(t->key));
            trunk_identification_log_both(9, t->domain, text);
        }
        return t->key;
    }

    const shared_string ruri_host = ruri.host().to_lower();
    const shared_string& ruri_user = user_of(ruri);
    if (log_enabled(log_category, 8)) {
        shared_string text;
        format_text(text, "Find trunk: Message RURI user %s, host %s", 2, format_arg_string(ruri_user),
                    format_arg_string(ruri_host));
        log_global(8, text);
    }
    srv_run_mutex.must_own("find_trunk", 2);

    // Trusted hosts and inbound entries are compared as text, so they must be spelled the way
    // ip_to_string writes the source here.
    const shared_string source_ip = ip_to_string(request.source.address, true);
    shared_string source_ip_port;
    format_text(source_ip_port, "%s:%d", 2, format_arg_string(source_ip), format_arg_int(request.source.port));
    const sip_uri& from_uri = request.from().uri();
    const shared_string& from_user = user_of(from_uri);
    const shared_string from_host = from_uri.host().to_lower();
    const bool log9 = log_enabled(log_category, 9);

    // The order is the ranking, strongest match first, and the texts in answers must follow it. A
    // new kind of match needs its place in both.
    enum slot { s_did, s_from, s_user, s_port_domain, s_ip_domain, s_port, s_ip, s_domain, s_count };
    const trunk* slots[s_count] = {};
    shared_string did_number;

    // Each slot holds one trunk, and a later trunk in map order replaces an earlier one with the
    // same kind of match.
    for (const auto& [key, t] : trunk_map) {
        if (t.dir.equals("o") || t.disabled)
            continue;
        // An empty account must not count, or it would match a request URI without a user.
        const bool user = !t.reg_account.empty() && t.reg_account.equals(ruri_user);
        if (user && log9)
            log_key(9, "Find trunk: Trunk %s matches user", t.key);
        const bool from = !t.reg_account.empty() && !t.reg_registrar.empty() && from_user.equals(t.reg_account) &&
                          from_host.equals(t.reg_registrar);
        if (from && log9)
            log_key(9, "Find trunk: Trunk %s matches from", t.key);
        bool domain = false;
        // The request's host is already in lower case, but the name is compared as stored. A trunk
        // that lists "localhost" matches any host.
        for (const shared_string& name : t.domain_names)
            if (name.equals(ruri_host) || name.equals("localhost")) {
                domain = true;
                if (log9) {
                    shared_string text;
                    format_text(text, "Find trunk: Trunk %s matches domain %s", 2, format_arg_string(t.key),
                                format_arg_string(name));
                    log_global(9, text);
                }
                break;
            }

        bool ip = false, port = false;
        if (t.aadr.empty()) {
            for (const shared_string& entry : t.trusted) {
                shared_string transport, host;
                int32_t entry_port = 0;
                split_trusted(entry, transport, host, entry_port);
                if (transport_from_name(transport) != request.transport || !host.equals(source_ip))
                    continue;
                ip = true;
                // An entry without a port accepts any source port and counts as a full match.
                if (entry_port == 0 || entry_port == request.source.port) {
                    port = true;
                    break;
                }
            }
        } else if (t.inbound.count(source_ip_port)) {
            // Inbound entries carry no transport, so none is compared. An "ip:port" entry sets
            // both flags, while a bare address sets only ip, unlike a trusted entry without a
            // port.
            ip = port = true;
        } else {
            ip = t.inbound.count(source_ip) > 0;
        }
        if (port && log9)
            log_key(9, "Find trunk: Trunk %s matches IP and port", t.key);
        else if (ip && log9)
            log_key(9, "Find trunk: Trunk %s matches IP", t.key);

        shared_string number;
        bool did = false;
        if (!t.numbers.empty() || !t.dial_extension.empty()) {
            // The dialled number is brought into the trunk's own form with its country and area
            // code before the lookup, so t.numbers must hold that same form.
            number = format_caller_number(t.domain, ruri_user, t.glob, t.country_code, t.area_code);
            did = t.numbers.count(number) > 0;
        }
        if (!t.dial_extension.empty())
            did = expression_did(t, request, ruri_user, did);
        if (did && log9) {
            shared_string text;
            format_text(text, "Find trunk: Trunk %s matches DID %s", 2, format_arg_string(t.key),
                        format_arg_string(number));
            log_global(9, text);
        }

        // Account, From and DID matches count only together with a known source address; by
        // themselves they identify nothing.
        if (ip) {
            if (from)
                slots[s_from] = &t;
            if (user)
                slots[s_user] = &t;
            if (did) {
                slots[s_did] = &t;
                // Set together with the slot, so that the logged number belongs to the trunk that
                // holds it.
                did_number = number;
            }
            slots[s_ip] = &t;
        }
        if (port && domain)
            slots[s_port_domain] = &t;
        if (ip && domain)
            slots[s_ip_domain] = &t;
        if (port)
            slots[s_port] = &t;
        // The domain name alone is enough only for a trunk with neither an outbound proxy nor
        // aadr.
        if (domain && t.outbound_proxy.empty() && t.aadr.empty())
            slots[s_domain] = &t;
    }

    // The first text takes the number and the label, the others just the label; the formatting
    // below depends on this.
    static const char* const answers[s_count] = {
        "Identify trunk (IP address and DID %s match) %s",
        "Identify trunk (IP address and from match) %s",
        "Identify trunk (IP address and user match) %s",
        "Identify trunk (IP address/port and domain match) %s",
        "Identify trunk (IP address and domain match) %s",
        "Identify trunk (IP address/port match) %s",
        "Identify trunk (IP address match) %s",
        "Identify trunk (domain name match) %s",
    };
    for (int s = 0; s < s_count; ++s) {
        const trunk* t = slots[s];
        // without_domain excludes only the match by name alone; a domain match backed by the
        // address still counts.
        if (!t || (s == s_domain && without_domain))
            continue;
        if (log_enabled(log_category, 8)) {
            shared_string label, text;
            format_text(label, "%s (%s)", 2, format_arg_string(t->name), format_arg_string(t->key));
            if (s == s_did)
                format_text(text, answers[s], 2, format_arg_string(did_number), format_arg_string(label));
            else
                format_text(text, answers[s], 1, format_arg_string(label));
            log_global(8, text);
        }
        return t->key;
    }
    srv_run_mutex.must_own("find_trunk", 3);
    if (log_enabled(log_category, 8)) {
        shared_string text;
        format_text(text, "Could not find a trunk (%d trunks)", 1, format_arg_int(int32_t(trunk_map.size())));
        log_global(8, text);
    }
    return shared_string();
}

// Adds to the pending set only, so find_trunk does not see the address until
// finish_trusted_address runs. An unknown key is ignored, and a duplicate leaves the set as it
// was.
void add_to_trusted(const shared_string& key, int32_t transport, const shared_string& address, int32_t port)
{
    trunk* t = trunk_of_key(key);
    if (!t)
        return;
    shared_string text = transport_ip_port_to_string(transport, address_port(address, port));
    text.isolate();
    t->pending_trusted.insert(text);
}

void add_to_inbound(const shared_string& key, const shared_string& text)
{
    trunk* t = trunk_of_key(key);
    if (!t)
        return;
    shared_string own = text;
    own.isolate();
    t->pending_inbound.insert(own);
}

// Replaces the live sets with the pending ones, reports the addresses and then registers the
// trunk. The pending sets are copied and not emptied here, so a second call publishes them again
// with whatever was added since.
void finish_trusted_address(const shared_string& key)
{
    srv_run_mutex.must_own("finish_trusted_address", 1);
    trunk* found = trunk_of_key(key);
    if (!found)
        return;
    trunk& t = *found;
    t.trusted = t.pending_trusted;
    t.inbound = t.pending_inbound;
    shared_string comment;
    format_text(comment, "Trunk %s", 1, format_arg_string(t.name));
    for (const shared_string& entry : t.inbound) {
        // An inbound text names no transport, so the address is posted for both, 1 (UDP) and 2
        // (the others), and with port 0 even if the text has a port.
        const address_port a(inbound_address(entry), 0);
        post_trusted_address(a, 1, comment);
        post_trusted_address(a, 2, comment);
    }
    for (const shared_string& entry : t.trusted) {
        shared_string transport, host;
        int32_t port = 0;
        split_trusted(entry, transport, host, port);
        post_trusted_address(address_port(ip_text_to_bytes(get_host_part(host)), port),
                             transport.equals("udp") ? 1 : 2, comment);
    }
    // The pinned transport, address and socket are forgotten before the registration below is
    // sent, so it does not start from values chosen under the earlier addresses.
    t.pinned_transport = 0;
    t.pinned_address = address_port();
    t.pinned_socket = shared_string();

    // The same choice by aadr as in find_trunk, so the status shows the set that matching uses. An
    // empty set is still posted; only the log line is left out.
    const std::set<shared_string>& set = t.aadr.empty() ? t.trusted : t.inbound;
    post_trunk_status(t.key, shared_string(), shared_string(), shared_string(), set);
    if (!set.empty() && (log_enabled(log_category, 8) || (t.domain > 0 && log_domain_enabled(t.domain, log_category, 8)))) {
        shared_string joined;
        for (const shared_string& entry : set) {
            if (!joined.empty())
                joined.append(' ');
            joined.append(entry);
        }
        shared_string text;
        format_text(text, "Trunk %s (%s) is associated with the following addresses: %s", 3,
                    format_arg_string(t.key), format_arg_string(t.name), format_arg_string(joined));
        trunk_identification_log_both(8, t.domain, text);
    }
    // Comes last, when the new sets are live and the pinned values cleared. A trunk without an
    // account has nothing to register.
    if (!t.reg_account.empty())
        trunk_send_registration(t);
}

} // namespace pbx
