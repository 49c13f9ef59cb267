#include "accounts/account_phones.h"

#include <cstdint>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/bulk_actions.h"
#include "accounts/neighbours.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/string_lists.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

struct phones_names_type {
    shared_string adr{"adr"};
    shared_string user{"user"};
    shared_string domain{"domain"};
    shared_string pass{"pass"};
    shared_string fuser{"fuser"};
    shared_string tuser{"tuser"};
    shared_string event{"event"};
    shared_string contact{"contact"};
    shared_string user_agent{"user_agent"};
    shared_string start{"start"};
    shared_string accounted{"accounted"};
    shared_string reg{"reg"};
    shared_string id{"id"};
    shared_string total_reg{"total_reg"};
    shared_string colon{":"};
};

const phones_names_type& phones_names()
{
    static const phones_names_type n;
    return n;
}

// "00:0b:82:aa:bb:cc" -> "000B82AABBCC"; empty unless 12 characters remain.
shared_string normalized_mac(const shared_string& text)
{
    const shared_string mac = text.to_upper().replace_all(phones_names().colon, shared_string());
    return mac.length() == 12 ? mac : shared_string();
}

// True when one of the accounts is an extension of a domain other than
// domain: the phone belongs to that domain.
bool held_by_other_domain(const string_set& accounts, int32_t domain)
{
    for (const shared_string& id : accounts) {
        const int32_t account = id.to_int();
        if (is_extension(account) && account_domain(account) != domain)
            return true;
    }
    return false;
}

// The account's phones that are not in wanted lose the account; phones left
// without accounts are deleted. True when a row changed.
bool drop_unwanted_phones(int32_t account, int32_t domain, const string_set& wanted)
{
    const phones_names_type& n = phones_names();
    table& macs = tables::macs;
    const shared_string id(account);
    bool changed = false;
    const resultset phones = accounts_neighbours.phones_of_account(account);
    for (resultset::iterator it = phones.begin(); *it >= 0; it.next()) {
        const int32_t phone = *it;
        if (!macs.exists(phone))
            continue;
        const shared_string adr = macs.get(phone, n.adr);
        if (wanted.count(adr) != 0)
            continue;
        const shared_string before = macs.get(phone, n.user);
        string_set accounts = split_set(before, ' ');
        accounts.erase(id);
        changed = true;
        if (!accounts.empty()) {
            const shared_string after = join_set(accounts);
            macs.set(phone, n.user, after, true, true);
            db_neighbours.update_phone_account_index(phone, before, after);
        } else {
            accounts_neighbours.rps_sync_mac_list(domain, adr, false);
            macs.remove(phone);
            db_neighbours.update_phone_account_index(phone, before, shared_string());
        }
    }
    return changed;
}

// Gives the account the phone with the MAC, unless it has it already or
// the phone serves an extension of another domain. True when a row changed.
bool add_phone(int32_t account, int32_t domain, const shared_string& mac)
{
    const phones_names_type& n = phones_names();
    table& macs = tables::macs;
    const shared_string id(account);
    const int32_t phone = macs.find(n.adr, mac);
    const shared_string before = phone != 0 ? macs.get(phone, n.user) : shared_string();
    string_set accounts = split_set(before, ' ');
    if (accounts.count(id) != 0)
        return false;
    if (held_by_other_domain(accounts, domain))
        return false;
    if (phone != 0) {
        accounts.insert(id);
        const shared_string after = join_set(accounts);
        macs.set(phone, n.user, after, true, true);
        db_neighbours.update_phone_account_index(phone, before, after);
    } else {
        const int32_t created = macs.create(false);
        if (created == 0)
            return false;
        macs.set(created, n.adr, mac, false, false);
        macs.set(created, n.pass, random_token(16), false, false);
        macs.set(created, n.domain, shared_string(domain), false, false);
        macs.set(created, n.user, id, true, true);
        db_neighbours.update_phone_account_index(created, shared_string(), id);
    }
    accounts_neighbours.rps_sync_mac_list(domain, mac, true);
    return true;
}

// Rows of the registrations table with the column value and an empty
// "event", leaving out one row.
int32_t bindings_where(const shared_string& column, const shared_string& value, int32_t without)
{
    const phones_names_type& n = phones_names();
    table& registrations = tables::registrations;
    const resultset rows = registrations.list(column, value);
    int32_t count = 0;
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        if (*it != without && registrations.get(*it, n.event).empty())
            ++count;
    return count;
}

