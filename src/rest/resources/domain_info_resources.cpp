#include "rest/resources/domain_info_resources.h"

#include <set>
#include <unordered_map>

#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* dinf_unsupported = "REST: Unsupported call for domain admins";

void dinf_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

struct dinf_domain_counts {
    int32_t regs = 0;
    int32_t registered = 0;
    int32_t unregistered = 0;
    int32_t accounts = 0;
};

} // namespace

shared_string domaininfo_json(bool main_admin)
{
    std::unordered_map<int32_t, dinf_domain_counts> counts;
    std::unordered_map<int32_t, int32_t> account_regs;

    // Registrations proper: rows without an event (subscriptions have one).
    const table& registrations = tables::registrations;
    for (int32_t row = registrations.find("event", shared_string()); row > 0;
         row = registrations.next_same(row, "event")) {
        const int32_t account = registrations.get(row, "fuser").to_int();
        ++account_regs[account];
        ++counts[account_domain(account)].regs;
    }

    // One walk over the accounts: the domain's accounts and extensions as
    // stored in the rows, the registered ones, and the capturing ones.
    std::set<int32_t> capturing;
    const table& users = tables::users;
    const table& extensions = tables::extensions;
    for (int32_t account = users.first(); account > 0; account = users.next(account)) {
        dinf_domain_counts& of = counts[users.get(account, "domain").to_int()];
        ++of.accounts;
        if (!users.get(account, "type").equals("extensions"))
            continue;
        if (account_regs.count(account))
            ++of.registered;
        else
            ++of.unregistered;
        if (extensions.get(users.get(account, "id").to_int(), "pcap").equals("true"))
            capturing.insert(account_domain(account));
    }
    const table& trunks = tables::trunks;
    for (int32_t row = trunks.first(); row > 0; row = trunks.next(row))
        if (trunks.get(row, "pcap").equals("true"))
            capturing.insert(trunks.get(row, "domain").to_int());

    const table& domains = tables::domains;
    shared_string out("[");
    for (int32_t domain = domains.first(); domain > 0; domain = domains.next(domain)) {
        const shared_string id(domain);
        shared_string aliases;
        const resultset rows = tables::domain_alias.list("domain", id);
        for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
            shared_string name;
            format_text(name, "%s%j", 2, format_arg_text(aliases.empty() ? "" : ","),
                        format_arg_string(tables::domain_alias.get(*it, "name")));
            aliases.append(name);
        }
        const auto found = counts.find(domain);
        const dinf_domain_counts of = found == counts.end() ? dinf_domain_counts() : found->second;
        const int32_t total = of.registered + of.unregistered;
        const int32_t percent = total == 0 ? -1 : (100 * of.registered + total / 2) / total;
        const bool visible = main_admin || domains.get(domain, "visible").not_equals("false");
        shared_string element;
        format_text(element,
                    "%s{\"id\":%j,\"name\":%j,\"alias\":[%s],\"country\":%j,\"extensions\":%j,\"accounts\":%j,"
                    "\"visible\":%j,\"pcap\":%j,\"registrations\":%j,\"regs\":%j}",
                    11, format_arg_text(out.length() > 1 ? "," : ""), format_arg_int(domain),
                    format_arg_string(domains.get(domain, "name")), format_arg_string(aliases),
                    format_arg_string(domains.get(domain, "country_code")),
                    format_arg_int(total), format_arg_int(of.accounts), format_arg_bool(visible),
                    format_arg_bool(capturing.count(domain) > 0), format_arg_int(percent), format_arg_int(of.regs));
        out.append(element);
    }
    out.append("]");
    return out;
}

namespace {

// The first word of the setting that is a decimal integer; 0 when none is.
int32_t dinf_first_port(int index)
{
    for (const shared_string& word : split_words(ctrl_read_registry(index), ' '))
        if (word.is_number())
            return word.to_int();
    return 0;
}

void dinf_getip(http_request& c, const shared_string& address, const shared_string& protocol)
{
    // Only an IPv4 address is a destination; anything else (nothing, IPv6,
    // a name) asks for the default route's address.
    const shared_string destination =
        ip_text_to_bytes(is_ipv4_text(address) ? address : shared_string(getip_default_destination));
    const shared_string local = utils::get_ip_adr(destination);
    const int index = protocol.equals("tftp")    ? setting_ip_tftp_port
                      : protocol.equals("https") ? setting_ip_https_port
                                                 : setting_ip_http_port;
    shared_string out;
    format_text(out, "{\"ip\":%j,\"port\":%j}", 2,
                format_arg_string(local.empty() ? local : ip_to_string(local, true)),
                format_arg_int(dinf_first_port(index)));
    dinf_answer(c, out);
}

} // namespace

void rest_system_domaininfo(http_request& c, const shared_string& method, const shared_string&)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        dinf_answer(c, domaininfo_json(is_main_admin(c, false)));
    else
        send_unsupported_call(c, dinf_unsupported);
}

void rest_system_getip(http_request& c, const shared_string& method, const shared_string&,
                       const shared_string& address, const shared_string& protocol)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        dinf_getip(c, address, protocol);
    else if (method.equals("POST") || method.equals("PUT"))
        dinf_answer(c, "{}");
    else
        send_unsupported_call(c, dinf_unsupported);
}

void rest_system_users(http_request& c, const shared_string& method)
{
    if (!is_system_admin(c)) {
        send_plain_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported method for /rest/system/users.");
        return;
    }
    const table& users = tables::users;
    shared_string out("[");
    for (int32_t account = users.first(); account > 0; account = users.next(account)) {
        shared_string element;
        format_text(element, "%s{\"id\":%j,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%j}", 6,
                    format_arg_text(out.length() > 1 ? "," : ""), format_arg_string(shared_string(account)),
                    format_arg_string(account_name(account)), format_arg_string(account_display_name(account)),
                    format_arg_string(users.get(account, "type")), format_arg_string(users.get(account, "domain")));
        out.append(element);
    }
    out.append("]");
    dinf_answer(c, out);
}

} // namespace pbx
