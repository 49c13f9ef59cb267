#include "accounts/bulk_actions.h"

#include "accounts/account_accessors.h"
#include "accounts/account_phones.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/schema.h"

namespace pbx {

namespace {

struct bulk_actions_names_type {
    shared_string user_agent{"user_agent"};
    shared_string un{"un"};
    shared_string adr{"adr"};
    shared_string check_sync{"check-sync"};
    shared_string disabled{"disabled"};
    shared_string tuser{"tuser"};
    shared_string fuser{"fuser"};
    shared_string true_text{"true"};
    shared_string false_text{"false"};
};

const bulk_actions_names_type& bulk_actions_names()
{
    static const bulk_actions_names_type n;
    return n;
}

void log_action(int32_t domain, const shared_string& text)
{
    if (log_enabled(log_category_general, 1))
        log_add_message_global(0, text, shared_string(), log_category_general, 1);
    if (domain > 0 && log_domain_enabled(domain, log_category_general, 1))
        log_add_message_domain(domain, text, shared_string(), log_category_general, 1);
}

void log_with_name(int32_t account, const char* format)
{
    shared_string text;
    format_text(text, format, 1, format_arg_string(account_name(account)));
    log_action(account_domain(account), text);
}

void log_with_id(int32_t account, const char* format)
{
    shared_string text;
    format_text(text, format, 1, format_arg_int(account));
    log_action(account_domain(account), text);
}

// The check-sync NOTIFY to each SIP binding of the account, in ascending
// order. With reached, the phones of the notified bindings are collected.
void notify_check_sync(int32_t account, bool reboot, resultset* reached)
{
    const bulk_actions_names_type& n = bulk_actions_names();
    const account_neighbours& a = accounts_neighbours;
    const int32_t domain = account_domain(account);
    account_contacts contacts;
    a.get_account_contacts(account, contacts);
    table& registrations = tables::registrations;
    for (resultset::iterator it = contacts.registrations.begin(); *it >= 0; it.next()) {
        const int32_t binding = *it;
        const shared_string event = a.jsCheckSync(registrations.get(binding, n.user_agent), reboot);
        a.notify_registration(domain, binding, event, shared_string(), shared_string());
        if (reached) {
            const shared_string un = registrations.get(binding, n.un);
            const int32_t phone = un.empty() ? 0 : tables::macs.find(n.adr, un);
            if (phone != 0)
                reached->insert(phone);
        }
    }
    a.account_contacts_release(contacts);
}

} // namespace

void reboot_accounts(int32_t account)
{
    if (account == 0 || !is_extension(account))
        return;
    log_with_name(account, "Reboot accounts initiated from the web interface on user id %s");
    notify_check_sync(account, true, nullptr);
}

void resync_accounts(int32_t account)
{
    const bulk_actions_names_type& n = bulk_actions_names();
    resultset reached;
    if (account != 0 && is_extension(account)) {
        log_with_name(account, "Resync accounts initiated from the web interface on user id %s");
        notify_check_sync(account, false, &reached);
    }
    table& macs = tables::macs;
    const resultset phones = accounts_neighbours.phones_of_account(account);
    for (resultset::iterator it = phones.begin(); *it >= 0; it.next())
        if (*reached.find(*it) < 0 && macs.exists(*it))
            macs.set(*it, n.check_sync, n.false_text, true, true);
}

void disable_user(int32_t account)
{
    const bulk_actions_names_type& n = bulk_actions_names();
    if (account == 0 || !tables::users.exists(account))
        return;
    log_with_id(account, "Disable user initiated from the web interface on user id %d");
    tables::users.set(account, n.disabled, n.true_text, true, true);
    if (is_extension(account)) {
        delete_registrations_where(n.tuser, shared_string(account));
        delete_registrations_where(n.fuser, shared_string(account));
    }
}

void enable_user(int32_t account)
{
    const bulk_actions_names_type& n = bulk_actions_names();
    if (account == 0 || !tables::users.exists(account))
        return;
    log_with_id(account, "Enable user initiated from the web interface on user id %d");
    tables::users.set(account, n.disabled, n.false_text, true, true);
}

} // namespace pbx
