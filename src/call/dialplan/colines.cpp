#include "call/dialplan/colines.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_deletion.h"
#include "call/call_log.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int setting_email_coline_allocation = 48;
constexpr int setting_seize_timeout = 129;

shared_string colines_text(const char* value) { return shared_string(value); }

// The lines of the trunk, in ascending row id.
std::vector<int32_t> lines_of_trunk(int32_t trunk)
{
    std::vector<int32_t> out;
    for (int32_t line : tables::colines.list(colines_text("trunk"), shared_string(trunk)))
        out.push_back(line);
    return out;
}

// The account of type "colines" that names the line; 0 when it has none.
int32_t coline_account(int32_t line)
{
    return tables::users.find2(colines_text("id"), shared_string(line), colines_text("type"), colines_text("colines"));
}

// The parameter of the incoming identification, from the To URI ("to"),
// the Contact URI ("contact") or else the request URI; empty when absent.
shared_string identification_parameter(const shared_string& where, const shared_string& name,
                                       const sip_uri& request_uri, const name_addr& to, const name_addr& contact)
{
    const std::string_view key(name.data(), size_t(name.length()));
    if (where.equals("to"))
        return to.uri().get_parameter(key);
    if (where.equals("contact"))
        return contact.uri().get_parameter(key);
    return request_uri.get_parameter(key);
}

bool has_identification_parameter(const shared_string& where, const shared_string& name, const sip_uri& request_uri,
                                  const name_addr& to, const name_addr& contact)
{
    const std::string_view key(name.data(), size_t(name.length()));
    if (where.equals("to"))
        return to.uri().has_parameter(key);
    if (where.equals("contact"))
        return contact.uri().has_parameter(key);
    return request_uri.has_parameter(key);
}

void notify_allocation_failed(int32_t trunk)
{
    table& trunks = tables::trunks;
    if (trunks.get(trunk, colines_text("send_email")).not_equals("true") || !net_neighbours.notify_admin)
        return;
    shared_string names;
    shared_string permission;
    coline_accounts_of_trunk(trunk, names, permission);
    shared_string subject;
    format_text(subject, "CO-line allocation failed on trunk %s", 1,
                format_arg_string(trunks.get(trunk, colines_text("name"))));
    shared_string body;
    format_text(body, "All lines %s are busy. This is a notification email. Do not reply.", 1,
                format_arg_string(names));
    net_neighbours.notify_admin(trunks.get(trunk, colines_text("domain")).to_int(), setting_email_coline_allocation,
                                subject, wrap_text(body), shared_string());
}

// One item of a line list: the name and the type after the first ":".
struct line_item {
    std::string name;
    std::string type;
};

line_item split_item(const std::string& item)
{
    const size_t colon = item.find(':');
    if (colon == std::string::npos)
        return {item, std::string()};
    return {item.substr(0, colon), item.substr(colon + 1)};
}

