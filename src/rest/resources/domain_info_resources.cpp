#include "rest/resources/domain_info_resources.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_query.h"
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

} // namespace

shared_string domaininfo_json(bool main_admin)
{
    // The figures come from the value indexes of "users" and "extensions"
    // (bit maps of account ids), not from a walk over the account rows: on
    // a large system those rows lie in memory that no cache holds.
    const table& users = tables::users;
    const table& domains = tables::domains;
    const shared_string domain_column("domain"), type_column("type"), extensions_type("extensions");

    // Registrations proper: rows without an event (subscriptions have one),
    // counted per account; an account with one or more is registered.
    resultset registered;
    std::vector<int32_t> regs_of(size_t(std::max(users.next_id, 1)));
    const table& registrations = tables::registrations;
    const int32_t fuser = registrations.column_index("fuser");
    const resultset proper = registrations.list("event", shared_string());
    for (resultset::iterator it = proper.begin(); *it > 0 && fuser >= 0; it.next()) {
        const row_cells& values = registrations.get_row_slot(*it).values;
        const int32_t account = size_t(fuser) < values.size() ? values.to_int(size_t(fuser)) : 0;
        if (account <= 0 || size_t(account) >= regs_of.size() || !users.exists(account))
            continue;
        registered.insert(account);
        ++regs_of[size_t(account)];
    }

    // An account counts under the number its row's domain reads as, and its
    // registrations under its account_domain. The index sets of the domains'
    // own texts hold nearly all accounts; the few others (no domain, a text
    // such as "07") are read one by one.
    struct extra_counts {
        int32_t accounts = 0, extensions = 0, registered = 0, regs = 0;
    };
    std::unordered_map<int32_t, extra_counts> extra;
    resultset listed;
    auto list_domains_accounts = [&] {
        listed = resultset();
        for (int32_t domain = domains.first(); domain > 0; domain = domains.next(domain))
            listed.insert_all(users.list(domain_column, shared_string(domain)));
    };
    list_domains_accounts();
    // A registered account whose row names no domain gets the domain of its
    // alias written into it (account_domain), and is then counted there.
    bool repaired = false;
    for (int32_t account = users.first(); account > 0; account = users.next(account))
        if (listed.find(account) == listed.end() && regs_of[size_t(account)] > 0 &&
            users.get_int(account, domain_column) == 0)
            repaired = account_domain(account) != 0 || repaired;
    if (repaired)
        list_domains_accounts();
    for (int32_t account = users.first(); account > 0; account = users.next(account)) {
        if (listed.find(account) != listed.end())
            continue;
        extra_counts& of = extra[users.get_int(account, domain_column)];
        ++of.accounts;
        if (users.get(account, type_column).equals(extensions_type)) {
            ++of.extensions;
            of.registered += registered.find(account) != registered.end() ? 1 : 0;
        }
        if (regs_of[size_t(account)] > 0)
            extra[account_domain(account)].regs += regs_of[size_t(account)];
    }

    // The capturing domains: extensions whose "pcap" is "true", through
    // their accounts, and trunks.
    std::set<int32_t> capturing;
    const resultset pcap = tables::extensions.list("pcap", "true");
    for (resultset::iterator it = pcap.begin(); *it > 0; it.next()) {
        const resultset owners = users.list2(type_column, extensions_type, "id", shared_string(*it));
        for (resultset::iterator o = owners.begin(); *o > 0; o.next())
            capturing.insert(account_domain(*o));
    }
    const table& trunks = tables::trunks;
    for (int32_t row = trunks.first(); row > 0; row = trunks.next(row))
        if (trunks.get(row, "pcap").equals("true"))
            capturing.insert(trunks.get(row, "domain").to_int());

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
        const auto found = extra.find(domain);
        const extra_counts more = found == extra.end() ? extra_counts() : found->second;
        const resultset accounts = users.list(domain_column, id);
        const resultset extensions = users.list2(domain_column, id, type_column, extensions_type);
        resultset in_both;
        intersect_sets(in_both, extensions, registered);
        const int32_t total = extensions.size() + more.extensions;
        const int32_t yes = in_both.size() + more.registered;
        const int32_t percent = total == 0 ? -1 : (100 * yes + total / 2) / total;
        intersect_sets(in_both, accounts, registered);
        int32_t regs = more.regs;
        for (resultset::iterator it = in_both.begin(); *it > 0; it.next())
            regs += regs_of[size_t(*it)];
        const bool visible = main_admin || domains.get(domain, "visible").not_equals("false");
        shared_string element;
        format_text(element,
                    "%s{\"id\":%j,\"name\":%j,\"alias\":[%s],\"country\":%j,\"extensions\":%j,\"accounts\":%j,"
                    "\"visible\":%j,\"pcap\":%j,\"registrations\":%j,\"regs\":%j}",
                    11, format_arg_text(out.length() > 1 ? "," : ""), format_arg_int(domain),
                    format_arg_string(domains.get(domain, "name")), format_arg_string(aliases),
                    format_arg_string(domains.get(domain, "country_code")), format_arg_int(total),
                    format_arg_int(accounts.size() + more.accounts), format_arg_bool(visible),
                    format_arg_bool(capturing.count(domain) > 0), format_arg_int(percent), format_arg_int(regs));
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
