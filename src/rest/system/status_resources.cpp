/*
 * Builds the read-only answers about the whole system: its status, the usage per domain, the
 * resolver's content and the cached audio files. Each handler lets only system administrators with
 * GET through before it collects anything. The status is a single object put together by small
 * helpers that append one member each. The usage is counted in one pass over the users into a map
 * by domain, which is then written out as an array.
 */
#include "rest/system/status_resources.h"

#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "call/cdr.h"
#include "core/memory_pool.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "links/cdr/cdr_time.h"
#include "mail/smtp/smtp_client.h"
#include "media/media_files.h"
#include "net/address.h"
#include "net/dns_resolver.h"
#include "net/ip_utils.h"
#include "net/webclient_connection.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/rest_common.h"
#include "sip/receive_filter.h"
#include "bus/sip_packets.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Like the other two helpers it begins with a comma, so it can only follow a first member;
// status_json opens with "version" for that reason. The name is written as it is and must not need
// escaping. The value is cut to 32 bits by status_number.
void status_put_number(std::string& out, const char* name, int64_t value)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(status_number(value));
}

void status_put_text(std::string& out, const char* name, const shared_string& value)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, value);
}

// An empty vector gives an empty array, so the member is present in every case.
void status_put_list(std::string& out, const char* name, const std::vector<shared_string>& items)
{
    out += ",\"";
    out += name;
    out += "\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        put_json_string(out, items[i]);
    }
    out += ']';
}

std::string status_json()
{
    std::string out = "{\"version\":\"66.0 (Linux)\"";
    out += ",\"build_date\":";
    // Both macros give the time at which this source file was compiled, so a build that does not
    // compile it again keeps the old date.
    put_json_string(out, std::string_view(status_build_date(__DATE__, __TIME__)));
    char cwd[1024];
    // getcwd returns null if the path does not fit the buffer or the directory no longer exists;
    // the answer then has an empty text.
    status_put_text(out, "cwd", shared_string(::getcwd(cwd, sizeof cwd) ? cwd : ""));
    status_put_text(out, "mac", utils::get_mac_info());

    std::vector<shared_string> servers;
    for (const shared_string& address : utils::get_dns_servers())
        servers.push_back(ip_to_string(address, true));
    status_put_list(out, "dns_servers", servers);
    // The set drops an address that is reported more than once and puts the list in the order of
    // less(), so it does not depend on the order of the interfaces.
    std::set<shared_string, bool (*)(const shared_string&, const shared_string&)> local(
        [](const shared_string& a, const shared_string& b) { return a.less(b); });
    for (const auto& [index, address] : utils::get_system_ip_addresses())
        local.insert(address);
    status_put_list(out, "pbx_server_ip", std::vector<shared_string>(local.begin(), local.end()));

    status_put_number(out, "obj_cdrs", tables::cdr.row_ids.size());
    status_put_number(out, "trunk_cdrs", tables::cdrt.row_ids.size());
    status_put_number(out, "ext_cdr", tables::cdre.row_ids.size());
    status_put_number(out, "ivr_cdr", tables::cdri.row_ids.size());
    // The running counters are loaded one after the other, not as one snapshot, so calls that end
    // meanwhile may show in one figure and not yet in another.
    status_put_number(out, "total_calls", call_stats.answered_calls.load());
    status_put_number(out, "total_attempts", call_stats.unanswered_calls.load());
    status_put_number(out, "total_duration", call_stats.answered_seconds.load());
    status_put_number(out, "current_calls", tables::cobjs.size());
    status_put_number(out, "current_legs", tables::legs.size());
    status_put_number(out, "sip_transmit", int64_t(sip_packets_sent.load()));
    status_put_number(out, "sip_receive", int64_t(sip_packets_received.load()));
    status_put_number(out, "email_sent", email_sent);
    status_put_number(out, "email_rejected", email_rejected);
    status_put_number(out, "email_alert", 0);
    status_put_text(out, "fsstat", shared_string());
    status_put_text(out, "http_client", web_requests_size());
    const int64_t up_ms = ms_from_ticks(ticks_now() - program_start_ticks);
    // Rounded to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
    status_put_number(out, "uptime", (up_ms + 500) / 1000);
    // Counted in units of 1024 bytes and sent as text, so this figure is not cut by status_number.
    status_put_text(out, "memstat", shared_string(int64_t(heap_bytes_taken.load() / 1024)));
    status_put_number(out, "http_sessions", int64_t(session_map.size()));
    status_put_number(out, "http_requests", open_connection_count());
    status_put_number(out, "domains", tables::domains.size());
    status_put_number(out, "users", tables::users.size());
    out += '}';
    return out;
}

// Accounts of one domain, as the usage answer counts them.
struct usage_counts {
    // The zeros matter: usage_json creates entries just by naming a domain in the map and then
    // counts up from them.
    int64_t extensions = 0, active = 0, acd = 0, conf = 0;
};