// The blank-separated items in byte order, empty ones dropped, equal ones
// once.
std::vector<std::string> line_set(const shared_string& names)
{
    std::vector<std::string> out;
    for (const shared_string& item : split(names, ' '))
        if (!item.empty())
            out.emplace_back(item.data(), size_t(item.length()));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace

bool coline_check_seize_timeout(int32_t line)
{
    const uint64_t now = uint64_t(ticks_now());
    const uint64_t seized = counter_of_hex(tables::colines.get(line, colines_text("ts")));
    const int64_t timeout = ctrl_read_registry(setting_seize_timeout).to_int();
    const uint64_t frequency = uint64_t(counter_frequency);
    // A seizure stamped after the counter now comes from another run (a
    // restored backup); it is over, or the line would stay seized for ever.
    const bool expired = seized > now || int64_t((now - seized + frequency / 2) / frequency) > timeout;
    if (!expired)
        return false;
    coline_release(line);
    return true;
}

void coline_release(int32_t line)
{
    tables::colines.set(line, colines_text("user"), shared_string(), false, false);
    tables::colines.set(line, colines_text("ts"), shared_string(), false, false);
    const int32_t account = coline_account(line);
    if (account > 0)
        calculate_dialog_state(account);
}

bool allocate_coline(int32_t trunk, const shared_string& excluded_type, int32_t& line, int32_t account,
                     const sip_uri& request_uri, const name_addr& to, const name_addr& contact)
{
    line = 0;
    const std::vector<int32_t> lines = lines_of_trunk(trunk);
    if (lines.empty())
        return true;
    table& colines = tables::colines;
    if (account != 0) {
        const int32_t seized = colines.find(colines_text("user"), shared_string(account));
        if (seized > 0 && !coline_check_seize_timeout(seized)) {
            line = seized;
            return true;
        }
    }
    std::vector<int32_t> candidates;
    for (int32_t l : lines) {
        if (colines.get(l, colines_text("leg")).to_int() != 0)
            continue;
        if (!colines.get(l, colines_text("user")).empty() && !coline_check_seize_timeout(l))
            continue;
        if (colines.get(l, colines_text("type")).equals(excluded_type))
            continue;
        candidates.push_back(l);
    }
    for (int32_t l : candidates) {
        const shared_string name = colines.get(l, colines_text("in"));
        if (name.empty())
            continue;
        const shared_string where = colines.get(l, colines_text("ih"));
        if (has_identification_parameter(where, name, request_uri, to, contact) &&
            identification_parameter(where, name, request_uri, to, contact)
                .equals(colines.get(l, colines_text("iv")))) {
            line = l;
            return true;
        }
    }
    if (!candidates.empty()) {
        line = candidates.front();
        return true;
    }
    notify_allocation_failed(trunk);
    return false;
}

void coline_accounts_of_trunk(int32_t trunk, shared_string& list, shared_string& permission)
{
    list = shared_string();
    permission = shared_string();
    for (int32_t line : lines_of_trunk(trunk)) {
        const int32_t account = coline_account(line);
        if (account <= 0)
            continue;
        if (permission.empty())
            permission = tables::users.get(account, colines_text("dialog_subscribe"));
        if (!list.empty())
            list.append(' ');
        list.append(account_name(account));
        const shared_string type = tables::colines.get(line, colines_text("type"));
        if (!type.empty()) {
            list.append(':');
            list.append(type);
        }
    }
}

void update_colines(int32_t trunk, const shared_string& names, const shared_string& dialog_permission,
                    web_session& session)
{
    std::vector<std::string> items = line_set(names);
    const int32_t domain = tables::trunks.get(trunk, colines_text("domain")).to_int();
    table& colines = tables::colines;
    table& users = tables::users;

    for (int32_t line : lines_of_trunk(trunk)) {
        const int32_t account = coline_account(line);
        if (account <= 0)
            continue;
        const shared_string name = account_name(account);
        const std::string key(name.data(), size_t(name.length()));
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const std::string& item) { return split_item(item).name == key; });
        if (it == items.end()) {
            log_call_line(domain, log_category_trunk, 7, "Deleting CO-line %s (user = %d) from the system", name,
                          account);
            delete_user(account);
            continue;
        }
        users.set(account, colines_text("dialog_subscribe"), dialog_permission, true, false);
        colines.set(line, colines_text("type"), shared_string(split_item(*it).type.c_str()), true, false);
        log_call_line(domain, log_category_trunk, 7, "CO-line %s already exists", name);
        log_call_line(domain, log_category_trunk, 7, "Erasing CO-line %s from the list", name);
        items.erase(it);
    }

    for (const std::string& item : items) {
        const line_item parts = split_item(item);
        if (parts.name.empty())
            continue;
        const shared_string name(parts.name.c_str());
        log_call_line(domain, log_category_trunk, 7, "coline %s is being created, size = %d", name, int32_t(1));
        const int32_t account = create_user_json(session, string_vector{name}, colines_text("colines"));
        if (account == 0) {
            log_call_line(domain, log_category_trunk, 4, "Could not create CO line %s", name);
            return;
        }
        const int32_t line = colines.create(true);
        users.set(account, colines_text("id"), shared_string(line), true, false);
        users.set(account, colines_text("dialog_subscribe"), dialog_permission, true, false);
        colines.set(line, colines_text("trunk"), shared_string(trunk), false, false);
        colines.set(line, colines_text("type"), shared_string(parts.type.c_str()), true, false);
    }
}

} // namespace pbx
