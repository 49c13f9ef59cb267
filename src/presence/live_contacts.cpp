/*
 * Collects the rows through which an account can be reached right now, or which subscribe to one
 * of its events. Desk phones may be taken from another account when an extension is hot-desked,
 * while browser contacts and push tokens come from the account itself. An app's push token doubles
 * as the Call-ID of its registration, and that link decides whether the app counts as connected or
 * has to be woken by push. The liveness test deletes expired rows while the id lists are being
 * walked, so an id must be checked again before a later pass reads its row.
 */
#include "presence/live_contacts.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "presence/reg_control.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

struct live_contacts_names_type {
    shared_string tuser{"tuser"}, fuser{"fuser"}, event{"event"}, contact{"contact"}, callid{"callid"},
        token{"token"}, user{"user"}, reg{"reg"}, cfr{"cfr"}, euse{"euse"}, teams{"teams"}, id{"id"}, type{"type"},
        extensions{"extensions"}, domain{"domain"}, message_summary{"message-summary"};
};

const live_contacts_names_type& live_contacts_names()
{
    static const live_contacts_names_type n;
    return n;
}

} // namespace

bool is_browser_contact(const shared_string& contact)
{
    // A cheap text search first, so that most contacts need no parsing; the parse then makes sure
    // that "wrtc" is a URI parameter with the value "true" and not just part of a name.
    if (contact.find("wrtc") < 0)
        return false;
    return name_addr::from_text(contact).uri().get_parameter("wrtc").equals("true");
}

account_contacts& get_account_contacts(account_contacts& out, int32_t account)
{
    const live_contacts_names_type& n = live_contacts_names();
    out = account_contacts{};
    const int64_t now = ticks_now();
    table& t = tables::registrations;
    const shared_string empty;

    // A hot-desked extension is reached on the phones of the account its
    // "cfr" names.
    int32_t effective = account;
    const bool extension = is_extension(account);
    if (extension) {
        const shared_string alias = get_account_setting(account, n.cfr);
        // With an empty alias, or one that names no account in the domain, the extension keeps its
        // own phones.
        if (!alias.empty())
            if (const int32_t other = find_account(account_domain(account), alias))
                effective = other;
    }

    // An empty event selects the plain registrations; rows with an event are subscriptions.
    const resultset phones = t.list2(n.tuser, shared_string(effective), n.event, empty);
    for (resultset::iterator it = phones.begin(); *it >= 0; it.next())
        if (registration_is_alive(*it, now) && !is_browser_contact(t.get(*it, n.contact)))
            out.registrations.insert(*it);

    string_set browser_call_ids;
    const shared_string self(account);
    // Browser contacts stay with the account even when its phones are taken from another one.
    // Without hot-desking both passes share one list.
    const resultset own = effective == account ? phones : t.list2(n.tuser, self, n.event, empty);
    for (resultset::iterator it = own.begin(); *it >= 0; it.next()) {
        // The first pass may have deleted rows of this same list, so existence is tested before
        // the contact is read.
        if (!t.exists(*it) || !is_browser_contact(t.get(*it, n.contact)) || !registration_is_alive(*it, now))
            continue;
        out.registrations.insert(*it);
        const shared_string call_id = t.get(*it, n.callid);
        browser_call_ids.insert(call_id);
        // A token equal to the Call-ID marks the browser contact as an app.
        if (tables::fcmregs.find(n.token, call_id) != 0)
            out.app_registrations.insert(*it);
    }

    // This set holds the account id itself, not the id of a registration row.
    if (extension && get_account_setting(account, n.euse).equals(n.teams))
        out.teams.insert(account);

    const resultset tokens = tables::fcmregs.list(n.user, self);
    for (resultset::iterator it = tokens.begin(); *it >= 0; it.next()) {
        const shared_string token = tables::fcmregs.get(*it, n.token);
        // Without a live browser registration under this token the app is not connected and needs
        // the push. With one it is already in the registrations, and a push would reach it a
        // second time.
        if (browser_call_ids.count(token) == 0) {
            out.push_tokens.insert(*it);
            continue;
        }
        const int32_t domain = account_domain(account);
        if (log_domain_enabled(domain, log_category_app, 8)) {
            // A push token is a credential of the app: never more than its
            // first characters in a log.
            shared_string text;
            format_text(text, "Skipping token %s for %s", 2, format_arg_string(token.left(8)),
                        format_arg_string(account_name(account)));
            log_add_message_domain(domain, text, shared_string(), log_category_app, 8);
        }
    }
    return out;
}

void account_contacts_release(account_contacts& contacts)
{
    contacts.app_registrations = resultset();
    contacts.push_tokens = resultset();
    contacts.teams = resultset();
    contacts.registrations = resultset();
}

account_contacts& message_waiting_targets(account_contacts& out, int32_t account, const shared_string& event)
{
    const live_contacts_names_type& n = live_contacts_names();
    out = account_contacts{};
    const int64_t now = ticks_now();
    table& t = tables::registrations;
    const shared_string self(account);
    const shared_string& by = event.equals(n.message_summary) ? n.fuser : n.tuser;
    const resultset rows = t.list2(n.event, event, by, self);
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        if (!registration_is_alive(*it, now))
            continue;
        out.registrations.insert(*it);
        // Only plain registrations can be apps; for a named event the row goes into registrations
        // alone.
        if (event.empty() && is_browser_contact(t.get(*it, n.contact)) &&
            tables::fcmregs.find(n.token, t.get(*it, n.callid)) != 0)
            out.app_registrations.insert(*it);
    }
    const resultset extra = tables::regidx.list2(n.user, self, n.event, event);
    for (resultset::iterator it = extra.begin(); *it >= 0; it.next()) {
        // The index row stores the registration's id as text, and that registration may be gone
        // already, so existence is tested before liveness.
        const int32_t row = tables::regidx.get(*it, n.reg).to_int();
        if (t.exists(row) && registration_is_alive(row, now))
            out.registrations.insert(row);
    }
    return out;
}

int32_t find_hot_desk_extension(int32_t domain, const shared_string& alias)
{
    const live_contacts_names_type& n = live_contacts_names();
    const resultset rows = tables::extensions.list(n.cfr, alias);
    const shared_string d(domain);
    // An extension row and its user row share one id. The lookup by id, type and domain passes
    // over extensions of other domains that use the same alias.
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        if (const int32_t account = tables::users.find3(n.id, shared_string(*it), n.type, n.extensions, n.domain, d))
            return account;
    return 0;
}

} // namespace pbx