// The binding's start as a tick reading; false unless it decodes to 8
// bytes that are not all zero and make a positive reading.
bool binding_start(const shared_string& text, int64_t& start)
{
    const shared_string bytes = hex_decode(text);
    if (bytes.length() != 8)
        return false;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(i));
    if (value == 0 || value > uint64_t(INT64_MAX))
        return false;
    start = int64_t(value);
    return true;
}

} // namespace

bool set_account_phones(int32_t account, int32_t domain, const string_vector& macs)
{
    string_set wanted;
    for (const shared_string& text : macs) {
        const shared_string mac = normalized_mac(text);
        if (!mac.empty())
            wanted.insert(mac);
    }
    bool changed = drop_unwanted_phones(account, domain, wanted);
    for (const shared_string& mac : wanted)
        if (add_phone(account, domain, mac))
            changed = true;
    resync_accounts(account);
    return changed;
}

void delete_registration(int32_t id)
{
    const phones_names_type& n = phones_names();
    table& registrations = tables::registrations;
    if (!registrations.exists(id))
        return;
    const account_neighbours& a = accounts_neighbours;
    const int32_t account = registrations.get(id, n.fuser).to_int();
    const int64_t now = ticks_now();
    const bool binding = registrations.get(id, n.event).empty();
    const int32_t domain = registrations.get(id, n.domain).to_int();

    if (binding) {
        const shared_string adr = registrations.get(id, n.adr);
        const shared_string contact = registrations.get(id, n.contact);
        const shared_string user_agent = registrations.get(id, n.user_agent);
        shared_string text;
        format_text(text, "Delete registration for account %s contact %s for user-agent %s", 3,
                    format_arg_string(account_name(account)), format_arg_string(adr), format_arg_string(user_agent));
        a.registration_status_mail(account, text);
        a.set_lastcall(account);
        const int32_t remaining = bindings_where(n.tuser, shared_string(account), id);
        a.registration_history_add(account, time_ms::now().value, false, user_agent, adr, contact, remaining);
        usage_add_event(0, 0, "reg_sub_global", now);
        usage_add_event(domain, 0, "reg_sub", now);
        usage_add_event(0, account, "reg_sub", now);
        update_registered_time(account);
    }

    tables::regidx.remove_where(n.reg, shared_string(id));
    registrations.remove(id);

    if (binding) {
        const shared_string empty;
        usage_set_global_gauge("registrations_global", registrations.count(n.event, empty), now);
        usage_set_global_gauge("subscriptions_global", registrations.size(), now);
        const shared_string domain_id(domain);
        usage_set_domain_registrations(now, domain, registrations.count(n.domain, domain_id),
                                       bindings_where(n.domain, domain_id, 0));
        const shared_string account_id(account);
        usage_set_user_registrations(now, account, registrations.count(n.fuser, account_id),
                                     bindings_where(n.fuser, account_id, 0));
    }
}

void delete_registrations_where(const shared_string& column, const shared_string& value)
{
    std::vector<int32_t> ids;
    const resultset rows = tables::registrations.list(column, value);
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        ids.push_back(*it);
    for (int32_t id : ids)
        delete_registration(id);
}

int64_t update_registered_time(int32_t account)
{
    const phones_names_type& n = phones_names();
    if (!is_extension(account))
        return 0;
    table& extensions = tables::extensions;
    table& registrations = tables::registrations;
    const int32_t row = tables::users.get(account, n.id).to_int();
    if (!extensions.exists(row))
        return 0;
    int64_t total = extensions.get(row, n.total_reg).to_int();
    std::vector<int32_t> bindings;
    const resultset rows = registrations.list(n.fuser, shared_string(account));
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        if (registrations.get(*it, n.event).empty())
            bindings.push_back(*it);
    if (bindings.empty())
        return total;
    const int64_t now = ticks_now();
    const int64_t f = counter_frequency;
    for (int32_t binding : bindings) {
        int64_t start = 0;
        if (!binding_start(registrations.get(binding, n.start), start) || start > now)
            continue;
        const int64_t elapsed = (now - start + f / 2) / f;
        const int64_t accounted = registrations.get(binding, n.accounted).to_int();
        if (elapsed < accounted)
            continue;
        total += elapsed - accounted;
        registrations.set(binding, n.accounted, shared_string(elapsed), false, false);
    }
    extensions.set(row, n.total_reg, shared_string(total), true, true);
    return total;
}

} // namespace pbx