std::string usage_json(int64_t now_ms)
{
    static const shared_string name{"name"}, domain{"domain"}, type{"type"}, disabled{"disabled"}, id{"id"};
    static const shared_string lastcall{"lastcall"}, parm1{"parm1"}, parm2{"parm2"}, parm3{"parm3"};
    const int64_t month_start = billing_month_start(now_ms);
    std::map<int32_t, usage_counts> counts;
    table& domains = tables::domains;
    table& users = tables::users;
    // Naming the key creates an entry with zero counts, so a domain without any users is listed as
    // well.
    for (int32_t d = domains.first(); d > 0; d = domains.next(d))
        counts[d];
    for (int32_t u = users.first(); u > 0; u = users.next(u)) {
        // A disabled account counts nowhere, neither in its kind nor as active.
        if (users.get(u, disabled).equals("true"))
            continue;
        // A user whose domain has no row creates an entry of its own here, which is written later
        // with empty texts.
        usage_counts& c = counts[users.get(u, domain).to_int()];
        const shared_string kind = users.get(u, type);
        if (kind.equals("extensions")) {
            ++c.extensions;
            // The user's row refers to its extension by the column "id"; the user's own row number
            // would lead to a different extension.
            const shared_string last = tables::extensions.get(users.get(u, id).to_int(), lastcall);
            // A call exactly at the start of the month counts. An extension that has no last call
            // is not parsed and stays out of the active ones, which are thus a part of
            // "extensions" and never more.
            if (!last.empty() && int64_t(time_ms::parse(last).value) >= month_start)
                ++c.active;
        } else if (kind.equals("acds")) {
            ++c.acd;
        } else if (kind.equals("conferences")) {
            ++c.conf;
        }
    }
    std::string out = "[";
    for (const auto& [d, c] : counts) {
        if (out.size() > 1)
            out += ',';
        // The map may hold numbers that are not in the domains table, so name and parameters are
        // read only for existing rows. The entries come in ascending order of the domain's number.
        const bool known = domains.exists(d);
        out += "{\"name\":";
        put_json_string(out, known ? domains.get(d, name) : shared_string());
        out += ",\"extensions\":" + std::to_string(c.extensions);
        out += ",\"active-extensions\":" + std::to_string(c.active);
        out += ",\"acd\":" + std::to_string(c.acd);
        out += ",\"conf\":" + std::to_string(c.conf);
        out += ",\"parm1\":";
        put_json_string(out, known ? domains.get(d, parm1) : shared_string());
        out += ",\"parm2\":";
        put_json_string(out, known ? domains.get(d, parm2) : shared_string());
        out += ",\"parm3\":";
        put_json_string(out, known ? domains.get(d, parm3) : shared_string());
        out += '}';
    }
    out += ']';
    return out;
}

// The common frame of the read-only lists: system administrators, GET.
bool system_list_allowed(http_request& c, const shared_string& method)
{
    // On false the refusal has been sent already, so the callers only have to return.
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return false;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return false;
    }
    return true;
}

} // namespace

std::string status_build_date(const char* date, const char* time)
{
    std::string out;
    // The standard pads a day of one digit with a second blank in __DATE__. A blank is left out if
    // the last character written was one too, so "Mar  5" becomes "Mar 5".
    for (const char* p = date; *p; ++p)
        if (!(*p == ' ' && !out.empty() && out.back() == ' '))
            out += *p;
    out += ' ';
    out += time;
    return out;
}

// Keeps the low 32 bits and reads them as signed: 4294967301 becomes 5, and 2147483648 becomes
// -2147483648. Large totals therefore wrap and do not stop at the limit.
int32_t status_number(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

void rest_system_status(http_request& c, const shared_string& method, const shared_string& x)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    // Any further text in x is refused, as the status has no parts to choose from.
    if (!method.equals("GET") || !x.empty()) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    answer_json(c, status_json());
}

void rest_system_usage(http_request& c, const shared_string& method)
{
    // The time is taken once, so every account is measured against the same start of the month.
    if (system_list_allowed(c, method))
        answer_json(c, usage_json(int64_t(time_ms::now().value)));
}

void rest_system_dns(http_request& c, const shared_string& method)
{
    // The resolver delivers finished JSON, which is passed on unchanged.
    if (system_list_allowed(c, method))
        answer_json(c, the_dns_resolver.json_stringify());
}

void rest_system_audiocache(http_request& c, const shared_string& method)
{
    if (!system_list_allowed(c, method))
        return;
    shared_string out;
    get_cache_filenames(out);
    // An empty text would not be valid JSON, so an empty array takes its place.
    answer_json(c, out.empty() ? shared_string("[]") : out);
}

} // namespace pbx
